"""First steps with the engine: a batch of states in, views of some rows, amplitudes back out, a gate.

Run from the project folder after `pip install .`; it checks itself against NumPy and exits non-zero on a
mismatch.
"""
import sys

import numpy as np

import C_cuda as C

n, rows = 10, 4
rng = np.random.default_rng(7)

# A work buffer sized for states of n qubits and a batch of `rows` states.
work, code = C.分配缓存_内核(n, rows, np.complex128, 0)
assert code == 0, code

# A batch in |0...0>, and one imported from NumPy (double precision on the host, single on the device).
zero, code = C.创建初始量子态_内核(n, rows, np.complex128, False, True)
assert code == 0, code
host = rng.standard_normal((rows, 1 << n)) + 1j * rng.standard_normal((rows, 1 << n))
host /= np.linalg.norm(host, axis=1, keepdims=True)
state, code = C.导入初始量子态_内核(n, rows, np.complex128, False, True, work, host)
assert code == 0, code

# Views share the state's memory: reversed rows, a single row, an irregular selection.
checks = []
for index, expected in [(slice(None, None, -1), host[::-1]), (2, host[2]), ([3, 0, 2], host[[3, 0, 2]])]:
    view, code, count = C.getitem方法_内核(state, index)
    out, code = C.取态矢_内核(view, work)
    checks.append(code == 0 and np.array_equal(out, expected))
    print(f"view {index!s:<22} rows={count} regular={view.是规则的} matches={checks[-1]}")

out, code = C.取态矢_内核(zero, work)
checks.append(code == 0 and np.all(out[:, 0] == 1) and np.count_nonzero(out) == rows)
print(f"|0...0> batch of {rows}: {out.shape} {out.dtype}, device bytes {zero.显存字节}")

# A gate on every row of a view at once: a Bell pair on qubits 0 and 1 of the |0...0> rows 1 and 3.
pair, _, _ = C.getitem方法_内核(zero, [1, 3])
assert C.量子门_内核(C.h_, pair, work, (0,)) == 0
assert C.量子门_内核(C.cx_, pair, work, (0, 1, None)) == 0
probabilities, code = C.取测量概率_内核(zero, work, [0, 1])
expected = np.array([[1, 0, 0, 0], [0.5, 0, 0, 0.5], [1, 0, 0, 0], [0.5, 0, 0, 0.5]])
checks.append(code == 0 and np.allclose(probabilities, expected))
C.设置采样随机种子_内核(2026)
counts, code = C.重复测量_内核(pair, work, 1000, [0, 1], "计数", True)
checks.append(code == 0 and set(counts) == {"00", "11"} and sum(counts.values()) == 2000)
print(f"Bell pairs on rows 1 and 3: probabilities {probabilities[1].round(3)}, 2000 shots {counts}")

# A deliberately bad call: 0 qubits. It answers a code, not an exception, and the engine explains it.
bad, code = C.创建初始量子态_内核(0, 1, np.complex128, True, True)
print(f"an invalid request answers a code, not an exception: {code} (input error: {C.输入错误(code)})")
print(C.__explain__(code, "创建初始量子态_内核").splitlines()[0])
checks.append(bad is None and code == -1000)

ok = all(checks)
print("PASSED" if ok else "FAILED")
sys.exit(0 if ok else 1)
