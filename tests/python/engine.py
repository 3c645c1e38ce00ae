"""Shared helpers for driving the engine from the tests: states in and out, NumPy references."""
import numpy as np

import C_cuda as C


def work_for(n, rows=1, dtype=np.complex128, extra=0):
    work, code = C.分配缓存_内核(n, rows, dtype, extra)
    assert code == 0, code
    return work


def upload(host, default_order=True, dtype=None, one_dimensional=None, extra=0):
    """Imports a host array (1-D: one vector, 2-D: a batch) and returns (state, work)."""
    host = np.asarray(host)
    dtype = dtype or host.dtype.type
    rows = 1 if host.ndim == 1 else host.shape[0]
    n = int(np.log2(host.shape[-1]))
    if one_dimensional is None:
        one_dimensional = host.ndim == 1
    work = work_for(n, rows, dtype, extra)
    state, code = C.导入初始量子态_内核(n, rows, dtype, one_dimensional, default_order, work, host)
    assert code == 0, code
    return state, work


def download(state, work):
    out, code = C.取态矢_内核(state, work)
    assert code == 0, code
    return out


def random_state(rng, n, rows=None, dtype=np.complex128, normalised=True):
    shape = (1 << n,) if rows is None else (rows, 1 << n)
    a = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
    if normalised:
        a /= np.linalg.norm(a, axis=-1, keepdims=True)
    return a.astype(dtype)


def tolerance(dtype):
    return 2e-6 if np.dtype(dtype) == np.complex64 else 1e-12


def qubit_bit(q, n, default_order):
    """Amplitude-index bit owned by qubit q."""
    return n - 1 - q if default_order else q
