"""Normalise, reverse and permute states of 20 to 26 qubits in place, beside the memory-bandwidth limit.

Usage: python bench/bench_layout.py [--qubits 20 22 24 26] [--dtype ...]   (OMP_NUM_THREADS=k: k cores for both)
The limit is a number of read-write sweeps over memory of the state's size, each timed as an in-place
NumPy multiply split over the same number of cores: normalise reads the state once and then reads and
writes it (1.5 sweeps), reverse reads and writes it once (1), a permutation at most twice (2).
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time, parse_args, record  # noqa: E402


def sweep_time(pool, threads, nbytes):
    """Seconds for one in-place read-write pass over nbytes, split over the threads."""
    a = np.ones(nbytes // 8)
    chunks = [a[p[0]:p[-1] + 1] for p in np.array_split(np.arange(a.size), threads) if p.size]

    def sweep():
        list(pool.map(lambda c: np.multiply(c, 1.0, out=c), chunks))
    return best_time(sweep, repeat=7)


def check(code):
    if code != 0:
        raise SystemExit(f"engine answered {code}")


def main():
    args = parse_args(__doc__, [20, 22, 24, 26])
    threads = int(os.environ.get("OMP_NUM_THREADS", 0)) or os.cpu_count() or 1
    rng = np.random.default_rng(7)
    print(f"{threads} cores; limit = sweeps x one in-place read-write sweep of the state's bytes")
    print(f"{'op':<11}{'n':>4}{'dtype':>12}{'ms':>10}{'sweep ms':>10}{'limit ms':>10}{'ratio':>8}")
    with ThreadPoolExecutor(threads) as pool:
        for n in args.qubits:
            for dtype in args.dtypes:
                size = (1 << n) * np.dtype(dtype).itemsize
                sweep = sweep_time(pool, threads, size)
                work, code = C.分配缓存_内核(n, 1, dtype, 0)
                check(code)
                state, code = C.创建初始量子态_内核(n, 1, dtype, True, True)
                check(code)
                # A permutation that moves every qubit, so both passes touch the high and the low bits.
                order = [int(q) for q in rng.permutation(n)]
                while any(order[i] == i for i in range(n)):
                    order = [int(q) for q in rng.permutation(n)]
                rows = [
                    ("normalise", lambda: check(C.归一化方法_内核(state, work)), 1.5),
                    ("reverse", lambda: check(C.颠倒方法_内核(state, work)), 1.0),
                    ("permute", lambda: check(C.重排方法_内核(state, work, order)), 2.0),
                ]
                for name, fn, sweeps in rows:
                    t = best_time(fn, repeat=7)
                    limit = sweeps * sweep
                    record(name, dtype, n, t, limit)
                    print(f"{name:<11}{n:>4}{np.dtype(dtype).name:>12}{t * 1e3:>10.2f}{sweep * 1e3:>10.2f}"
                          f"{limit * 1e3:>10.2f}{t / limit:>8.2f}", flush=True)
                del state, work


if __name__ == "__main__":
    main()
