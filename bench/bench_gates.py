"""Time per gate against the memory-bandwidth limit of the machine, and the per-call cost of 量子门_内核.

The limit of a gate is the bytes it must read and write (every amplitude it changes, read once and
written once) divided by the copy bandwidth of the machine: the best of a large NumPy copy split over
1, 2, 4, 8 and all cores (NumPy releases the interpreter lock while it copies). Target qubits sit in the
middle of the index, so that the touched amplitudes fill whole cache lines.

    python bench/bench_gates.py                       # 16 to 26 qubits, both precisions
    python bench/bench_gates.py --qubits 20 24 --dtypes c128

On a machine shared with other busy processes, OMP_NUM_THREADS below the number of idle cores keeps
parallel launches from waiting for descheduled workers.
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import copy_bandwidth  # noqa: E402

DTYPES = {"c64": np.complex64, "c128": np.complex128}


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def per_call(f, min_seconds=0.25, batches=5):
    """Best time per call of f over a few batches sized to take about min_seconds in all."""
    f()
    calls = 1
    while timed(lambda: [f() for _ in range(calls)]) < min_seconds / batches:
        calls *= 2
    return min(timed(lambda: [f() for _ in range(calls)]) for _ in range(batches)) / calls


def gate_set(n):
    """(label, gate, parameters, fraction of the amplitudes the gate changes)."""
    q = n // 2
    u2 = np.linalg.qr(np.random.default_rng(1).standard_normal((4, 4)) + 0j)[0]
    u3 = np.linalg.qr(np.random.default_rng(2).standard_normal((8, 8)) + 0j)[0]
    return [
        ("h", C.h_, (q,), 1),
        ("rx", C.rx_, (q, 0.3), 1),
        ("rz", C.rz_, (q, 0.3), 1),
        ("cx", C.cx_, (q, q + 1, None), 1 / 2),
        ("cz", C.cz_, (q, q + 1, None), 1 / 4),
        ("rzz", C.rzz_, (q, q + 1, 0.3), 1),
        ("swap", C.swap_, (q, q + 1), 1 / 2),
        ("ccx", C.ccx_, (q - 1, q, q + 1, None), 1 / 4),
        ("c_x_ 4q", C.c_x_, ([q - 2, q - 1, q, q + 1], None), 1 / 8),
        ("任意U_ 2q", C.任意U_, ([q, q + 1], u2), 1),
        ("任意U_ 3q", C.任意U_, ([q - 1, q, q + 1], u3), 1),
    ]


def make_state(n, dtype):
    work, code = C.分配缓存_内核(n, 1, dtype, 0)
    assert code == 0, code
    state, code = C.创建初始量子态_内核(n, 1, dtype, True, True)
    assert code == 0, code
    for q in range(n):
        assert C.量子门_内核(C.h_, state, work, (q,)) == 0
    return state, work


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qubits", type=int, nargs="+", default=[16, 18, 20, 22, 24, 26])
    parser.add_argument("--dtypes", nargs="+", choices=list(DTYPES), default=list(DTYPES))
    args = parser.parse_args()

    cores = os.cpu_count()
    measured = {t: copy_bandwidth(1 << 29, t) for t in sorted({1, 2, 4, 8, cores}) if t <= cores}
    best = max(measured, key=measured.get)
    bandwidth = measured[best]
    print("copy bandwidth: " + ", ".join(f"{b / 1e9:.1f} GB/s on {t}" for t, b in measured.items())
          + f" threads; the limit uses the best, {bandwidth / 1e9:.1f} GB/s")
    print()
    print(f"{'gate':<11} {'dtype':<5} {'n':>3} {'time ms':>10} {'limit ms':>10} {'ratio':>7}")
    for dtype_name in args.dtypes:
        dtype = DTYPES[dtype_name]
        size = np.dtype(dtype).itemsize
        for n in args.qubits:
            state, work = make_state(n, dtype)
            for label, gate, params, fraction in gate_set(n):
                seconds = per_call(lambda: C.量子门_内核(gate, state, work, params), min_seconds=0.3)
                limit = 2 * fraction * (1 << n) * size / bandwidth
                print(f"{label:<11} {dtype_name:<5} {n:>3} {seconds * 1e3:>10.3f} {limit * 1e3:>10.3f} "
                      f"{seconds / limit:>7.2f}")
            del state, work
    print()

    # Per-call cost on a tiny state: conversion, checks, one launch on the calling thread, completion.
    state, work = make_state(4, np.complex128)
    calls = [("h (q,)", C.h_, (1,)), ("rx (q, θ)", C.rx_, (1, 0.3)), ("cx (c, t, None)", C.cx_, (0, 1, None)),
             ("ccx", C.ccx_, (0, 1, 2, None)), ("c_x_ [0,1,2]", C.c_x_, ([0, 1, 2], None)),
             ("rx on 3 targets", C.rx_, ([0, 1, 2], [0.1, 0.2, 0.3]))]
    baseline = per_call(lambda: C.错码(0), min_seconds=0.5)
    print(f"per call on a 4-qubit complex128 state (a bare module call, 错码(0), costs {baseline * 1e6:.2f} us):")
    for label, gate, params in calls:
        results = [per_call(lambda: C.量子门_内核(gate, state, work, params), min_seconds=0.3) for _ in range(3)]
        print(f"  {label:<18} {statistics.median(results) * 1e6:6.2f} us")


if __name__ == "__main__":
    main()
