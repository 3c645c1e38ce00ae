"""Time per gate beside the sweep floor of its own bytes, on one host thread and on all, and the per-call
cost of 量子门_内核.

On one thread every figure is the calling thread's own processor time (time.thread_time), so that a loaded
machine's other work does not count; with more threads, wall time.
A gate's floor is one in-place read-write sweep (a NumPy multiply by 1, split over as many threads as the
engine's pool has) over the amplitudes it changes: all of them, or the 1/2, 1/4 or 1/8 whose index bits
n/2 upwards read 1, in runs of 2^(n/2) amplitudes as a gate on middle qubits leaves them. Target qubits
sit in the middle of the index, so that the touched amplitudes fill whole cache lines.
The engine reads OMP_NUM_THREADS once, so each thread count runs in a child process of its own.

    python bench/bench_gates.py                          # one thread at 24 qubits, all threads at 24 and 26
    python bench/bench_gates.py --threads 1 --qubits 20 24 --dtype complex64
    OMP_WAIT_POLICY=passive PYTHONPATH=<dir of the built module> .venv/peers/bin/python \
        bench/bench_gates.py --peers --threads 1 8 all --qubits 24   # peers side by side (gate_peers.py)

With --peers each gate row also gives every peer's time (same process, same threads, same bits) and the
ratio of ours to the fastest; the per-call table at n = 4 does the same. `peak` is the share of the core's
double-precision arithmetic peak that the row's counted operations reach (FMA units x vector lanes of the
ISA path that runs x 2 x clock, per thread): where it is high and the floor ratio is too, the loop is
compute-bound. The ISA path is x86-64-v4 (AVX-512) where the processor has it, unless
C_CUDA_PORTABLE_ONLY=1 keeps the engine to its x86-64-v3 (AVX2) code.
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
import gate_peers  # noqa: E402
from common import best_time, parse_args, record  # noqa: E402

DEFAULT_QUBITS = {"1": [24], "all": [24, 26]}


def timed(f):
    t = gate_peers.clock()
    f()
    return gate_peers.clock() - t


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
    if threads == 1:  # on the calling thread, whose own processor time the one-thread figures are
        return min(timed(lambda: np.multiply(rows, 1.0, out=rows)) for _ in range(7))
    chunks = [c for c in np.array_split(rows, threads) if c.size]
    return best_time(lambda: list(pool.map(lambda c: np.multiply(c, 1.0, out=c), chunks)), repeat=7)


def gate_set(C, n):
    """(label, gate, parameters, fraction of the amplitudes the gate changes: 1, 1/2, 1/4 or 1/8, the index
    bits it acts on (qubit q is bit n - 1 - q in the default bit order), double-precision operations per
    changed amplitude)."""
    q = n // 2
    b = n - 1 - q
    u2 = np.linalg.qr(np.random.default_rng(1).standard_normal((4, 4)) + 0j)[0]
    u3 = np.linalg.qr(np.random.default_rng(2).standard_normal((8, 8)) + 0j)[0]
    return [
        ("h", C.h_, (q,), 1, (b,), 14),
        ("h low", C.h_, (n - 1,), 1, (0,), 14),
        ("h high", C.h_, (0,), 1, (n - 1,), 14),
        ("rx", C.rx_, (q, 0.3), 1, (b,), 14),
        ("rz", C.rz_, (q, 0.3), 1, (b,), 6),
        ("p", C.p_, (q, 0.3, 1), 1 / 2, (b,), 6),
        ("cx", C.cx_, (q, q + 1, None), 1 / 2, (b, b - 1), 0),
        ("cz", C.cz_, (q, q + 1, None), 1 / 4, (b, b - 1), 0),
        ("rzz", C.rzz_, (q, q + 1, 0.3), 1, (b, b - 1), 6),
        ("swap", C.swap_, (q, q + 1), 1 / 2, (b, b - 1), 0),
        ("ccx", C.ccx_, (q - 1, q, q + 1, None), 1 / 4, (b + 1, b, b - 1), 0),
        ("c_x_ 4q", C.c_x_, ([q - 2, q - 1, q, q + 1], None), 1 / 8, None, 0),
        ("任意U_ 2q", C.任意U_, ([q, q + 1], u2), 1, (b - 1, b), 30),
        ("任意U_ 3q", C.任意U_, ([q - 1, q, q + 1], u3), 1, (b - 1, b, b + 1), 62),
    ]


PEER_LABELS = {"h": "h", "h low": "h", "h high": "h", "rx": "rx", "rz": "rz", "cx": "cx", "cz": "cz", "rzz": "rzz",
               "swap": "swap", "ccx": "ccx", "任意U_ 2q": "u", "任意U_ 3q": "u"}


def peak_flops(threads):
    """The double-precision peak of `threads` cores: FMA units x lanes x 2 x clock, the lanes those of the
    ISA path the engine runs (8 with AVX-512, 4 with AVX2)."""
    flags = open("/proc/cpuinfo").read()
    avx512 = " avx512f" in flags and os.environ.get("C_CUDA_PORTABLE_ONLY") != "1"
    mhz = max(float(line.split(":")[1]) for line in flags.splitlines() if line.startswith("cpu MHz"))
    return threads * FMA_UNITS * (8 if avx512 else 4) * 2 * mhz * 1e6, ("x86-64-v4" if avx512 else "x86-64-v3")


FMA_UNITS = 2


def make_state(C, n, dtype):
    work, code = C.分配缓存_内核(n, 1, dtype, 0)
    assert code == 0, code
    state, code = C.创建初始量子态_内核(n, 1, dtype, True, True)
    assert code == 0, code
    for q in range(n):
        assert C.量子门_内核(C.h_, state, work, (q,)) == 0
    return state, work


def child(qubits, dtypes, gates, peers):
    """The table of one thread count (the engine's pool as OMP_NUM_THREADS set it)."""
    import C_cuda as C

    threads = int(os.environ["OMP_NUM_THREADS"])
    if threads == 1:
        gate_peers.use_thread_time()
    peak, isa = peak_flops(threads)
    print(f"OMP_NUM_THREADS={threads}, {isa}: floor = one in-place sweep, on as many threads, of the amplitudes "
          f"the gate changes; peak = {peak / 1e9:.0f} GFLOP/s ({FMA_UNITS} FMA units a core)")
    missing = set()
    with ThreadPoolExecutor(threads) as pool:
        for dtype in dtypes:
            dtype_name = np.dtype(dtype).name
            itemsize = np.dtype(dtype).itemsize
            for n in qubits:
                buffer = np.ones((1 << n) * itemsize // 8)
                state, work = make_state(C, n, dtype)
                others = gate_peers.available(n, dtype, threads, missing) if peers else []
                names = "".join(f" {p.name + ' ms':>12}" for p in others)
                ratio = f" {'fastest':>9} {'ours/it':>7}" if others else ""
                print(f"{'gate':<11} {'dtype':<10} {'n':>3} {'time ms':>10} {'floor ms':>10} {'ratio':>7} "
                      f"{'peak':>6}{names}{ratio}")
                for label, gate, params, fraction, bits, flops in gate_set(C, n):
                    if gates and label.split()[0] not in gates:
                        continue
                    assert C.量子门_内核(gate, state, work, params) == 0, label
                    # Floor, ours and the peers in turn, a few rounds, the best of each: on a shared machine
                    # the bandwidth drifts, and each figure then meets the others' conditions.
                    floor = seconds = float("inf")
                    theirs = [None] * len(others)
                    for _ in range(ROUNDS):
                        floor = min(floor, sweep_seconds(pool, threads, buffer, n, itemsize, n // 2,
                                                         int(np.log2(1 / fraction))))
                        seconds = min(seconds, per_call(lambda: C.量子门_内核(gate, state, work, params), 0.1))
                        # qsim's slope keeps the best of each circuit itself: its latest figure is its best.
                        theirs = [peer_seconds(p, label, bits, params) if getattr(p, "slope", False) else
                                  least(t, peer_seconds(p, label, bits, params)) for t, p in zip(theirs, others)]
                    share = flops * fraction * (1 << n) / seconds / peak
                    row = (f"{label:<11} {dtype_name:<10} {n:>3} {seconds * 1e3:>10.3f} {floor * 1e3:>10.3f} "
                           f"{seconds / floor:>7.2f} {share:>6.1%}")
                    if others:
                        row += "".join(f" {t * 1e3:>12.3f}" if t else f" {'-':>12}" for t in theirs)
                        known = [(t, p.name) for t, p in zip(theirs, others) if t]
                        if known:
                            best, name = min(known)
                            row += f" {name:>9} {seconds / best:>7.2f}"
                    print(row, flush=True)
                    record(label, dtype, n, seconds, floor, threads=threads)
                del state, work, buffer, others
    if missing:
        print(f"peers that did not import: {', '.join(sorted(missing))}")
    print()


ROUNDS = 3


def least(a, b):
    return b if a is None else a if b is None else min(a, b)


def peer_seconds(peer, label, bits, params):
    """A peer's seconds per gate for the row, None where it has none."""
    if label not in PEER_LABELS or bits is None:
        return None
    theta = next((p for p in params if isinstance(p, float)), 0.3)
    matrix = next((p for p in params if isinstance(p, np.ndarray)), None)
    return gate_peers.seconds(peer, PEER_LABELS[label], bits, theta, matrix)


def best_of(f, repeat=3):
    """The least of repeat results of f(), None where f gives None."""
    results = [f() for _ in range(repeat)]
    return None if None in results else min(results)


def per_call_costs(peers):
    """Per-call cost on a tiny state: conversion, checks, one launch on the calling thread, completion; with
    peers, theirs for the same gate on the same bits of a 4-qubit complex128 state."""
    import C_cuda as C

    gate_peers.use_thread_time()  # every one of these calls runs on the calling thread
    n = 4
    state, work = make_state(C, n, np.complex128)
    u2 = np.linalg.qr(np.random.default_rng(1).standard_normal((4, 4)) + 0j)[0]
    calls = [("h", C.h_, (1,), (2,)), ("rx", C.rx_, (1, 0.3), (2,)), ("rz", C.rz_, (1, 0.3), (2,)),
             ("cx", C.cx_, (0, 1, None), (3, 2)), ("cz", C.cz_, (0, 1, None), (3, 2)),
             ("rzz", C.rzz_, (0, 1, 0.3), (3, 2)), ("swap", C.swap_, (0, 1), (3, 2)),
             ("ccx", C.ccx_, (0, 1, 2, None), (3, 2, 1)), ("任意U_ 2q", C.任意U_, ([0, 1], u2), (2, 3)),
             ("c_x_ [0,1,2]", C.c_x_, ([0, 1, 2], None), None),
             ("rx 3 targets", C.rx_, ([0, 1, 2], [0.1, 0.2, 0.3]), None)]
    missing = set()
    others = [p for p in gate_peers.available(n, np.complex128, 1, missing) if not getattr(p, "slope", False)] \
        if peers else []
    baseline = per_call(lambda: C.错码(0), min_seconds=0.5)
    names = "".join(f" {p.name + ' us':>12}" for p in others)
    print(f"per call on a 4-qubit complex128 state (a bare module call, 错码(0), costs {baseline * 1e6:.2f} us):")
    print(f"  {'gate':<14} {'ours us':>8}{names}{' fastest  ours/it' if others else ''}")
    for label, gate, params, bits in calls:
        ours = min(per_call(lambda: C.量子门_内核(gate, state, work, params), min_seconds=0.2) for _ in range(3))
        row = f"  {label:<14} {ours * 1e6:>8.3f}"
        if others:
            theirs = [None if bits is None or label not in PEER_LABELS else
                      best_of(lambda: gate_peers.seconds(p, PEER_LABELS[label], bits, 0.3, u2, min_seconds=0.02))
                      for p in others]
            row += "".join(f" {t * 1e6:>12.3f}" if t else f" {'-':>12}" for t in theirs)
            known = [(t, p.name) for t, p in zip(theirs, others) if t]
            if known:
                best, name = min(known)
                row += f" {name:>9} {ours / best:>6.2f}"
        print(row, flush=True)


def main():
    def options(parser):
        parser.add_argument("--threads", nargs="+", default=["1", "all"], help="thread counts: numbers or 'all'")
        parser.add_argument("--gates", nargs="+", help="labels of the gates to time (default: all)")
        parser.add_argument("--no-per-call", action="store_true", help="skip the per-call costs on a tiny state")
        parser.add_argument("--peers", action="store_true", help="peers side by side (gate_peers.py)")
        parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)

    args = parse_args(__doc__, None, options=options)
    if args.child:
        child(args.qubits, args.dtypes, args.gates, args.peers)
        return

    for t in args.threads:
        threads = str(os.cpu_count() or 1) if t == "all" else t
        qubits = args.qubits or DEFAULT_QUBITS["1" if threads == "1" else "all"]
        env = dict(os.environ, OMP_NUM_THREADS=threads, OMP_WAIT_POLICY="passive")
        gates = (["--gates", *args.gates] if args.gates else []) + (["--peers"] if args.peers else [])
        with tempfile.NamedTemporaryFile(suffix=".json") as rows:
            subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "--qubits", *map(str, qubits),
                            "--dtype", *args.dtype, "--json", rows.name, *gates], env=env, check=True)
            for row in json.load(open(rows.name))["rows"]:
                record(**row)
    if not args.no_per_call:
        per_call_costs(args.peers)


if __name__ == "__main__":
    main()
