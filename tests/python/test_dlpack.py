"""Zero-copy exchange: a state with rows at a fixed stride shares its amplitudes with NumPy through DLPack."""
import gc

import numpy as np
import pytest

import C_cuda as C
from engine import download, random_state, upload, work_for


@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
@pytest.mark.parametrize("rows", [None, 3])
def test_round_trip_shares_memory(rng, dtype, rows):
    host = random_state(rng, 4, rows, dtype)
    state, work = upload(host)
    tensor = np.from_dlpack(state)
    assert tensor.dtype == dtype and tensor.shape == host.shape
    np.testing.assert_array_equal(tensor, host)
    # Writes are seen both ways: NumPy into the state, a gate into the NumPy view.
    tensor[..., 5] = 0.25 - 0.5j
    np.testing.assert_array_equal(download(state, work)[..., 5], np.asarray(0.25 - 0.5j, dtype))
    assert C.量子门_内核(C.x_, state, work, (3,)) == 0  # qubit 3 is the lowest index bit
    np.testing.assert_array_equal(tensor, download(state, work))
    assert np.from_dlpack(state).__array_interface__["data"][0] == tensor.__array_interface__["data"][0]


def test_index_is_the_amplitude_index_as_stored():
    """The default order puts qubit 0 in the highest index bit, the other order in the lowest."""
    for default_order, index in [(True, 0b100), (False, 0b001)]:
        state, _ = C.创建初始量子态_内核(3, 1, np.complex128, True, default_order)
        assert C.量子门_内核(C.x_, state, work_for(3), (0,)) == 0
        assert np.flatnonzero(np.from_dlpack(state)).tolist() == [index]


def test_tensor_outlives_the_state(rng):
    host = random_state(rng, 5, 4)
    state, work = upload(host)
    view, code, _ = C.getitem方法_内核(state, slice(1, 3))
    assert code == 0
    tensor = np.from_dlpack(view)
    del state, view, work
    gc.collect()
    filler = [upload(random_state(rng, 5, 4)) for _ in range(4)]  # would reuse freed memory
    np.testing.assert_array_equal(tensor, host[1:3])
    assert filler


@pytest.mark.parametrize("index", [slice(None, None, 2), slice(None, None, -1), slice(5, 0, -3), 4,
                                   range(1, 6, 2), slice(2, 2)])
def test_strided_views(rng, index):
    host = random_state(rng, 3, 6)
    state, work = upload(host)
    view, code, _ = C.getitem方法_内核(state, index)
    assert code == 0
    tensor = np.from_dlpack(view)
    expected = host[index] if not isinstance(index, range) else host[list(index)]
    np.testing.assert_array_equal(tensor, expected)
    if tensor.size:
        tensor[...] = 0  # through the view's strides into the batch only
        remaining = host.copy()
        remaining[index if not isinstance(index, range) else list(index)] = 0
        np.testing.assert_array_equal(download(state, work), remaining)


def test_refusals(rng):
    state, work = upload(random_state(rng, 3, 4))
    table_view, code, _ = C.getitem方法_内核(state, [2, 0, 3])
    assert code == 0 and not table_view.是规则的
    for array in (table_view, work):
        with pytest.raises(BufferError):
            np.from_dlpack(array)
        assert array.__dlpack_device__() == (1, 0)
    with pytest.raises(BufferError):
        work.__dlpack__(copy=True)
    with pytest.raises(BufferError):
        state.__dlpack__(dl_device=(2, 0))
    with pytest.raises(TypeError):
        state.__dlpack__(0)
    with pytest.raises(TypeError):
        state.__dlpack__(colour=1)


class Capsule:
    """The capsule of array.__dlpack__(**keywords), for numpy.from_dlpack: as a caller other than NumPy asks."""

    def __init__(self, array, **keywords):
        self.capsule = array.__dlpack__(**keywords)

    def __dlpack__(self, **_):
        return self.capsule

    def __dlpack_device__(self):
        return (1, 0)


@pytest.mark.parametrize("copy, copied", [(True, True), (np.True_, True), (np.array(True), True),
                                          (False, False), (np.False_, False), (None, False)])
def test_copy_keyword_is_read_as_every_flag(rng, copy, copied):
    host = random_state(rng, 3)
    state, _ = upload(host)
    memory = np.from_dlpack(state).ctypes.data
    got = np.from_dlpack(Capsule(state, copy=copy))
    np.testing.assert_array_equal(got, host)
    assert (got.ctypes.data != memory) == copied


def test_keywords_as_numpy_passes_them(rng):
    state, _ = upload(random_state(rng, 3))
    assert state.__dlpack_device__() == (1, 0)
    for kwargs in [{}, {"stream": None}, {"max_version": (1, 0)}, {"max_version": None, "copy": False},
                   {"dl_device": (1, 0), "copy": None, "stream": None, "max_version": (1, 3)}]:
        capsule = state.__dlpack__(**kwargs)
        assert type(capsule).__name__ == "PyCapsule"
    assert np.from_dlpack(state, copy=False).shape == (8,)
    copied = np.from_dlpack(state, device="cpu")
    assert copied.shape == (8,)


@pytest.mark.parametrize("index", [[2, 0, 3], slice(None, None, -2), 1, slice(0, 0)])
def test_copy_on_request(rng, index):
    """copy=True hands over a host copy, which a row-table view may give too; the state is not shared."""
    host = random_state(rng, 3, 4)
    state, work = upload(host)
    view, code, _ = C.getitem方法_内核(state, index)
    assert code == 0
    copied = np.from_dlpack(view, copy=True)
    np.testing.assert_array_equal(copied, host[index])
    if copied.size:
        copied[...] = 7
        np.testing.assert_array_equal(download(state, work), host)
    assert np.from_dlpack(view, copy=True, device="cpu").shape == copied.shape


@pytest.mark.parametrize("framework", ["torch", "jax"])
def test_other_consumers_share_regular_views_and_refuse_row_tables(rng, framework):
    lib = pytest.importorskip(framework)
    from_dlpack = lib.from_dlpack if framework == "torch" else pytest.importorskip("jax.dlpack").from_dlpack
    host = rng.standard_normal((4, 8)) + 1j * rng.standard_normal((4, 8))
    work, _ = C.分配缓存_内核(3, 4, np.complex128, 0)
    state, code = C.导入初始量子态_内核(3, 4, np.complex128, False, True, work, host)
    assert code == 0
    view, _, _ = C.getitem方法_内核(state, slice(None, None, 2))
    assert np.array_equal(np.asarray(from_dlpack(view)), host[::2])
    table, _, _ = C.getitem方法_内核(state, [3, 0])
    with pytest.raises(BufferError):
        from_dlpack(table)
