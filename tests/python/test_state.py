"""Work buffers, state creation and import, readback, copies and row-selection views."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code
from engine import download, random_state, upload, work_for

c64, c128 = np.complex64, np.complex128


# ---- work buffers and creation -------------------------------------------------------------------

@pytest.mark.parametrize("args, code", [
    ((3, 1, c128, 0), 0),
    ((0, 1, c128, 0), Code.unsuitable_arrays),
    ((63, 1, c128, 0), Code.unsuitable_arrays),
    ((3, 0, c128, 0), Code.unsuitable_arrays),
    ((3, 1, np.float64, 0), Code.unsuitable_arrays),
    ((3, 1, c128, -1), Code.unsuitable_arrays),
    ((3, 2 ** 32 + 1, c128, 0), Code.allocation_refused),
    ((62, 2 ** 32, c128, 0), Code.allocation_refused),  # word count overflows
    ((40, 1, c128, 0), 2),                 # more than the machine can give: out of memory
])
def test_allocate_work_buffer_codes(args, code):
    work, got = C.分配缓存_内核(*args)
    assert got == code
    assert (work is None) == (code != 0)


def test_work_buffer_sizes():
    assert C.分配缓存_内核(3, 2, c64, 0)[0].显存字节 == 8 * 8 + 4 * 2
    assert C.分配缓存_内核(20, 1, c128, 0)[0].显存字节 == 262144 * 8 + 4
    assert C.分配缓存_内核(3, 1, c64, 1000)[0].显存字节 == 1000 * 8 + 4


@pytest.mark.parametrize("dtype", [c64, c128])
def test_create_initial_state_is_all_zero_basis_state(dtype):
    state, code = C.创建初始量子态_内核(3, 2, dtype, False, True)
    assert code == 0 and not state.一维态矢 and state.是规则的 and state.默认位序
    out = download(state, work_for(3, 2, dtype))
    assert out.dtype == dtype and out.shape == (2, 8)
    expected = np.zeros((2, 8), dtype)
    expected[:, 0] = 1
    np.testing.assert_array_equal(out, expected)
    one, _ = C.创建初始量子态_内核(4, 1, dtype, True, False)
    assert one.一维态矢 and not one.默认位序
    assert download(one, work_for(4, 1, dtype)).shape == (16,)


@pytest.mark.parametrize("args, code", [
    ((0, 1, c64, True, True), Code.unsuitable_arrays),
    ((63, 1, c64, True, True), Code.unsuitable_arrays),
    ((3, 0, c64, False, True), Code.unsuitable_arrays),
    ((3, 1, complex, False, True), Code.unsuitable_arrays),
    ((3, 2 ** 32 + 1, c128, False, True), Code.allocation_refused),
    ((61, 1, c64, True, True), Code.allocation_refused),  # 2^61 elements of 8 bytes overflow the byte count
    ((3, 2, c64, True, True), Code.unsuitable_arrays),         # a one-dimensional state holds exactly one vector
    ((34, 1, c128, True, True), 2),           # 256 GiB: out of memory, and the process goes on
])
def test_create_codes(args, code):
    state, got = C.创建初始量子态_内核(*args)
    assert (state, got) == (None, code)


def test_large_state_fills_every_row():
    state, code = C.创建初始量子态_内核(18, 3, c64, False, True)
    assert code == 0
    out = download(state, work_for(18, 3, c64))
    assert np.count_nonzero(out) == 3 and np.all(out[:, 0] == 1)


# ---- import ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("n, rows", [(1, 1), (3, 2), (6, 3), (12, 1), (10, 5)])
@pytest.mark.parametrize("host_dtype, state_dtype", [(c64, c64), (c128, c128), (c128, c64), (c64, c128)])
def test_import_converts_precision_exactly(rng, n, rows, host_dtype, state_dtype):
    """With the minimum work buffer the conversions stage inside the state itself."""
    host = random_state(rng, n, rows, host_dtype)
    if rows == 1 and n % 2:
        host = host[0]
    state, _ = upload(host, dtype=state_dtype)
    out = download(state, work_for(n, rows, state_dtype))
    np.testing.assert_array_equal(out.reshape(host.shape), host.astype(state_dtype))


@pytest.mark.parametrize("extra", [0, 3, 5000])
@pytest.mark.parametrize("host_dtype, state_dtype", [(c128, c64), (c64, c128), (c128, c128)])
def test_import_column_slice_uses_row_stride(rng, extra, host_dtype, state_dtype):
    wide = random_state(rng, 7, 4, host_dtype)
    host = wide[:, :64]                       # row stride 128 elements, 64 columns
    state, _ = upload(host, dtype=state_dtype, extra=extra)
    np.testing.assert_array_equal(download(state, work_for(6, 4, state_dtype)), host.astype(state_dtype))


@pytest.mark.parametrize("host_dtype, state_dtype", [(c128, c128), (c64, c128), (c128, c64)])
def test_import_rows_farther_apart_than_a_pitched_copy_reaches(host_dtype, state_dtype):
    """Host rows just over 2 GiB apart: beyond the pitch the device accepts, so they go one by one."""
    stride = 2 ** 31 // np.dtype(host_dtype).itemsize + 64
    host = np.zeros((3, stride), host_dtype)[:, :1 << 12]    # 6 GiB of untouched virtual memory
    host[0, 1], host[1, 0], host[2, -1], host[2, 0] = 1, 2j, 3 - 1j, -0.5
    state, work = upload(host, dtype=state_dtype)
    np.testing.assert_array_equal(download(state, work), host.astype(state_dtype))


@pytest.mark.parametrize("host_dtype, state_dtype", [(c128, c128), (c64, c128), (c128, c64)])
def test_import_negative_row_stride_keeps_logical_order(rng, host_dtype, state_dtype):
    base = random_state(rng, 5, 6, host_dtype)
    for host in (base[::-1], base[::-2, :16]):
        state, work = upload(host, dtype=state_dtype)
        np.testing.assert_array_equal(download(state, work), host.astype(state_dtype))
        copy, code = C.复制量子态_内核(state, work)
        assert code == 0
        np.testing.assert_array_equal(download(copy, work), host.astype(state_dtype))


def test_import_read_only_array(rng):
    host = random_state(rng, 4, 2)
    host.setflags(write=False)
    state, work = upload(host)
    np.testing.assert_array_equal(download(state, work), host)


def test_import_codes(rng):
    w2 = work_for(3, 2, c128)
    w1 = work_for(3, 1, c128)
    good = random_state(rng, 3, 2)
    cases = [
        ((3, 2, c128, False, True, w1, good), Code.unsuitable_arrays),  # buffer made for another row count
        ((3, 2, c128, False, True, w2, good[0]), Code.unsuitable_arrays),                 # 1-D array for two rows
        ((3, 1, c128, False, True, w1, good[0, :4]), Code.unsuitable_arrays),             # wrong extent
        ((3, 1, c128, False, True, w1, good[0, ::2].repeat(2)[:8][::-1].copy()[::1]), 0),
        ((3, 1, c128, False, True, w1, np.zeros(16, c128)[::2]), Code.bad_array),  # element stride 2
        ((3, 2, c128, False, True, w2, np.zeros((2, 16), c128)[:, ::2]), Code.bad_array),
        ((3, 2, c128, False, True, w2, np.zeros((2, 8))), Code.unsuitable_arrays),        # not complex
        ((3, 2, c128, False, True, w2, np.zeros((2, 2, 2), c128)), Code.unsuitable_arrays),
        ((3, 2, c128, False, True, w2, np.broadcast_to(good[0], (2, 8))), Code.internal),  # row stride 0
        ((3, 1, c128, False, True, w2, good[0]), Code.unsuitable_arrays),
        ((0, 1, c128, True, True, w1, good[0]), Code.unsuitable_arrays),
        ((3, 1, c128, True, True, C.创建初始量子态_内核(3, 1, c128, True, True)[0], good[0]), Code.unsuitable_arrays),
    ]
    for args, code in cases:
        state, got = C.导入初始量子态_内核(*args)
        assert got == code, (args[-1].shape, args[-1].strides, got)
        assert (state is None) == (code != 0)


def test_import_misaligned_data():
    raw = np.zeros(8 * 16 + 1, np.uint8)
    host = raw[1:].view(c128)                 # address not divisible by 8
    assert host.ctypes.data % 8 != 0
    state, code = C.导入初始量子态_内核(3, 1, c128, True, True, work_for(3, 1, c128), host)
    assert (state, code) == (None, Code.bad_array)


def test_import_type_error_for_non_array():
    with pytest.raises(TypeError):
        C.导入初始量子态_内核(3, 1, c128, True, True, work_for(3), [1, 0, 0, 0, 0, 0, 0, 0])


@pytest.mark.parametrize("obj, expected", [
    (np.zeros((4, 8), c128), (2, [4, 8], c128, 0)),
    (np.zeros(8, c64), (1, [8], c64, 0)),
    (np.zeros((2, 3, 4)), (3, [2, 3, 4], None, 0)),
    (np.float64(3.0), (0, [], None, 0)),
    ([1, 2, 3], (None, None, None, Code.bad_value)),
    (None, (None, None, None, Code.bad_value)),
])
def test_array_parameters(obj, expected):
    assert C.数组参数(obj) == expected


# ---- readback, copies, views ---------------------------------------------------------------------

@pytest.fixture
def batch(rng):
    host = random_state(rng, 3, 6)
    state, work = upload(host)
    return host, state, work


def test_readback_and_copy_of_empty_view(batch):
    _, state, work = batch
    view, code, rows = C.getitem方法_内核(state, np.zeros(6, bool))
    assert code == 0 and rows == 0
    assert C.取态矢_内核(view, work) == (None, Code.bad_value)
    assert C.复制量子态_内核(view, work) == (None, Code.bad_value)


def test_readback_and_copy_need_a_fitting_buffer(batch):
    _, state, _ = batch
    small = work_for(3, 2)
    assert C.取态矢_内核(state, small) == (None, Code.unsuitable_arrays)
    assert C.复制量子态_内核(state, small) == (None, Code.unsuitable_arrays)
    assert C.取态矢_内核(small, small) == (None, Code.unsuitable_arrays)


# Each index with the logical rows of a 6-row batch it selects (None: the code).
INDEX_CASES = [
    (2, [2]), (-1, [5]), (np.uint8(4), [4]), (np.int64(-6), [0]),
    (slice(None), [0, 1, 2, 3, 4, 5]), (slice(None, None, -1), [5, 4, 3, 2, 1, 0]),
    (slice(1, None, 2), [1, 3, 5]), (slice(-2, -8, -3), [4, 1]), (slice(7, 9), []),
    (range(1, 4), [1, 2, 3]), (range(-2, 0), [4, 5]), (range(-1, 2), [5, 0, 1]),
    (range(2, -3, -2), [2, 0, 4]), (range(0), []),
    ([0, 2], [0, 2]), ([2, 0], [2, 0]), ((4,), [4]), ([0, 1, 3], [0, 1, 3]), ([-1, 0, 2, 1], [5, 0, 2, 1]),
    ([], []), (np.array([3, 1, 4]), [3, 1, 4]), (np.array([1, 4], np.uint16), [1, 4]),
    (np.array([True, False, True, True, False, True]), [0, 2, 3, 5]),
    (np.array([False, True, False, False, True, False]), [1, 4]),
    (np.array(3, np.int32), [3]), (np.array([], np.int64), []),
    # steps and starts far beyond the rows, as Python takes them
    (slice(None, None, 2 ** 62), [0]), (slice(None, None, -2 ** 62), [5]), (slice(2 ** 62, None, -2 ** 62), [5]),
    (slice(-2 ** 62, None, 2 ** 63), [0]), (range(0, 1, 2 ** 62), [0]), (range(-1, -2, -2 ** 62), [5]),
]


@pytest.mark.parametrize("index, rows", INDEX_CASES)
def test_getitem_selects_rows(batch, index, rows):
    host, state, work = batch
    view, code, count = C.getitem方法_内核(state, index)
    assert code == 0 and count == len(rows)
    scalar = isinstance(index, (int, np.integer)) or (isinstance(index, np.ndarray) and index.ndim == 0)
    assert view.一维态矢 == scalar
    same_sign_range = isinstance(index, range) and len(index) > 0 and (index[0] < 0) == (index[-1] < 0)
    assert view.是规则的 == (len(rows) < 3 or isinstance(index, slice) or same_sign_range)
    if rows:
        out = download(view, work)
        np.testing.assert_array_equal(out.reshape(len(rows), 8), host[rows])
        copy, code = C.复制量子态_内核(view, work)
        assert code == 0 and copy.是规则的 and copy.一维态矢 == view.一维态矢
        np.testing.assert_array_equal(download(copy, work).reshape(len(rows), 8), host[rows])


@pytest.mark.parametrize("index, code", [
    (6, Code.bad_value), (-7, Code.bad_value), (2 ** 70, Code.bad_value), (True, Code.bad_value), (1.0, Code.bad_value),
    (None, Code.bad_value), ("0", Code.bad_value),
    (range(0, 7), Code.bad_value), (range(-7, 0), Code.bad_value), (range(0, 2 ** 40, 2 ** 34), Code.bad_value),
    (range(2 ** 62, 2 ** 63), Code.bad_value),
    ([0, 6], Code.bad_value), ([0, 1.0], Code.bad_value), ([True], Code.bad_value), ([1, 1], Code.repeated_entry),
    ([0, 2, 0], Code.repeated_entry), ([1, -5], Code.repeated_entry),
    (np.array([[0, 1]]), Code.bad_array), (np.array([0.0, 1.0]), Code.bad_array),
    (np.array([True] * 5), Code.bad_array),
    (np.array([0, 6]), Code.bad_value), (np.array([-7]), Code.bad_value), (np.array([2, 2]), Code.repeated_entry),
    (np.array([1, 0, 1]), Code.repeated_entry),
    (np.array(6), Code.bad_array), (np.array(1.5), Code.bad_array), (np.array(2 ** 63, np.uint64), Code.bad_array),
    (range(4, -3, -3), Code.repeated_entry),          # 4, 1, -2 -> rows 4, 1, 4: a repeated row
    (range(-1, 6, 6), Code.repeated_entry),           # -1, 5 -> row 5 twice
])
def test_getitem_codes(batch, index, code):
    _, state, _ = batch
    assert C.getitem方法_内核(state, index) == (None, code, 0)


def test_getitem_kinds(batch, rng):
    _, state, work = batch
    one, _, _ = C.getitem方法_内核(state, 1)
    assert C.getitem方法_内核(one, 0) == (None, Code.bad_value, 0)
    assert C.getitem方法_内核(work, 0) == (None, Code.unsuitable_arrays, 0)


def test_readback_of_rows_farther_apart_than_a_pitched_copy_reaches():
    """Rows 0 and 2048 of 2049 rows of 1 MiB: 2 GiB apart, beyond the pitch the device accepts."""
    host = np.zeros((2049, 1 << 16), c128)                   # untouched but for the marked rows
    for row, column in [(0, 5), (1024, 3), (2048, 7), (2048, 65535)]:
        host[row, column] = complex(1 + row, -column)
    state, work = upload(host)
    for index in ([0, 2048], slice(None, None, 2048)):
        view, code, rows = C.getitem方法_内核(state, index)
        assert (code, rows) == (0, 2)
        np.testing.assert_array_equal(download(view, work), host[index])


def test_views_of_views_compose(batch):
    host, state, work = batch
    reversed_view, _, _ = C.getitem方法_内核(state, slice(None, None, -1))
    inner, code, rows = C.getitem方法_内核(reversed_view, slice(1, 3))
    assert (code, rows) == (0, 2)
    np.testing.assert_array_equal(download(inner, work), host[[4, 3]])
    table, _, _ = C.getitem方法_内核(state, [5, 0, 3, 1])
    assert not table.是规则的
    for index, rows in [(slice(None, None, -1), [1, 3, 0, 5]), (slice(1, 3), [0, 3]), ([3, 0, 2], [1, 5, 3]),
                        (2, [3]), (range(-1, 2), [1, 5, 0]), (np.array([True, False, False, True]), [5, 1])]:
        view, code, count = C.getitem方法_内核(table, index)
        assert code == 0 and count == len(rows)
        np.testing.assert_array_equal(download(view, work).reshape(count, 8), host[rows])


def test_view_outlives_source_and_shares_memory(rng):
    host = random_state(rng, 2, 4)
    state, work = upload(host)
    view, _, _ = C.getitem方法_内核(state, [3, 1, 2])
    row, _, _ = C.getitem方法_内核(state, 2)
    assert row.显存字节 == 4 * 16 and state.显存字节 == 4 * 4 * 16
    del state
    np.testing.assert_array_equal(download(view, work), host[[3, 1, 2]])
    np.testing.assert_array_equal(download(row, work), host[2])


def test_bit_order_flag_is_per_view(batch):
    _, state, work = batch
    view, _, _ = C.getitem方法_内核(state, slice(0, 2))
    assert C.设置位序_内核(view, False) == 0
    assert not view.默认位序 and state.默认位序
    copy, _ = C.复制量子态_内核(view, work)
    assert not copy.默认位序
    assert C.设置位序_内核(work, False) == Code.unsuitable_arrays and work.默认位序
