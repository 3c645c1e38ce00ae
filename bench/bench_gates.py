"""Time per gate beside the sweep floor of its own bytes, on one host thread and on all, and the per-call
cost of 量子门_内核.

A gate's floor is one in-place read-write sweep (a NumPy multiply by 1, split over as many threads as the
engine's pool has) over the amplitudes it changes: all of them, or the 1/2, 1/4 or 1/8 whose index bits
n/2 upwards read 1, in runs of 2^(n/2) amplitudes as a gate on middle qubits leaves them. Target qubits
sit in the middle of the index, so that the touched amplitudes fill whole cache lines.
The engine reads OMP_NUM_THREADS once, so each thread count runs in a child process of its own.

    python bench/bench_gates.py                          # one thread at 24 qubits, all threads at 24 and 26
    python bench/bench_gates.py --threads 1 --qubits 20 24 --dtype complex64
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time, parse_args, record  # noqa: E402

DEFAULT_QUBITS = {"1": [24], "all": [24, 26]}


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


def sweep_seconds(pool, threads, buffer, n, itemsize, q, k):
    """Seconds of one in-place read-write pass over the amplitudes of an n-qubit state whose index bits
    q .. q + k - 1 are all 1 (k = 0: all of them), split over the threads."""
    rows = buffer.reshape(1 << (n - q - k), 1 << k, (1 << q) * itemsize // 8)[:, -1, :]
    chunks = [c for c in np.array_split(rows, threads) if c.size]
    return best_time(lambda: list(pool.map(lambda c: np.multiply(c, 1.0, out=c), chunks)), repeat=7)


def gate_set(C, n):
    """(label, gate, parameters, fraction of the amplitudes the gate changes: 1, 1/2, 1/4 or 1/8)."""
    q = n // 2
    u2 = np.linalg.qr(np.random.default_rng(1).standard_normal((4, 4)) + 0j)[0]
    u3 = np.linalg.qr(np.random.default_rng(2).standard_normal((8, 8)) + 0j)[0]
    return [
        ("h", C.h_, (q,), 1),
        ("rx", C.rx_, (q, 0.3), 1),
        ("rz", C.rz_, (q, 0.3), 1),
        ("p", C.p_, (q, 0.3, 1), 1 / 2),
        ("cx", C.cx_, (q, q + 1, None), 1 / 2),
        ("cz", C.cz_, (q, q + 1, None), 1 / 4),
        ("rzz", C.rzz_, (q, q + 1, 0.3), 1),
        ("swap", C.swap_, (q, q + 1), 1 / 2),
        ("ccx", C.ccx_, (q - 1, q, q + 1, None), 1 / 4),
        ("c_x_ 4q", C.c_x_, ([q - 2, q - 1, q, q + 1], None), 1 / 8),
        ("任意U_ 2q", C.任意U_, ([q, q + 1], u2), 1),
        ("任意U_ 3q", C.任意U_, ([q - 1, q, q + 1], u3), 1),
    ]


def make_state(C, n, dtype):
    work, code = C.分配缓存_内核(n, 1, dtype, 0)
    assert code == 0, code
    state, code = C.创建初始量子态_内核(n, 1, dtype, True, True)
    assert code == 0, code
    for q in range(n):
        assert C.量子门_内核(C.h_, state, work, (q,)) == 0
    return state, work


def child(qubits, dtypes, gates):
    """The table of one thread count (the engine's pool as OMP_NUM_THREADS set it)."""
    import C_cuda as C

    threads = int(os.environ["OMP_NUM_THREADS"])
    print(f"OMP_NUM_THREADS={threads}: floor = one in-place sweep, on as many threads, of the amplitudes the "
          f"gate changes")
    print(f"{'gate':<11} {'dtype':<10} {'n':>3} {'time ms':>10} {'floor ms':>10} {'ratio':>7}")
    with ThreadPoolExecutor(threads) as pool:
        for dtype in dtypes:
            dtype_name = np.dtype(dtype).name
            itemsize = np.dtype(dtype).itemsize
            for n in qubits:
                buffer = np.ones((1 << n) * itemsize // 8)
                state, work = make_state(C, n, dtype)
                for label, gate, params, fraction in gate_set(C, n):
                    if gates and label.split()[0] not in gates:
                        continue
                    assert C.量子门_内核(gate, state, work, params) == 0, label
                    # Measured next to the gate: on a shared machine the bandwidth drifts.
                    floor = sweep_seconds(pool, threads, buffer, n, itemsize, n // 2, int(np.log2(1 / fraction)))
                    seconds = per_call(lambda: C.量子门_内核(gate, state, work, params), min_seconds=0.3)
                    print(f"{label:<11} {dtype_name:<10} {n:>3} {seconds * 1e3:>10.3f} {floor * 1e3:>10.3f} "
                          f"{seconds / floor:>7.2f}", flush=True)
                    record(label, dtype, n, seconds, floor, threads=threads)
                del state, work, buffer
    print()


def per_call_costs():
    """Per-call cost on a tiny state: conversion, checks, one launch on the calling thread, completion."""
    import C_cuda as C

    state, work = make_state(C, 4, np.complex128)
    calls = [("h (q,)", C.h_, (1,)), ("rx (q, θ)", C.rx_, (1, 0.3)), ("cx (c, t, None)", C.cx_, (0, 1, None)),
             ("ccx", C.ccx_, (0, 1, 2, None)), ("c_x_ [0,1,2]", C.c_x_, ([0, 1, 2], None)),
             ("rx on 3 targets", C.rx_, ([0, 1, 2], [0.1, 0.2, 0.3]))]
    baseline = per_call(lambda: C.错码(0), min_seconds=0.5)
    print(f"per call on a 4-qubit complex128 state (a bare module call, 错码(0), costs {baseline * 1e6:.2f} us):")
    for label, gate, params in calls:
        results = [per_call(lambda: C.量子门_内核(gate, state, work, params), min_seconds=0.3) for _ in range(3)]
        print(f"  {label:<18} {statistics.median(results) * 1e6:6.2f} us")


def main():
    def options(parser):
        parser.add_argument("--threads", nargs="+", default=["1", "all"], help="thread counts: numbers or 'all'")
        parser.add_argument("--gates", nargs="+", help="labels of the gates to time (default: all)")
        parser.add_argument("--no-per-call", action="store_true", help="skip the per-call costs on a tiny state")
        parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)

    args = parse_args(__doc__, None, options=options)
    if args.child:
        child(args.qubits, args.dtypes, args.gates)
        return

    for t in args.threads:
        threads = str(os.cpu_count() or 1) if t == "all" else t
        qubits = args.qubits or DEFAULT_QUBITS["1" if threads == "1" else "all"]
        env = dict(os.environ, OMP_NUM_THREADS=threads, OMP_WAIT_POLICY="passive")
        gates = ["--gates", *args.gates] if args.gates else []
        with tempfile.NamedTemporaryFile(suffix=".json") as rows:
            subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "--qubits", *map(str, qubits),
                            "--dtype", *args.dtype, "--json", rows.name, *gates], env=env, check=True)
            for row in json.load(open(rows.name))["rows"]:
                record(**row)
    if not args.no_per_call:
        per_call_costs()


if __name__ == "__main__":
    main()
