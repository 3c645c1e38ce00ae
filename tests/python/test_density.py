"""Density-matrix elements psi(i) * conj(psi(j)) of every row, against NumPy."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail
from engine import random_state, tolerance, upload, work_for

c64, c128 = np.complex64, np.complex128


def elements(state, work, i, j):
    out, code = C.取密度矩阵元_内核(state, work, i, j)
    assert code == 0, code
    return out


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("rows", [None, 3])
def test_elements_match_the_outer_product(rng, dtype, rows):
    n = 5
    host = random_state(rng, n, rows, dtype)
    state, work = upload(host)
    i = rng.integers(0, 1 << n, 40)
    j = rng.integers(0, 1 << n, 40)
    out = elements(state, work, i, j)
    assert out.dtype == dtype and out.shape == ((40,) if rows is None else (rows, 40))
    rho = np.atleast_2d(host)
    expected = rho[:, i] * np.conj(rho[:, j])
    np.testing.assert_allclose(out.reshape(expected.shape), expected, rtol=tolerance(dtype), atol=tolerance(dtype))
    # Swapping the two lists conjugates every element exactly.
    np.testing.assert_array_equal(elements(state, work, j, i), np.conj(out))


@pytest.mark.parametrize("dtype", [c64, c128])
def test_diagonal_elements_are_real_probabilities(rng, dtype):
    host = random_state(rng, 4, 2, dtype)
    state, work = upload(host)
    out = elements(state, work, range(16), list(range(16)))
    assert np.all(out.imag == 0)
    np.testing.assert_allclose(out.real, np.abs(host) ** 2, rtol=tolerance(dtype))
    # A single index on both sides is a list of one.
    assert elements(state, work, 3, np.int64(3)).shape == (2, 1)


@pytest.mark.parametrize("dtype", [c64, c128])
def test_many_pairs_through_small_chunks(rng, dtype):
    """The minimum buffer holds 3 rows x 2 words of 8 amplitudes: few pairs per chunk."""
    n, rows, K = 3, 3, 1000
    host = random_state(rng, n, rows, dtype)
    state, small = upload(host)
    i = rng.integers(0, 1 << n, K)
    j = rng.integers(0, 1 << n, K)
    large = work_for(n, rows, dtype, extra=4 * K)
    a = elements(state, small, i, j)
    np.testing.assert_array_equal(a, elements(state, large, i, j))
    np.testing.assert_allclose(a, host[:, i] * np.conj(host[:, j]), rtol=tolerance(dtype), atol=tolerance(dtype))


@pytest.mark.parametrize("index", [[4, 1, 2], slice(None, None, -1), 2], ids=repr)
def test_views(rng, index):
    host = random_state(rng, 4, 5)
    state, work = upload(host)
    view, code, _ = C.getitem方法_内核(state, index)
    assert code == 0
    i, j = [0, 15, 7, 7], [15, 0, 3, 7]
    selected = np.atleast_2d(host[index])
    out = elements(view, work, i, j)
    np.testing.assert_allclose(out.reshape(len(selected), 4), selected[:, i] * np.conj(selected[:, j]), rtol=1e-12)


@pytest.mark.parametrize("i, j, code", [
    ([0, 1], [0, 1, 2], Code.length_mismatch),
    (0, [0, 1], Code.length_mismatch),
    ([], [], Code.empty_qubits),
    ([16], [0], Code.bad_value),                       # an index equal to 2^n
    ([0], [16], error_with_detail(Code.bad_value, Detail.optional_input(1))),  # the column list carries detail 1
    ([0], np.array([0.5]), error_with_detail(Code.bad_array, Detail.optional_input(1))),
    (np.array([[0]]), [0], Code.bad_array),
    ([0], None, error_with_detail(Code.bad_value, Detail.optional_input(1))),
    (np.zeros(15, bool), [0], Code.bad_array),         # a mask has 2^n entries
])
def test_codes(rng, i, j, code):
    state, work = upload(random_state(rng, 4, 2))
    assert C.取密度矩阵元_内核(state, work, i, j) == (None, code)


def test_unsuitable_arrays_and_empty_views(rng):
    state, work = upload(random_state(rng, 4, 2))
    assert C.取密度矩阵元_内核(state, work_for(4, 1), [0], [0]) == (None, Code.unsuitable_arrays)
    assert C.取密度矩阵元_内核(work, work, [0], [0]) == (None, Code.unsuitable_arrays)
    empty, _, _ = C.getitem方法_内核(state, [])
    assert C.取密度矩阵元_内核(empty, work, [0], [0]) == (None, Code.bad_value)


def test_boolean_masks_select_indices(rng):
    host = random_state(rng, 3, 1)
    state, work = upload(host)
    mask = np.array([1, 0, 0, 1, 0, 1, 0, 0], bool)
    out = elements(state, work, mask, [0, 0, 0])
    np.testing.assert_allclose(out[0], host[0, [0, 3, 5]] * np.conj(host[0, 0]), rtol=1e-12)
