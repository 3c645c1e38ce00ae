"""Full and marginal measurement probabilities, row sums and the norm check, against NumPy."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code
from engine import random_state, tolerance, upload, work_for

c64, c128 = np.complex64, np.complex128


def reference_probabilities(host, qubits, default_order):
    """Marginal probabilities of `qubits` per row, the first listed qubit the MSB (default order) or LSB."""
    host = np.atleast_2d(host).astype(c128)
    rows, cols = host.shape
    n = cols.bit_length() - 1
    if qubits is None:
        return np.abs(host) ** 2    # the outcome is the amplitude index in either order
    qubits = list(qubits)
    # C-order reshape: axis a is amplitude bit n - 1 - a.
    p = (np.abs(host) ** 2).reshape((rows,) + (2,) * n)
    axis_of = [1 + (q if default_order else n - 1 - q) for q in qubits]
    order = axis_of if default_order else axis_of[::-1]
    summed = tuple(a for a in range(1, n + 1) if a not in axis_of)
    p = p.sum(axis=summed, keepdims=True)
    p = p.transpose([0] + order + [a for a in range(1, n + 1) if a not in order])
    return p.reshape(rows, 1 << len(qubits))


def probabilities(state, work, qubits):
    out, code = C.取测量概率_内核(state, work, qubits)
    assert code == 0, code
    return out


def check(out, expected, dtype, shape):
    assert out.shape == shape
    assert out.dtype == (np.float32 if dtype == c64 else np.float64)
    np.testing.assert_allclose(out.reshape(expected.shape), expected, rtol=tolerance(dtype), atol=tolerance(dtype))


# ---- full and marginal probabilities -------------------------------------------------------------

@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])
@pytest.mark.parametrize("rows", [None, 3])
def test_full_probabilities_equal_the_list_of_all_qubits(rng, dtype, default_order, rows):
    n = 7
    host = random_state(rng, n, rows, dtype, normalised=False)
    state, work = upload(host, default_order)
    shape = (1 << n,) if rows is None else (rows, 1 << n)
    full = probabilities(state, work, None)
    check(full, np.abs(np.atleast_2d(host).astype(c128)) ** 2, dtype, shape)
    listed = probabilities(state, work, list(range(n)))
    np.testing.assert_allclose(listed, full, rtol=tolerance(dtype))


MARGINAL_CASES = [
    [3],
    [1, 0],                          # reduce path; the measured bits above the summed ones (default order)
    [0, 5],                          # reduce path, e = 6
    [6, 0, 4, 2, 5, 1, 3],           # every qubit, permuted: segment path with e = 0
    [7, 6, 5, 4, 3, 2, 1, 0],        # every qubit, reversed
    [1, 7, 2, 5],                    # leaves out exactly 4: segment path, e = 4
    [1, 7, 5],                       # leaves out exactly 5: reduce path, e = 5
    [0, 1, 2, 3, 4, 5, 7],           # e = 1: the smallest buffer needs several chunks
    range(4, 8),                     # the low bits measured (default order)
    np.array([True, False, True, False, False, False, False, True]),
    np.int8(6),
]


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])
@pytest.mark.parametrize("qubits", MARGINAL_CASES, ids=repr)
def test_marginal_probabilities(rng, dtype, default_order, qubits):
    n, rows = 8, 3
    host = random_state(rng, n, rows, dtype, normalised=False)
    state, work = upload(host, default_order)
    if isinstance(qubits, np.ndarray) and qubits.dtype == bool:
        listed = list(np.flatnonzero(qubits))
    else:
        listed = np.atleast_1d(qubits).tolist()
    expected = reference_probabilities(host, listed, default_order)
    out = probabilities(state, work, qubits)
    check(out, expected, dtype, (rows, 1 << len(listed)))
    # Each row's outcomes add up to that row's norm, whatever its size.
    np.testing.assert_allclose(out.sum(axis=1), np.sum(np.abs(host.astype(c128)) ** 2, axis=1), rtol=1e-5)


@pytest.mark.parametrize("default_order", [True, False])
def test_single_qubit_of_a_basis_state(default_order):
    n, q = 5, 1
    host = np.zeros(1 << n, c128)
    host[1 << (n - 1 - q if default_order else q)] = 1
    state, work = upload(host, default_order)
    out = probabilities(state, work, q)
    assert out.shape == (2,)
    np.testing.assert_array_equal(out, [0, 1])


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("qubits", [None, [2, 0, 3, 1, 6, 5, 4], [2, 5, 6, 0], [4, 1, 6], [4, 1]], ids=repr)
def test_smallest_and_large_work_buffers_agree(rng, dtype, qubits):
    """With the minimum buffer the full path and the segment path stream through several chunks; a large
    buffer gives the same bits."""
    n, rows = 7, 3
    host = random_state(rng, n, rows, dtype)
    state, small = upload(host)
    large = work_for(n, rows, dtype, extra=1 << 12)
    a = probabilities(state, small, qubits)
    b = probabilities(state, large, qubits)
    np.testing.assert_array_equal(a, b)
    check(a, reference_probabilities(host, qubits, True), dtype, (rows, a.shape[1]))


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("n, rows, index", [
    (1, 5, None),               # blocks of two outcomes
    (9, 3, None),               # 384 doubles or 768 floats of room: chunks of whole 256-outcome blocks,
                                # half a row (complex128) or across a row's end (complex64)
    (10, 6, [5, 0, 3, 1]),      # through a row table, one chunk a row
    (22, 1, None),              # 16 or 32 MB of results: 16 MB chunks even in the large buffer
], ids=repr)
def test_full_path_in_chunks_of_whole_blocks(rng, dtype, n, rows, index):
    """The full distribution streamed through the smallest buffer equals the one of a single chunk."""
    host = random_state(rng, n, rows, dtype, normalised=False)
    state, _ = upload(host)
    if index is not None:
        state, code, _ = C.getitem方法_内核(state, index)
        assert code == 0
        host = host[index]
    small = work_for(n, len(host), dtype)
    large = work_for(n, len(host), dtype, extra=1 << 14)
    a = probabilities(state, small, None)
    np.testing.assert_array_equal(a, probabilities(state, large, None))
    check(a, reference_probabilities(host, None, True), dtype, (len(host), 1 << n))


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("index", [[4, 0, 2], slice(None, None, -2), [3]], ids=repr)
def test_views_regular_and_through_row_tables(rng, dtype, index):
    n = 6
    host = random_state(rng, n, 5, dtype, normalised=False)
    state, work = upload(host)
    view, code, _ = C.getitem方法_内核(state, index)
    assert code == 0
    selected = host[index]
    for qubits in [None, [5, 1], [0, 2, 4, 5]]:
        out = probabilities(view, work, qubits)
        check(out, reference_probabilities(selected, qubits, True), dtype, (len(selected), out.shape[-1]))
    sums, code = C.归一化检查_内核(view, work, None)
    assert code == 0
    np.testing.assert_allclose(sums, np.sum(np.abs(selected.astype(c128)) ** 2, axis=1), rtol=1e-12)


@pytest.mark.parametrize("dtype", [c64, c128])
def test_large_state_reduce_and_segment_paths(rng, dtype):
    """Above 16 qubits, with the low bits among the measured ones and as the summed ones."""
    n = 17
    host = random_state(rng, n, 2, dtype)
    state, work = upload(host)
    for qubits in [[0, 1, 2], [16, 15, 14], [16, 3, 9, 12, 5, 0, 1, 2, 4, 6, 7, 8, 10, 11],
                   [16, 3, 9, 12, 5, 0, 1, 2, 4, 6, 7]]:    # reduce path, one block per outcome
        out = probabilities(state, work, qubits)
        check(out, reference_probabilities(host, qubits, True), dtype, (2, 1 << len(qubits)))


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])    # the other order measures the low bits
@pytest.mark.parametrize("n, qubits", [
    (17, list(range(8))),       # e = 9: two block totals per outcome
    (19, [7]),                  # e = 18: 1024 totals per outcome, more than the final pass has threads
    (19, [18, 0, 11, 4, 6]),    # e = 14, measured bits on both sides of the low summed window
], ids=repr)
def test_reduce_path_over_several_blocks_per_outcome(rng, dtype, default_order, n, qubits):
    rows = 3
    host = random_state(rng, n, rows, dtype, normalised=False)
    state, work = upload(host, default_order)
    out = probabilities(state, work, qubits)
    check(out, reference_probabilities(host, qubits, default_order), dtype, (rows, 1 << len(qubits)))


# ---- row sums and the norm check -------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("n, rows", [(3, 1), (10, 4), (15, 2), (16, 1), (16, 2), (16, 3), (16, 7), (16, 12), (16, 101)])
def test_row_sums(rng, dtype, n, rows):
    host = random_state(rng, n, rows, dtype, normalised=False)
    state, work = upload(host, one_dimensional=False)
    sums, code = C.归一化检查_内核(state, work, None)
    assert code == 0 and sums.dtype == np.float64 and sums.shape == (rows,)
    expected = np.sum(np.abs(host.astype(c128)) ** 2, axis=1)
    np.testing.assert_allclose(sums, expected, rtol=1e-12)
    verdicts, code = C.归一化检查_内核(state, work, 1e-3)
    assert code == 0 and verdicts.dtype == np.bool_ and verdicts.shape == (rows,)
    np.testing.assert_array_equal(verdicts, np.abs(expected - 1) <= 1e-3)


def test_one_dimensional_state_answers_python_scalars():
    host = np.zeros(4, c128)
    host[0] = 1
    state, work = upload(host)
    assert C.归一化检查_内核(state, work, None) == (1.0, 0)
    verdict, code = C.归一化检查_内核(state, work, 0)
    assert code == 0 and verdict is True
    assert type(C.归一化检查_内核(state, work, None)[0]) is float


@pytest.mark.parametrize("tol, verdict", [
    (0.25, False),                  # the sum is 1 + 2 tol
    (0.5, True),                    # the bounds are inclusive
    (np.float32(0.5), True),
    (np.array(0.75), True),
    (0, False),
])
def test_tolerance_bounds(tol, verdict):
    host = np.array([1, 0.5, 0.5, 0], c128)    # sum of squares exactly 1.5
    state, work = upload(host)
    assert C.归一化检查_内核(state, work, tol) == (verdict, 0)


def test_nan_sum_is_never_within_tolerance():
    host = np.array([[1, 0], [np.nan, 0], [0.6, 0.8]], c128)
    state, work = upload(host)
    sums, _ = C.归一化检查_内核(state, work, None)
    assert np.isnan(sums[1])
    verdicts, code = C.归一化检查_内核(state, work, 1e9)
    assert code == 0
    np.testing.assert_array_equal(verdicts, [True, False, True])


# ---- error codes -----------------------------------------------------------------------------------

@pytest.fixture
def small():
    host = random_state(np.random.default_rng(7), 4, 3)
    return upload(host)


@pytest.mark.parametrize("qubits, code", [
    ([], Code.empty_qubits),
    (np.zeros(4, bool), Code.empty_qubits),
    ([1, 1], Code.repeated_entry),
    ((0, 2, 0), Code.repeated_entry),
    (4, Code.bad_value),
    ([0, -1], Code.bad_value),
    ("0", Code.bad_value),
    (1.0, Code.bad_value),
    (np.array([0.0, 1.0]), Code.bad_array),
    (np.zeros(3, bool), Code.bad_array),
])
def test_probability_codes(small, qubits, code):
    state, work = small
    assert C.取测量概率_内核(state, work, qubits) == (None, code)


@pytest.mark.parametrize("tol, code", [
    ([0.1], Code.bad_value),
    ((), Code.bad_value),
    (np.array([0.1]), Code.bad_array),
    (float("nan"), Code.bad_value),
    (float("inf"), Code.bad_value),
    ("0.1", Code.bad_value),
    (True, Code.bad_value),
])
def test_tolerance_codes(small, tol, code):
    state, work = small
    assert C.归一化检查_内核(state, work, tol) == (None, code)


def test_unsuitable_arrays_and_empty_views(small):
    state, work = small
    for bad in [work_for(4, 2), work_for(3, 3), work_for(4, 3, c64)]:    # fewer rows, qubits, words
        assert C.取测量概率_内核(state, bad, None) == (None, Code.unsuitable_arrays)
        assert C.归一化检查_内核(state, bad, None) == (None, Code.unsuitable_arrays)
    assert C.取测量概率_内核(work, work, None) == (None, Code.unsuitable_arrays)
    assert C.归一化检查_内核(work, work, None) == (None, Code.unsuitable_arrays)
    empty, code, _ = C.getitem方法_内核(state, [])
    assert code == 0
    assert C.取测量概率_内核(empty, work, None) == (None, Code.bad_value)
    assert C.归一化检查_内核(empty, work, 0.1) == (None, Code.bad_value)
