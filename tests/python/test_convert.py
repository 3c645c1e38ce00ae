"""Conversions of qubit lists, reals, flags and complex host arrays, seen through the calls that use them."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code
from engine import download, random_state, upload, work_for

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


def at_odd_half(a):
    """A copy of a at an odd multiple of half its element size (8 mod 16 for complex128): all that a NumPy
    array's address promises, less than the engine's own complex types are aligned to."""
    a = np.ascontiguousarray(a)
    half = a.itemsize // 2
    raw = np.zeros(a.nbytes + 2 * a.itemsize, np.uint8)
    start = (half - raw.ctypes.data) % a.itemsize
    view = raw[start:start + a.nbytes].view(a.dtype).reshape(a.shape)
    view[...] = a
    assert view.ctypes.data % a.itemsize == half
    return view


def imported(dtype, rows=None):
    def run(host):
        work = work_for(N, rows or 1, dtype)
        state, code = C.导入初始量子态_内核(N, rows or 1, dtype, rows is None, True, work, host)
        return code, download(state, work) if code == 0 else None
    return run


def on_state(call):
    """Runs call(state, work, host) on a fresh copy of one random state, with the same seed for the
    measurements of a reset; its code and the state after."""
    start = random_state(np.random.default_rng(3), N, rows=2)

    def run(host):
        state, work = upload(start)
        C.设置采样随机种子_内核(5)
        code = call(state, work, host)
        return code, download(state, work)
    return run


def unitary(rng, k):
    return np.linalg.qr(rng.standard_normal((1 << k, 1 << k)) + 1j * rng.standard_normal((1 << k, 1 << k)))[0]


_rng = np.random.default_rng(11)
HOST_ARRAY_ENTRIES = [
    ("import", imported(np.complex128), random_state(_rng, N)),
    ("import narrowed", imported(np.complex64), random_state(_rng, N)),
    ("import batch", imported(np.complex128, rows=3), random_state(_rng, N, rows=3)),
    ("import complex64 widened", imported(np.complex128, rows=3), random_state(_rng, N, rows=3, dtype=np.complex64)),
    ("import complex64", imported(np.complex64), random_state(_rng, N, dtype=np.complex64)),
    ("U_", on_state(lambda s, w, m: C.量子门_内核(C.U_, s, w, (2, m))), unitary(_rng, 1)),
    ("U_ complex64", on_state(lambda s, w, m: C.量子门_内核(C.U_, s, w, (2, m))),
     np.array([[0, 1j], [1, 0]], np.complex64)),
    ("任意对角_", on_state(lambda s, w, d: C.量子门_内核(C.任意对角_, s, w, ([0, 3], d))),
     np.exp(1j * _rng.uniform(0, 6, 4))),
    ("任意U_", on_state(lambda s, w, u: C.量子门_内核(C.任意U_, s, w, ([1, 2, 4], u))), unitary(_rng, 3)),
    ("量子线路_内核", on_state(lambda s, w, u: C.量子线路_内核(s, w, [(C.h_, (0,)), (C.任意U_, ([3, 1], u))])),
     unitary(_rng, 2)),
    ("初始化方法_内核", on_state(lambda s, w, v: C.初始化方法_内核(s, w, [0, 3], None, None, v)),
     np.array([[0.6, 0.8j], [1j, 0]])),
    ("初始化_方法_内核", on_state(lambda s, w, a: C.初始化_方法_内核(s, w, [1, 4], a)),
     np.exp(1j * _rng.uniform(0, 6, 4)) / 2),
]


@pytest.mark.parametrize("entry, host", [case[1:] for case in HOST_ARRAY_ENTRIES],
                         ids=[case[0] for case in HOST_ARRAY_ENTRIES])
def test_complex_host_arrays_at_any_address_of_their_parts(entry, host):
    """Host arrays are read through their parts or copied, never in place as the aligned complex types."""
    code, expected = entry(host)
    assert code in (0, (2, 0))
    moved_code, out = entry(at_odd_half(host))
    assert moved_code == code
    assert np.array_equal(out, expected)
