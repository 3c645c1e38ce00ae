"""Two Python threads, each applying gates to a state of its own, against the same work one after the other.

Calls on states of 2^16 amplitudes or more run without the interpreter lock, so the threads' calls overlap;
their launches still share the engine's launch pool (a launch that uses the pool's workers waits for the
other thread's), so the gain is largest when each launch runs on its calling thread (OMP_NUM_THREADS=1).
Prints the median wall time of each way over a few repetitions, and their ratio.

    OMP_NUM_THREADS=1 python bench/bench_threads.py               # 22 qubits, complex128, 20 gates a thread
    OMP_NUM_THREADS=4 python bench/bench_threads.py --qubits 22 24 --dtype complex64
"""
import os
import statistics
import sys
import threading
import time

import numpy as np

import C_cuda as C

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import parse_args, record  # noqa: E402


def fresh(n, dtype):
    work, _ = C.分配缓存_内核(n, 1, dtype, 0)
    state, _ = C.创建初始量子态_内核(n, 1, dtype, True, True)
    return state, work


def workload(state, work, n, gates):
    for g in range(gates):
        q = (7 * g) % n
        assert C.量子门_内核(C.rx_ if g % 2 else C.h_, state, work, (q, 0.3) if g % 2 else (q,)) == 0


def serial(pairs, n, gates):
    for state, work in pairs:
        workload(state, work, n, gates)


def threaded(pairs, n, gates):
    threads = [threading.Thread(target=workload, args=(s, w, n, gates)) for s, w in pairs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def median_time(fn, repeat):
    fn()  # warm-up: pages and the launch pool's workers
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    def options(parser):
        parser.add_argument("--gates", type=int, default=20, help="gate calls per thread (default: 20)")
        parser.add_argument("--repeat", type=int, default=7, help="timed repetitions, median taken (default: 7)")

    args = parse_args(__doc__, [22], dtypes=("complex128",), options=options)
    print(f"{'qubits':>6} {'dtype':>10} {'serial ms':>10} {'2 threads ms':>13} {'ratio':>6}")
    for n in args.qubits:
        for dtype in args.dtypes:
            pairs = [fresh(n, dtype) for _ in range(2)]
            s = median_time(lambda: serial(pairs, n, args.gates), args.repeat)
            t = median_time(lambda: threaded(pairs, n, args.gates), args.repeat)
            calls = 2 * args.gates
            record("gate calls of two states, one after the other", dtype, n, s / calls)
            record("gate calls of two states, two threads", dtype, n, t / calls)
            print(f"{n:>6} {np.dtype(dtype).name:>10} {s * 1e3:>10.1f} {t * 1e3:>13.1f} {s / t:>6.2f}")


if __name__ == "__main__":
    main()
