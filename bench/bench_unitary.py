"""Time of 任意U_ on k qubits beside the sweep floor of the same state bytes, measured in the same run.

The floor is one in-place read-write sweep (a NumPy multiply by 1, split over as many threads as the
engine's pool has) over the whole state, which a dense unitary reads and writes once. The gate's qubits
sit in the middle of the index. The engine reads OMP_NUM_THREADS once (default here: every processor).
Each row is recorded with the floor as its limit.

    OMP_NUM_THREADS=16 python bench/bench_unitary.py                     # k = 1..6 and 8 at 24 qubits, k = 2 at 26
    python bench/bench_unitary.py --ks 2 3 --qubits 24 --dtype complex128 --large
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_gates import make_state, per_call, sweep_seconds  # noqa: E402
from common import engine_threads, parse_args, record  # noqa: E402


def random_unitary(k, seed):
    d = 1 << k
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.standard_normal((d, d)) + 1j * rng.standard_normal((d, d)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def main():
    def options(parser):
        parser.add_argument("--ks", type=int, nargs="+", default=[1, 2, 3, 4, 5, 6, 8], metavar="K",
                            help="gate sizes in qubits (default: 1 2 3 4 5 6 8)")
        parser.add_argument("--large", type=int, nargs="*", default=[26], metavar="N",
                            help="qubit counts timed for k = 2 only (default: 26; none when given bare)")

    args = parse_args(__doc__, [24], ("complex128", "complex64"), options)
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")
    import C_cuda as C

    threads = engine_threads()
    print(f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}, OMP_WAIT_POLICY="
          f"{os.environ['OMP_WAIT_POLICY']}: floor = one in-place sweep of the state on {threads} threads")
    print("host ms: the same call on a k-qubit state (the matrix check, its transposition and upload)")
    print(f"{'k':>2} {'dtype':<10} {'n':>3} {'time ms':>10} {'floor ms':>10} {'ratio':>7} {'host ms':>8}")
    # dict.fromkeys: a size in both --qubits and --large is timed once for k = 2.
    runs = list(dict.fromkeys([(n, k) for n in args.qubits for k in args.ks] + [(n, 2) for n in args.large]))
    with ThreadPoolExecutor(threads) as pool:
        for dtype in args.dtypes:
            dtype_name = np.dtype(dtype).name
            itemsize = np.dtype(dtype).itemsize
            for n in sorted({n for n, _ in runs}):
                buffer = np.ones((1 << n) * itemsize // 8)
                state, work = make_state(C, n, dtype)
                for k in [k for m, k in runs if m == n]:
                    u = random_unitary(k, seed=k)
                    qubits = list(range(n // 2 - k // 2, n // 2 - k // 2 + k))
                    params = (qubits, u)
                    assert C.量子门_内核(C.任意U_, state, work, params) == 0, k
                    # Measured next to the gate: on a shared machine the bandwidth drifts.
                    floor = sweep_seconds(pool, threads, buffer, n, itemsize, n // 2, 0)
                    seconds = per_call(lambda: C.量子门_内核(C.任意U_, state, work, params), min_seconds=0.3)
                    small, small_work = make_state(C, k, dtype)
                    host = per_call(lambda: C.量子门_内核(C.任意U_, small, small_work, (list(range(k)), u)))
                    print(f"{k:>2} {dtype_name:<10} {n:>3} {seconds * 1e3:>10.3f} {floor * 1e3:>10.3f} "
                          f"{seconds / floor:>7.2f} {host * 1e3:>8.3f}", flush=True)
                    record(f"任意U_ {k}q", dtype, n, seconds, floor, k=k, host=host)
                del state, work, buffer


if __name__ == "__main__":
    main()
