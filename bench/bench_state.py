"""Create, import and read back states of 20 to 26 qubits, beside the memory-bandwidth limit.

Usage: python bench/bench_state.py [--qubits 20 22 24 26] [--dtype complex64 complex128]
The limit is the bytes each operation must move divided by the measured copy bandwidth.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import C_cuda as C  # noqa: E402
from common import best_time, copy_bandwidth, parse_args, record  # noqa: E402


def main():
    args = parse_args(__doc__, [20, 22, 24, 26])
    bw = copy_bandwidth()
    print(f"copy bandwidth (all cores): {bw / 1e9:.1f} GB/s (read + write)")
    print(f"{'op':<22}{'n':>4}{'dtype':>12}{'ms':>10}{'limit ms':>10}{'ratio':>8}")
    for n in args.qubits:
        for dtype in args.dtypes:
            size = (1 << n) * np.dtype(dtype).itemsize
            work, _ = C.分配缓存_内核(n, 1, dtype, 0)
            host = np.ones(1 << n, dtype)
            other = np.ones(1 << n, np.complex128 if dtype == np.complex64 else np.complex64)
            state, _ = C.创建初始量子态_内核(n, 1, dtype, True, True)
            rows = [
                ("create", lambda: C.创建初始量子态_内核(n, 1, dtype, True, True), size),
                ("import same", lambda: C.导入初始量子态_内核(n, 1, dtype, True, True, work, host), 2 * size),
                ("import convert", lambda: C.导入初始量子态_内核(n, 1, dtype, True, True, work, other),
                 size + other.nbytes),
                ("read back", lambda: C.取态矢_内核(state, work), 2 * size),
            ]
            for name, fn, moved in rows:
                t = best_time(fn, repeat=3)
                limit = moved / bw
                record(name, dtype, n, t, limit)
                print(f"{name:<22}{n:>4}{np.dtype(dtype).name:>12}{t * 1e3:>10.2f}{limit * 1e3:>10.2f}"
                      f"{t / limit:>8.2f}")


if __name__ == "__main__":
    main()
