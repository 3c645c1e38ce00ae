"""Stacking, adding qubits, normalisation, reverse and reorder, against NumPy references."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail
from engine import download, random_state, tolerance, upload, work_for

c64, c128 = np.complex64, np.complex128


def as_qubit_tensor(vec, default_order):
    """Axis q of the result is qubit q, whichever bit it owns."""
    n = int(np.log2(vec.shape[-1]))
    t = vec.reshape(vec.shape[:-1] + (2,) * n)
    if default_order:
        return t
    lead = vec.ndim - 1
    return t.transpose(tuple(range(lead)) + tuple(range(lead + n - 1, lead - 1, -1)))


def from_qubit_tensor(t, lead, default_order):
    n = t.ndim - lead
    if not default_order:
        t = t.transpose(tuple(range(lead)) + tuple(range(lead + n - 1, lead - 1, -1)))
    return t.reshape(t.shape[:lead] + (1 << n,))


def view_of(state, index):
    view, code, _ = C.getitem方法_内核(state, index)
    assert code == 0
    return view


# Selections of a 5-row batch: (index, logical rows); the list makes a row table.
VIEWS = [(slice(None, None, -1), [4, 3, 2, 1, 0]), ([3, 0, 4], [3, 0, 4]), (2, [2])]


# ---- stacking --------------------------------------------------------------------------------------

@pytest.mark.parametrize("target", [c64, c128])
def test_stack_mixed_precisions_and_views_in_logical_order(rng, target):
    a = random_state(rng, 4, 1, c64)
    b = random_state(rng, 4, 2, c128)
    big = random_state(rng, 4, 5, c128)
    sa, _ = upload(a)
    sb, _ = upload(b)
    sbig, _ = upload(big)
    items, expected = [sa, sb], [a, b]
    for index, rows in VIEWS:
        items.append(view_of(sbig, index))
        expected.append(big[rows])
    expected = np.concatenate(expected)
    work = work_for(4, len(expected), target)
    out, code = C.拼接各量子态_内核(work, items, target)
    assert code == 0 and not out.一维态矢 and out.是规则的 and out.默认位序
    got = download(out, work)
    assert got.dtype == target
    np.testing.assert_array_equal(got, expected.astype(target))  # widening exact, narrowing rounded to nearest


def test_stack_keeps_bit_order_and_accepts_list_subclass(rng):
    host = random_state(rng, 3, 2)
    s, _ = upload(host, default_order=False)

    class Items(list):
        pass

    work = work_for(3, 4)
    out, code = C.拼接各量子态_内核(work, Items([s, s]), c128)
    assert code == 0 and not out.默认位序
    np.testing.assert_array_equal(download(out, work), np.concatenate([host, host]))


def test_stack_codes(rng):
    s3, w3 = upload(random_state(rng, 3, 2))
    s3_other, _ = upload(random_state(rng, 3, 1), default_order=False)
    s4, _ = upload(random_state(rng, 4, 1))
    empty = view_of(s3, [])
    w = work_for(3, 3)
    cases = [
        ((w, [s3, s3_other], c128), Code.unsuitable_arrays),                       # bit orders differ
        ((w, [s3, s4], c128), Code.unsuitable_arrays),                             # qubit counts differ
        ((w, [s3, empty], c128), Code.unsuitable_arrays),                          # an empty item
        ((w, [s3, w3], c128), Code.unsuitable_arrays),                             # a work buffer as an item
        ((w, [s3, None], c128), Code.unsuitable_arrays),
        ((w, [s3, 1], c128), Code.unsuitable_arrays),
        ((w, [], c128), Code.unsuitable_arrays),
        ((w, (s3,), c128), Code.unsuitable_arrays),                                # a tuple is not a list
        ((w, [s3], np.float64), Code.unsuitable_arrays),
        ((w, [s3], None), Code.unsuitable_arrays),
        ((w, [s3], c128), Code.unsuitable_arrays),                                 # buffer for 3 rows, item has 2
        ((work_for(2, 2), [s3], c128), Code.unsuitable_arrays),                    # buffer made for fewer qubits
        ((work_for(3, 2, c64), [s3], c64), 0),
    ]
    for args, code in cases:
        out, got = C.拼接各量子态_内核(*args)
        assert got == code, args
        assert (out is None) == (code != 0)


# ---- adding qubits ---------------------------------------------------------------------------------

def added_reference(host, p, a, default_order):
    lead = host.ndim - 1
    t = as_qubit_tensor(host, default_order)
    n = t.ndim - lead
    wide = np.zeros(t.shape[:lead] + (2,) * (n + a), host.dtype)
    wide[(slice(None),) * (lead + p) + (0,) * a] = t
    return from_qubit_tensor(wide, lead, default_order)


@pytest.mark.parametrize("default_order", [True, False])
@pytest.mark.parametrize("n, a", [(1, 1), (3, 1), (3, 2), (4, 3)])
def test_add_qubits_at_every_position(rng, default_order, n, a):
    host = random_state(rng, n, 2)
    state, work = upload(host, default_order=default_order)
    for p in range(n + 1):
        out, code, flag = C.添加量子比特_内核(state, work, a, p, True)
        assert (code, flag) == (0, True)
        assert out.默认位序 == default_order and not out.一维态矢 and out.是规则的
        np.testing.assert_array_equal(download(out, work_for(n + a, 2)), added_reference(host, p, a, default_order))
    np.testing.assert_array_equal(download(state, work), host)


def test_add_qubits_examples():
    al, be = 0.6, 0.8j
    for default_order, p, expected in [(True, 0, [al, be, 0, 0]), (True, 1, [al, 0, be, 0]),
                                       (False, 0, [al, 0, be, 0]), (False, 1, [al, be, 0, 0])]:
        state, work = upload(np.array([al, be], c64), default_order=default_order)
        out, code, _ = C.添加量子比特_内核(state, work, 1, np.uint8(p), False)
        assert code == 0 and out.一维态矢
        np.testing.assert_array_equal(download(out, work_for(2, 1, c64)), np.array(expected, c64))


@pytest.mark.parametrize("index, rows", VIEWS)
def test_add_qubits_to_views(rng, index, rows):
    host = random_state(rng, 3, 5, c64)
    state, work = upload(host)
    view = view_of(state, index)
    out, code, _ = C.添加量子比特_内核(view, work, 2, 1, False)
    assert code == 0
    got = download(out, work_for(5, 5, c64)).reshape(len(rows), 32)
    np.testing.assert_array_equal(got, added_reference(host[rows], 1, 2, True))


@pytest.mark.parametrize("flag, expected", [(True, True), (False, False), (np.True_, True), (np.False_, False),
                                            (np.array(True), True), (np.array(False), False)])
def test_add_qubits_hands_the_flag_back(flag, expected):
    state, work = upload(np.array([1, 0], c128))
    out, code, got = C.添加量子比特_内核(state, work, 1, 0, flag)
    assert code == 0 and got is expected


def test_add_qubits_codes(rng):
    state, work = upload(random_state(rng, 3, 2))
    empty = view_of(state, [])
    cases = [
        ((state, work_for(3, 1), 1, 0, True), Code.unsuitable_arrays),
        ((state, work, 0, 0, True), Code.unsuitable_arrays),
        ((state, work, -1, 0, True), Code.unsuitable_arrays),
        ((state, work, 60, 0, True), Code.unsuitable_arrays),                        # n + a = 63
        ((state, work, 2 ** 62, 0, True), Code.unsuitable_arrays),
        ((state, work, 1, 0, 1), error_with_detail(Code.bad_value, Detail.optional_input(1))),
        ((state, work, 1, 0, None), error_with_detail(Code.bad_value, Detail.optional_input(1))),
        ((state, work, 1, 0, np.array([True])), error_with_detail(Code.bad_array, Detail.optional_input(1))),
        ((state, work, 1, 0, np.array(1)), error_with_detail(Code.bad_array, Detail.optional_input(1))),
        ((empty, work, 1, 9, True), Code.bad_value),                          # the row check comes before the position
        ((state, work, 1, 4, True), Code.bad_value),
        ((state, work, 1, -1, True), Code.bad_value),
        ((state, work, 1, [1], True), Code.bad_value),                        # a list is not a single position
        ((state, work, 1, None, True), Code.bad_value),
        ((state, work, 1, np.array([1]), True), Code.bad_value),
        ((state, work, 1, np.array([1.0]), True), Code.bad_array),
    ]
    for args, code in cases:
        assert C.添加量子比特_内核(*args) == (None, code, False), args
    # n + a = 62 passes the size check; 2 rows of 2^62 amplitudes overflow the element count
    assert C.添加量子比特_内核(state, work, 59, 3, True) == (None, Code.allocation_refused, False)


# ---- normalisation ---------------------------------------------------------------------------------

def normalise_reference(host):
    s = np.sum(host.real.astype(np.float64) ** 2 + host.imag.astype(np.float64) ** 2, axis=-1, keepdims=True)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(s > 1e-14, host / np.sqrt(s), 0).astype(host.dtype)


@pytest.mark.parametrize("n", [3, 15, 16, 17])
@pytest.mark.parametrize("dtype", [c64, c128])
def test_normalise_batch_with_a_zero_row(rng, n, dtype):
    host = (3 * random_state(rng, n, 3, dtype, normalised=False)).astype(dtype)
    host[1] = 0
    state, work = upload(host)
    flags, code = C.含检查的态矢归一化_内核(state, work)
    assert code == Code.not_normalisable and flags.dtype == np.uint8
    np.testing.assert_array_equal(flags, [0, 1, 0])
    got = download(state, work)
    np.testing.assert_allclose(got, normalise_reference(host), rtol=0, atol=tolerance(dtype))
    assert np.all(got[1] == 0)
    np.testing.assert_allclose(np.linalg.norm(got[[0, 2]].astype(c128), axis=1), 1, atol=tolerance(dtype))
    assert C.归一化方法_内核(state, work) == Code.not_normalisable     # the zero row stays unnormalisable


@pytest.mark.parametrize("n", [4, 16])
@pytest.mark.parametrize("index, rows", VIEWS)
def test_normalise_view_leaves_other_rows_alone(rng, n, index, rows):
    host = random_state(rng, n, 5, normalised=False)
    state, work = upload(host)
    assert C.归一化方法_内核(view_of(state, index), work) == 0
    expected = host.copy()
    expected[rows] = normalise_reference(host[rows])
    np.testing.assert_allclose(download(state, work), expected, rtol=0, atol=1e-12)
    untouched = [r for r in range(5) if r not in rows]
    np.testing.assert_array_equal(download(state, work)[untouched], host[untouched])


def squares_summing_to(target):
    """(x, y) with fl(fl(x * x) + fl(y * y)) == target exactly (no double squares to 1e-14 by itself)."""
    x = 1e-7
    y = np.sqrt(target - x * x)
    for _ in range(10000):
        total = x * x + y * y
        if total == target:
            return x, y
        y = np.nextafter(y, 1 if total < target else 0)
    raise AssertionError("no pair found")


def test_normalise_threshold_is_strict():
    host = np.zeros((2, 8), c128)
    host[0, 3], host[0, 5] = squares_summing_to(1e-14)
    x, y = squares_summing_to(np.nextafter(1e-14, 1))
    host[1, 2], host[1, 6] = x, 1j * y
    state, work = upload(host)
    flags, code = C.含检查的态矢归一化_内核(state, work)
    assert code == Code.not_normalisable and list(flags) == [1, 0]
    got = download(state, work)
    assert np.all(got[0] == 0)
    np.testing.assert_allclose(got[1], host[1] / np.sqrt(np.nextafter(1e-14, 1)), rtol=1e-15)


def test_normalise_one_vector():
    state, work = upload(np.zeros(4, c64))
    assert C.含检查的态矢归一化_内核(state, work) == (1, Code.not_normalisable)
    state, work = upload(np.array([3, 4j], c128))
    assert C.含检查的态矢归一化_内核(state, work) == (None, 0)
    # scaled by the reciprocal of the norm, not divided by it
    np.testing.assert_array_equal(download(state, work), np.array([3, 4j]) * (1 / np.sqrt(25.0)))


def test_normalise_keeps_a_normalised_single_precision_state(rng):
    host = random_state(rng, 10, 2, c64)
    state, work = upload(host)
    assert C.归一化方法_内核(state, work) == 0
    np.testing.assert_allclose(download(state, work), host, rtol=0, atol=1e-7)


@pytest.mark.parametrize("n", [3, 16])
@pytest.mark.parametrize("bad", [np.inf, np.nan])
def test_normalise_clears_a_non_finite_row(rng, n, bad):
    """A flagged row holds only zeros, even when it held an infinity or a NaN."""
    host = random_state(rng, n, 2)
    host[0, 1] = bad
    state, work = upload(host)
    flags, code = C.含检查的态矢归一化_内核(state, work)
    assert code == Code.not_normalisable and list(flags) == [1, 0]
    got = download(state, work)
    assert np.all(got[0] == 0)
    np.testing.assert_allclose(got[1], host[1], atol=1e-12)


def test_normalise_codes(rng):
    state, work = upload(random_state(rng, 3, 4))
    empty = view_of(state, slice(0, 0))
    assert C.归一化方法_内核(empty, work) == 0
    assert C.含检查的态矢归一化_内核(empty, work) == (None, 0)
    assert C.归一化方法_内核(state, work_for(3, 2)) == Code.unsuitable_arrays
    assert C.含检查的态矢归一化_内核(state, work_for(2, 4)) == (None, Code.unsuitable_arrays)
    assert C.归一化方法_内核(work, work) == Code.unsuitable_arrays


# ---- reverse and reorder ---------------------------------------------------------------------------

def permuted_reference(host, order, default_order):
    lead = host.ndim - 1
    t = as_qubit_tensor(host, default_order)
    return from_qubit_tensor(t.transpose(tuple(range(lead)) + tuple(lead + q for q in order)), lead, default_order)


@pytest.mark.parametrize("n", [1, 2, 5, 13, 16])
@pytest.mark.parametrize("default_order", [True, False])
def test_reverse_against_transpose(rng, n, default_order):
    host = random_state(rng, n, 2, c64)
    state, work = upload(host, default_order=default_order)
    assert C.颠倒方法_内核(state, work) == 0
    np.testing.assert_array_equal(download(state, work), permuted_reference(host, range(n - 1, -1, -1), True))


def test_reverse_two_qubits_and_views(rng):
    state, work = upload(np.array([0, 1, 2, 3], c128))
    assert C.颠倒方法_内核(state, work) == 0
    np.testing.assert_array_equal(download(state, work), [0, 2, 1, 3])
    host = random_state(rng, 14, 5)
    state, work = upload(host)
    expected = host.copy()
    for index, rows in VIEWS:
        assert C.颠倒方法_内核(view_of(state, index), work) == 0
        expected[rows] = permuted_reference(expected[rows], range(13, -1, -1), True)
    np.testing.assert_array_equal(download(state, work), expected)


@pytest.mark.parametrize("n", [2, 3, 6, 11, 13, 14, 17])
@pytest.mark.parametrize("default_order", [True, False])
@pytest.mark.parametrize("dtype", [c64, c128])
def test_permutation_against_transpose(rng, n, default_order, dtype):
    host = random_state(rng, n, 3, dtype)
    state, work = upload(host, default_order=default_order)
    expected = host
    for _ in range(6):
        order = [int(q) for q in rng.permutation(n)]
        assert C.重排方法_内核(state, work, order) == 0, order
        expected = permuted_reference(expected, order, default_order)
        np.testing.assert_array_equal(download(state, work), expected, err_msg=str(order))


@pytest.mark.parametrize("order", [
    [1, 2, 0], [2, 0, 1], [1, 0, 2], [0, 2, 1], [2, 1, 0], [0, 1, 2],
    list(range(1, 12)) + [0], [11] + list(range(11)),                  # one long cycle, both ways
    [1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10],
    list(range(1, 16)) + [0],                                          # wider than one tile of elements
    [1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14],           # every bit paired
    [15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0],           # low bits paired with high ones
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13],               # one pair among unpaired bits
])
@pytest.mark.parametrize("default_order", [True, False])
def test_permutation_cycles(rng, order, default_order):
    n = len(order)
    host = random_state(rng, n)
    state, work = upload(host, default_order=default_order)
    assert C.重排方法_内核(state, work, np.array(order, np.int8)) == 0
    np.testing.assert_array_equal(download(state, work), permuted_reference(host, order, default_order))


def test_permutation_moves_bits_as_described():
    """n = 3, other bit order, [1, 2, 0]: new bit 0 = old bit 1, new bit 1 = old bit 2, new bit 2 = old bit 0."""
    state, work = upload(np.arange(8).astype(c128), default_order=False)
    assert C.重排方法_内核(state, work, (1, 2, 0)) == 0
    new = download(state, work).real.astype(int)
    for x in range(8):
        old = new[x]
        assert (x & 1, (x >> 1) & 1, (x >> 2) & 1) == ((old >> 1) & 1, (old >> 2) & 1, old & 1)


@pytest.mark.parametrize("n", [5, 14])
@pytest.mark.parametrize("index, rows", VIEWS)
def test_permutation_of_views(rng, n, index, rows):
    host = random_state(rng, n, 5)
    state, work = upload(host)
    order = [int(q) for q in rng.permutation(n)]
    assert C.重排方法_内核(view_of(state, index), work, range(0, n)) == 0
    assert C.重排方法_内核(view_of(state, index), work, order) == 0
    expected = host.copy()
    expected[rows] = permuted_reference(host[rows], order, True)
    np.testing.assert_array_equal(download(state, work), expected)


def test_reorder_and_reverse_codes(rng):
    host = random_state(rng, 3, 2)
    state, work = upload(host)
    empty = view_of(state, [])
    cases = [
        ([0, 1], Code.length_mismatch), ([0, 1, 2, 0], Code.length_mismatch), ([], Code.length_mismatch),
        (0, Code.length_mismatch), ([0, 0, 1], Code.repeated_entry),
        ([0, 1, 3], Code.bad_value), ([0, 1, -1], Code.bad_value), (None, Code.bad_value),
        ([0, 1, 2.0], Code.bad_value),
        (np.array([True, True, True]), Code.bad_array),                # masks are not permutations
        (np.array([[0, 1, 2]]), Code.bad_array),
    ]
    for order, code in cases:
        assert C.重排方法_内核(state, work, order) == code, order
        assert C.重排方法_内核(empty, work, order) == code, order   # input checks come before the row check
    np.testing.assert_array_equal(download(state, work), host)
    assert C.重排方法_内核(empty, work, [2, 1, 0]) == 0
    assert C.颠倒方法_内核(empty, work) == 0
    assert C.重排方法_内核(state, work_for(3, 1), [0, 1, 2]) == Code.unsuitable_arrays
    assert C.颠倒方法_内核(state, work_for(3, 1)) == Code.unsuitable_arrays
    one, w1 = upload(np.array([0.6, 0.8], c128))
    assert C.重排方法_内核(one, w1, 0) == 0                  # a single position is a list of one
