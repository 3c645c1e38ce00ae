"""Conversions of qubit lists, reals and flags, seen through the gates that use them."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code
from engine import download, upload

N = 5


@pytest.fixture
def zero():
    host = np.zeros(1 << N, np.complex128)
    host[0] = 1
    return upload(host)


@pytest.mark.parametrize("q, code", [
    (4, 0), (np.uint8(4), 0), (np.int64(0), 0), (5, Code.bad_value), (-1, Code.bad_value), (True, Code.bad_value),
    (2 ** 64, Code.bad_value), (4.0, Code.bad_value),
    (None, Code.bad_value), ("1", Code.bad_value),
    (range(0), 0), (range(4, -1, -1), 0), (range(-1, 3), Code.bad_value), (range(0, 6), Code.bad_value),
    (range(2, 2000, 1000), Code.bad_value),
    ([0, 0, 1], 0), ((4, 3), 0), ([], 0), ([0, 5], Code.bad_value), ([0, 1.0], Code.bad_value),
    ([True], Code.bad_value), ([0] * 65, 0),
    (np.array([0, 4], np.int8), 0), (np.array([4], np.uint64), 0), (np.array([-1]), Code.bad_array),
    (np.array([5]), Code.bad_array),
    (np.array([0.0, 1.0]), Code.bad_array), (np.array([[0, 1]]), Code.bad_array), (np.array(3), 0),
    (np.array(7), Code.bad_array),
    (np.array([True, False, True, False]), Code.bad_array), (np.array([False, True, False, True, False]), 0),
    (np.zeros(5, bool), 0), (np.array([], np.int32), 0), (np.arange(10)[::3][:2], 0),
])
def test_position_conversion_codes(zero, q, code):
    state, work = zero
    assert C.量子门_内核(C.i_, state, work, (q,)) == code


@pytest.mark.parametrize("q, flipped", [
    (np.array([False, True, False, True, False]), [1, 3]),
    (range(4, -1, -2), [4, 2, 0]),
    (np.array([3, 1], np.uint16), [3, 1]),
    (np.array([1, 9, 2, 9, 4])[::2], [1, 2, 4]),       # read through the stride
])
def test_positions_select_the_qubits(zero, q, flipped):
    state, work = zero
    assert C.量子门_内核(C.x_, state, work, (q,)) == 0
    index = sum(1 << (N - 1 - b) for b in flipped)
    assert download(state, work)[index] == 1


@pytest.mark.parametrize("theta, code", [
    (0.5, 0), (1, 0), (np.float16(0.25), 0), (np.float32(2.0), 0), (np.int8(-3), 0), (np.array(0.5), 0),
    (float("nan"), Code.bad_value), (float("inf"), Code.bad_value), (True, Code.bad_value), (np.True_, Code.bad_array),
    (10 ** 400, Code.bad_value), ("0.5", Code.bad_value),
    (None, Code.bad_value), (np.array(np.nan), Code.bad_array), (np.array([[0.5]]), Code.bad_array),
    (np.array("a"), Code.bad_value),
])
def test_real_scalar_codes(zero, theta, code):
    state, work = zero
    expected = code if code == 0 else -((1 << 16) | -code)
    assert C.量子门_内核(C.rz_, state, work, (0, theta)) == expected


@pytest.mark.parametrize("theta, code", [
    ([0.5, np.float16(0.25)], 0), ((1, 2.0), 0), (np.array([0.5, 1.5], np.float16), 0), (np.arange(2), 0),
    ([0.5, float("nan")], Code.bad_value), ([0.5, True], Code.bad_value),
    (np.array([0.5, np.inf], np.float16), Code.bad_array),
    (np.array([1.0, 2.0, 3.0])[::2], 0),
])
def test_real_list_codes(zero, theta, code):
    state, work = zero
    expected = code if code == 0 else -((1 << 16) | -code)
    assert C.量子门_内核(C.rz_, state, work, ([0, 1], theta)) == expected


def test_float16_values_are_widened_exactly(zero):
    state, work = zero
    assert C.量子门_内核(C.h_, state, work, (0,)) == 0
    assert C.量子门_内核(C.rz_, state, work, (0, np.float16(0.099975586))) == 0
    theta = float(np.float16(0.099975586))
    out = download(state, work)
    np.testing.assert_allclose(out[[0, 16]], np.array([np.exp(-0.5j * theta), np.exp(0.5j * theta)]) / np.sqrt(2),
                               atol=1e-15)
