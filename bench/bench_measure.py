"""Throughput of full probabilities, a 3-qubit marginal and row norms against the memory-bandwidth limit.

Usage: python bench/bench_measure.py [--qubits 20 26] [--rows 1] [--dtype complex128] [--repeat 5]
On a shared machine, OMP_NUM_THREADS below the number of idle cores keeps every launch from waiting
for a descheduled host thread.

The limit of an operation is the bytes it must move (read the state once; write the result once when it
is as large as the state's probabilities) at the copy bandwidth, measured as the bytes read plus written
by reading the same state back into a new NumPy array (取态矢_内核: a copy on all cores that pays for the
fresh result pages as every result does). "x limit" is time / limit.
"""
import argparse
import os
import sys

import numpy as np

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qubits", type=int, nargs=2, default=[20, 26])
    parser.add_argument("--rows", type=int, default=1)
    parser.add_argument("--dtype", default="complex128", choices=["complex64", "complex128"])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    dtype = getattr(np, args.dtype)
    item = np.dtype(dtype).itemsize
    threads = os.environ.get("OMP_NUM_THREADS", f"all {os.cpu_count()}")
    print(f"{args.dtype}, {args.rows} row(s), best of {args.repeat}, {threads} host threads")
    print(f"{'n':>3} {'state MB':>9} {'copy GB/s':>10} | {'operation':<22} {'ms':>9} {'limit ms':>9} {'x limit':>8}")
    for n in range(args.qubits[0], args.qubits[1] + 1):
        rows = args.rows
        state_bytes = rows * (1 << n) * item
        work, code = C.分配缓存_内核(n, rows, dtype, 0)
        assert code == 0, code
        state, code = C.创建初始量子态_内核(n, rows, dtype, rows == 1, True)
        assert code == 0, code
        t_copy = best_time(lambda: C.取态矢_内核(state, work), repeat=args.repeat)
        bandwidth = 2 * state_bytes / t_copy          # bytes read + written per second
        cases = [
            ("full probabilities", lambda: C.取测量概率_内核(state, work, None), 1.5 * state_bytes),
            ("marginal of 0,1,2", lambda: C.取测量概率_内核(state, work, [0, 1, 2]), state_bytes),
            (f"marginal of {n - 3},{n - 2},{n - 1}",
             lambda: C.取测量概率_内核(state, work, [n - 3, n - 2, n - 1]), state_bytes),
            ("row norms", lambda: C.归一化检查_内核(state, work, None), state_bytes),
        ]
        for i, (name, f, moved) in enumerate(cases):
            assert f()[-1] == 0
            t = best_time(f, repeat=args.repeat)
            limit = moved / bandwidth
            head = f"{n:>3} {state_bytes / 2**20:>9.0f} {bandwidth / 1e9:>10.1f}" if i == 0 else " " * 24
            print(f"{head} | {name:<22} {t * 1e3:>9.2f} {limit * 1e3:>9.2f} {t / limit:>8.2f}")
        del state, work


if __name__ == "__main__":
    main()
