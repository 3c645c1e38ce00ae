"""Qubit reset and preparation: 初始化方法_内核 and 初始化_方法_内核."""
import ast
import os
import subprocess
import sys

import numpy as np
import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail
from engine import download, qubit_bit, random_state, tolerance, upload

c64, c128 = np.complex64, np.complex128


def reset_candidates(row, n, qubits, default_order):
    """Every state a reset of `qubits` can leave: one per pattern of the listed bits."""
    bits = [qubit_bit(q, n, default_order) for q in qubits]
    mask = sum(1 << b for b in bits)
    idx = np.arange(row.size)
    out = []
    for o in sorted({i & mask for i in range(row.size)}):
        kept = np.where((idx & mask) == o, row, 0)
        if np.linalg.norm(kept) == 0:
            continue
        moved = np.zeros_like(kept)
        moved[idx[(idx & mask) == o] & ~mask] = kept[(idx & mask) == o]
        out.append(moved / np.linalg.norm(moved))
    return out


@pytest.mark.parametrize("n", [4, 16])
@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])
def test_reset_keeps_the_normalised_surviving_part(rng, n, dtype, default_order):
    qubits = [0, 2] if n == 4 else [15, 3, 9]
    host = random_state(rng, n, 2, dtype)
    state, work = upload(host, default_order=default_order)
    assert C.初始化方法_内核(state, work, qubits, None, None, None) == 0
    after = download(state, work)
    for r in range(2):
        candidates = reset_candidates(host[r].astype(c128), n, qubits, default_order)
        assert any(np.allclose(after[r], c, atol=50 * tolerance(dtype)) for c in candidates)


def test_reset_of_entangled_rows_keeps_the_phase_and_repeats_with_the_seed():
    bell = np.zeros((2, 4), c128)
    bell[:, 0] = 1 / np.sqrt(2)
    bell[:, 3] = 1j / np.sqrt(2)
    results = []
    for _ in range(2):
        state, work = upload(bell)
        C.设置采样随机种子_内核(4)
        assert C.初始化方法_内核(state, work, 0, None, None, None) == 0
        results.append(download(state, work))
    np.testing.assert_array_equal(results[0], results[1])
    for row in results[0]:
        # qubit 0 is the most significant bit: |00> stays, or |11> moves to |01> with its phase i
        assert np.allclose(row, [1, 0, 0, 0]) or np.allclose(row, [0, 1j, 0, 0])


def test_reset_everything_and_offset_advance(rng):
    host = random_state(rng, 3, 3)
    state, work = upload(host)
    C.设置采样随机种子_内核(8)
    assert C.初始化_方法_内核(state, work, None, None) == 0
    after = download(state, work)
    np.testing.assert_allclose(np.abs(after[:, 0]), 1)
    assert np.count_nonzero(after) == 3
    then, _ = C.重复测量_内核(state, work, 1, None, "样本", False)
    # The reset drew counters 0..2; a 3-row one-shot measurement advances the offset the same way.
    other, other_work = upload(host)
    C.设置采样随机种子_内核(8)
    C.重复测量_内核(other, other_work, 1, None, "样本", False)
    again, _ = C.重复测量_内核(state, work, 1, None, "样本", False)
    np.testing.assert_array_equal(again, then)


def single_qubit_product(n, states, default_order):
    """Tensor product of per-qubit states (alpha, beta), qubit q at its amplitude bit."""
    out = np.zeros(1 << n, c128)
    for x in range(1 << n):
        amp = 1
        for q in range(n):
            a, b = states.get(q, (1, 0))
            amp *= b if (x >> qubit_bit(q, n, default_order)) & 1 else a
        out[x] = amp
    return out


@pytest.mark.parametrize("default_order", [True, False])
def test_prepare_from_angles_and_vectors(default_order):
    n = 4
    zero = np.zeros(1 << n, c128)
    zero[0] = 1
    theta, phi = np.array([np.pi / 2, 1.1]), np.array([np.pi / 2, -0.4])
    cases = [
        (([1], np.pi, 0.0, None), {1: (np.cos(np.pi / 2), 1)}),
        (([0, 3], theta, phi, None),
         {0: (np.cos(theta[0] / 2), np.exp(1j * phi[0]) * np.sin(theta[0] / 2)),
          3: (np.cos(theta[1] / 2), np.exp(1j * phi[1]) * np.sin(theta[1] / 2))}),
        (([2, 1], None, None, np.array([3, 4j], c64)), {2: (0.6, 0.8j), 1: (0.6, 0.8j)}),
        (([0, 2], None, None, np.array([[1, 1], [0, 1j]])), {0: (2 ** -0.5, 2 ** -0.5), 2: (0, 1j)}),
    ]
    for (qubits, t, p, vectors), states in cases:
        state, work = upload(zero, default_order=default_order)
        assert C.初始化方法_内核(state, work, qubits, t, p, vectors) == 0
        np.testing.assert_allclose(download(state, work), single_qubit_product(n, states, default_order), atol=1e-12)


@pytest.mark.parametrize("default_order, expected_bits", [(True, {2: 0, 5: 1}), (False, {2: 1, 5: 0})])
def test_insert_k_qubit_state(rng, default_order, expected_bits):
    n = 6
    host = random_state(rng, n, 2)
    state, work = upload(host, default_order=default_order)
    assert C.初始化_方法_内核(state, work, [2, 5], np.array([0, 1, 0, 0], c128)) == 0
    after = download(state, work)
    for row in after:
        for x in np.flatnonzero(np.abs(row) > 1e-12):
            for q, v in expected_bits.items():
                assert (x >> qubit_bit(q, n, default_order)) & 1 == v
        np.testing.assert_allclose(np.linalg.norm(row), 1)


def test_insert_through_a_temporary_when_the_buffer_is_small():
    n = 4
    state, work = upload(np.eye(1 << n, dtype=c128)[0])
    amplitudes = np.exp(1j * np.arange(16)) / 4
    assert C.初始化_方法_内核(state, work, None, amplitudes) == 0
    np.testing.assert_allclose(download(state, work), amplitudes, atol=1e-12)


def test_codes():
    state, work = upload(np.eye(8, dtype=c128)[:2])
    d3 = lambda c: error_with_detail(c, Detail.optional_input(3))
    cases = [
        ((state, C.分配缓存_内核(3, 1, c128, 0)[0], None, None, None, None), Code.unsuitable_arrays),
        ((state, work, [0], 1.0, None, None), d3(Code.missing_partner)),
        ((state, work, [0], None, 1.0, None), d3(Code.missing_partner)),
        ((state, work, [0], 1.0, 1.0, np.array([1, 0], c128)), d3(Code.excluded_together)),
        ((state, work, [0, 0], None, None, None), Code.repeated_entry),
        ((state, work, [], None, None, None), Code.bad_value),
        ((state, work, np.array([], np.int64), None, None, None), Code.bad_array),
        ((state, work, [3], None, None, None), Code.bad_value),
        ((state, work, [0], float("nan"), 1.0, None), error_with_detail(Code.bad_value, Detail.optional_input(1))),
        ((state, work, [0], 1.0, [1.0], None), Code.length_mismatch),
        ((state, work, [0, 1], [1.0, 2.0], [1.0, 2.0, 3.0], None), Code.length_mismatch),
        ((state, work, [0, 1], [1.0, 2.0, 3.0], [1.0, 2.0, 3.0], None), Code.length_mismatch),
        ((state, work, [0], 1.0, "x", None), error_with_detail(Code.bad_value, Detail.optional_input(2))),
        ((state, work, [0, 1], None, None, np.ones((3, 2), c128)), d3(Code.length_mismatch)),
        ((state, work, [0], None, None, np.ones(3, c128)), d3(Code.bad_array)),
        ((state, work, [0], None, None, np.ones(2)), d3(Code.bad_array)),
        ((state, work, [0], None, None, np.zeros(2, c128)), d3(Code.bad_array)),
        ((state, work, [0], None, None, [1, 0]), d3(Code.bad_value)),
    ]
    for args, code in cases:
        assert C.初始化方法_内核(*args) == code, args
    k2 = lambda c: error_with_detail(c, Detail.amplitudes(2))
    cases = [
        ((state, work, [], None), Code.bad_value),
        ((state, work, [1, 1], None), Code.repeated_entry),
        ((state, work, [0, 1], np.ones(3, c128)), k2(Code.length_mismatch)),
        ((state, work, [0, 1], np.ones((2, 2), c128)), k2(Code.bad_array)),
        ((state, work, [0, 1], np.ones(4)), k2(Code.bad_array)),
        ((state, work, [0, 1], np.zeros(4, c64)), k2(Code.bad_array)),
        ((state, work, [0, 1], "1000"), k2(Code.bad_value)),
    ]
    for args, code in cases:
        assert C.初始化_方法_内核(*args) == code, args
    np.testing.assert_array_equal(download(state, work), np.eye(8)[:2])
    empty, _, _ = C.getitem方法_内核(state, [])
    assert C.初始化方法_内核(empty, work, None, None, None, None) == 0


# Run in a child: an address-space limit that holds the call's 16 MiB host copy of the amplitudes but not
# also the 16 MiB device temporary they need (the work buffer of 20 qubits holds 2^17 of them).
TEMPORARY_REFUSED = """
import resource
import numpy as np
import C_cuda as C
state, _ = C.创建初始量子态_内核(20, 1, np.complex128, True, True)
work, _ = C.分配缓存_内核(20, 1, np.complex128, 0)
for q in range(20):
    assert C.量子门_内核(C.h_, state, work, (q,)) == 0
amplitudes = np.full(1 << 20, 2.0 ** -10, np.complex128)
before, _ = C.取态矢_内核(state, work)
C.设置采样随机种子_内核(3)
with open("/proc/self/status") as f:
    mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
_, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped + (28 << 20), hard))
code = C.初始化_方法_内核(state, work, None, amplitudes)
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
after, _ = C.取态矢_内核(state, work)
probe_work, _ = C.分配缓存_内核(3, 1, np.complex128, 0)
probe, _ = C.导入初始量子态_内核(3, 1, np.complex128, True, True, probe_work, np.full(8, 8 ** -0.5, np.complex128))
draws, _ = C.重复测量_内核(probe, probe_work, 64, None, "样本", False)
C.设置采样随机种子_内核(3)
fresh, _ = C.重复测量_内核(probe, probe_work, 64, None, "样本", False)
print([code, bool(np.array_equal(before, after)), bool(np.array_equal(draws, fresh))])
"""


@pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")),
                    reason="the sanitizer's shadow memory needs more address space than any limit leaves")
def test_insert_whose_temporary_is_refused_leaves_state_and_counter():
    child = subprocess.run([sys.executable, "-c", TEMPORARY_REFUSED], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    code, state_kept, counter_kept = ast.literal_eval(child.stdout.strip())
    assert (code, state_kept, counter_kept) == (2, True, True)
