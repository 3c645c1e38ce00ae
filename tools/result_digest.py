"""Digests of the engine's results on a fixed, seeded workload: one line per section.

Every result of the engine is meant to be bit-identical across runs, host thread counts, checking modes
and backends. CI runs this under several builds and thread counts and compares the lines.
Usage: python tools/result_digest.py   (with the module of the build to check installed)
"""
import hashlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
import C_cuda as C  # noqa: E402
from gate_reference import ALL_GATES, random_case  # noqa: E402

N, ROWS = 17, 2  # large enough for multi-block, multi-thread launches on every path


class Section:
    def __init__(self, name):
        self.name, self.hash = name, hashlib.sha256()

    def add(self, result):
        value, code = (result[0], result[1]) if isinstance(result, tuple) else (None, result)
        self.hash.update(repr(code).encode())
        if isinstance(value, np.ndarray):
            self.hash.update(value.tobytes())
        elif value is not None:
            self.hash.update(repr(value).encode())

    def line(self):
        return f"{self.name:<28} {self.hash.hexdigest()[:32]}"


def new_state(rng, dtype, order, rows=ROWS, n=N):
    host = rng.standard_normal((rows, 1 << n)) + 1j * rng.standard_normal((rows, 1 << n))
    host /= np.linalg.norm(host, axis=1, keepdims=True)
    work, code = C.分配缓存_内核(n, rows, dtype, 0)
    assert code == 0, code
    state, code = C.导入初始量子态_内核(n, rows, dtype, False, order, work, host.astype(dtype))
    assert code == 0, code
    return state, work


def sections(dtype, order):
    tag = f"{np.dtype(dtype).name} {'default' if order else 'other'}"
    rng = np.random.default_rng(20261218)
    state, work = new_state(rng, dtype, order)

    gates = Section(f"gates {tag}")
    for gate in ALL_GATES:
        params, _ = random_case(gate, rng, N, order)
        gates.add(C.量子门_内核(gate, state, work, params))
    gates.add(C.取态矢_内核(state, work))
    yield gates

    measure = Section(f"measurement {tag}")
    for qubits in [None, [3], [0, 5, 9, 16], list(range(13)), [2, 7]]:  # full, reduce and segment paths
        measure.add(C.取测量概率_内核(state, work, qubits))
    measure.add(C.归一化检查_内核(state, work, None))
    # Their own generator: the draws of the sections after them stay those they were before.
    letters = np.random.default_rng(11)
    strings = ["".join(letters.choice(list("IXYZ"), N)) for _ in range(60)] + ["Z" * N]
    measure.add(C.取泡利期望_内核(state, work, range(N), strings, None))
    pairs = rng.integers(0, 1 << N, (2, 5000))
    measure.add(C.取密度矩阵元_内核(state, work, pairs[0], pairs[1]))
    C.设置采样随机种子_内核(7)
    for qubits, mode in [(None, "样本"), ([1, 4, 8], "双向量"), (list(range(N)), "计数int")]:
        measure.add(C.重复测量_内核(state, work, 50000, qubits, mode, False))
    yield measure

    circuit = Section(f"circuit {tag}")
    sequence = [(g, random_case(g, rng, N, order)[0]) for g in ALL_GATES for _ in range(3)]
    circuit.add(C.量子线路_内核(state, work, sequence))
    circuit.add(C.取态矢_内核(state, work))
    yield circuit

    layout = Section(f"layout {tag}")
    view, code, _ = C.getitem方法_内核(state, [1, 0])
    layout.add(code)
    layout.add(C.颠倒方法_内核(view, work))
    layout.add(C.重排方法_内核(state, work, list(rng.permutation(N))))
    layout.add(C.塌缩测量_内核(state, work, [2, 11], "样本", False))
    layout.add(C.初始化方法_内核(state, work, [4, 6], 0.3, 1.1, None))
    layout.add(C.归一化方法_内核(state, work))
    layout.add(C.取态矢_内核(state, work))
    yield layout

    # Small states take the segment sampler, whose device form the checking modes run.
    small = Section(f"small-state sampling {tag}")
    for n in (10, 14):
        few, few_work = new_state(np.random.default_rng(n), dtype, order, n=n)
        C.设置采样随机种子_内核(11)
        for shots, mode in [(1, "样本"), (4096, "样本"), (4096, "计数int")]:
            small.add(C.重复测量_内核(few, few_work, shots, None, mode, False))
        small.add(C.塌缩测量_内核(few, few_work, [1, 4], "样本", False))
        small.add(C.取态矢_内核(few, few_work))
    yield small


def main():
    for dtype in (np.complex64, np.complex128):
        for order in (True, False):
            for section in sections(dtype, order):
                print(section.line())


if __name__ == "__main__":
    main()
