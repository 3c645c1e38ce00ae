"""Throughput of full probabilities, a 3-qubit marginal and row norms against the memory-bandwidth limit.

Usage: python bench/bench_measure.py [--qubits 20 22 24 26] [--rows 1] [--dtype complex128] [--repeat 5] [--full]
On a shared machine, OMP_NUM_THREADS below the number of idle cores keeps every launch from waiting
for a descheduled host thread.

The limit of an operation is the bytes it must move (read the state once; write the result once when it
is as large as the state's probabilities) at the copy bandwidth, measured as the bytes read plus written
by reading the same state back into a new NumPy array (取态矢_内核: a copy on all cores that pays for the
fresh result pages as every result does). "x limit" is time / limit.

--full prints only the full distribution, for both precisions, against its own traffic floor: read the
state, write the result into device memory, copy it to the host (read and write), at the bandwidth of a
copy between ready NumPy arrays on as many threads as the engine uses (of the state's size, 64 MB at
least so that the threads' start-up stays out of it). The fresh result pages the host must fault in are
not part of the floor (from 32 MB on, up to 4 host threads besides the engine's fault them in meanwhile).
The copy and the operation are timed in alternating rounds, so that a busy spell of the machine does not
fall on one of them alone. `sweeps` is the time in read+write sweeps of the state at that bandwidth (the
floor's traffic is 1.25 of them); the ISA path is printed beside the threads.
"""
import os
import sys

import numpy as np

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time, copy_bandwidth, engine_threads, isa_path, parse_args, record  # noqa: E402


def full_distribution_table(qubits, dtypes, rows, repeat):
    threads = engine_threads()
    print(f"full distribution, {rows} row(s), best of {repeat} rounds, {threads} host threads, {isa_path()}")
    print(f"{'dtype':<10} {'n':>3} {'state MB':>9} {'copy GB/s':>10} {'ms':>9} {'floor ms':>9} {'x floor':>8} "
          f"{'sweeps':>7}")
    for dtype in dtypes:
        for n in qubits:
            state_bytes = rows * (1 << n) * np.dtype(dtype).itemsize
            result_bytes = state_bytes // 2
            work, code = C.分配缓存_内核(n, rows, dtype, 0)
            assert code == 0, code
            state, code = C.创建初始量子态_内核(n, rows, dtype, rows == 1, True)
            assert code == 0, code
            full = lambda: C.取测量概率_内核(state, work, None)  # noqa: E731
            assert full()[-1] == 0
            bandwidth, t = 0.0, float("inf")
            for _ in range(repeat):
                bandwidth = max(bandwidth, copy_bandwidth(max(state_bytes, 64 << 20), threads))
                t = min(t, best_time(full, repeat=3))
            floor = (state_bytes + 3 * result_bytes) / bandwidth
            sweeps = t / (2 * state_bytes / bandwidth)
            record("full distribution to host", dtype, n, t, floor, sweeps=sweeps)
            print(f"{np.dtype(dtype).name:<10} {n:>3} {state_bytes / 2**20:>9.0f} {bandwidth / 1e9:>10.1f} "
                  f"{t * 1e3:>9.2f} {floor * 1e3:>9.2f} {t / floor:>8.2f} {sweeps:>7.2f}")
            del state, work


def main():
    def options(parser):
        parser.add_argument("--rows", type=int, default=1)
        parser.add_argument("--repeat", type=int, default=5)
        parser.add_argument("--full", action="store_true", help="the full distribution against its traffic floor")

    args = parse_args(__doc__, range(20, 27), ("complex128",), options)
    if args.full:
        full_distribution_table(args.qubits, args.dtypes, args.rows, args.repeat)
        return
    for dtype in args.dtypes:
        table(args, dtype)


def table(args, dtype):
    item = np.dtype(dtype).itemsize
    threads = os.environ.get("OMP_NUM_THREADS", f"all {os.cpu_count()}")
    print(f"{np.dtype(dtype).name}, {args.rows} row(s), best of {args.repeat}, {threads} host threads")
    print(f"{'n':>3} {'state MB':>9} {'copy GB/s':>10} | {'operation':<22} {'ms':>9} {'limit ms':>9} {'x limit':>8}")
    for n in args.qubits:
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
            record(name.replace(f"{n - 3},{n - 2},{n - 1}", "the last 3 qubits"), dtype, n, t, limit)
            head = f"{n:>3} {state_bytes / 2**20:>9.0f} {bandwidth / 1e9:>10.1f}" if i == 0 else " " * 24
            print(f"{head} | {name:<22} {t * 1e3:>9.2f} {limit * 1e3:>9.2f} {t / limit:>8.2f}")
        del state, work


if __name__ == "__main__":
    main()
