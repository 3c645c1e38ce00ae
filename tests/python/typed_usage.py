"""A small typed program against the engine's stubs: mypy must accept it as it is (tests/python/test_stubs.py)."""
import numpy as np

import C_cuda as C


def bell_probabilities(n: int) -> list[float]:
    work, code = C.分配缓存_内核(np.int64(n), 1, np.complex128, 0)
    state, code2 = C.创建初始量子态_内核(n, 1, np.complex128, True, True)
    if work is None or state is None:
        raise RuntimeError(f"no state: {C.错码(code or code2)}")
    gates = [(C.h_, (0,)), (C.cx_, (0, 1, None))]
    done, failed = C.量子线路_内核(state, work, gates)
    applied: int = C.量子门_内核(C.rz_, state, work, (1, 0.25))
    # NumPy scalars and arrays where the engine takes them: qubits, angles, bit values, sizes.
    applied |= C.量子门_内核(C.crx_, state, work, ([0], np.array([1]), np.array([0.0]), None))
    applied |= C.量子门_内核(C.cp_, state, work, (0, 1, np.float32(0.1), "11"))
    applied |= C.量子门_内核(C.c_z_, state, work, (range(2), np.uint8(1)))
    probabilities, code3 = C.取测量概率_内核(state, work, [0, 1])
    _, code4 = C.重复测量_内核(state, work, np.int64(10), None, "计数", np.bool_(False))
    if probabilities is None or failed or applied or code3 or code4 or C.输入错误(code3):
        raise RuntimeError(repr(state))
    bytes_used: int = state.显存字节
    version: str = C.__version__ + C.__backend__
    assert done == len(gates) and bytes_used > 0 and version
    return [float(p) for p in probabilities]
