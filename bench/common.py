"""Shared pieces of the benchmarks: timing and the machine's copy bandwidth."""
import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np


def best_time(fn, repeat=5, warmup=1):
    """Best wall time of fn() in seconds over `repeat` runs."""
    for _ in range(warmup):
        fn()
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def copy_bandwidth(nbytes=1 << 30, threads=None):
    """Bytes per second of a large array copy (read + write counted) split over all cores."""
    threads = threads or os.cpu_count() or 1
    src = np.ones(nbytes // 8)
    dst = np.empty_like(src)
    parts = np.array_split(np.arange(src.size), threads)
    bounds = [(p[0], p[-1] + 1) for p in parts if p.size]
    with ThreadPoolExecutor(threads) as pool:
        def copy():
            list(pool.map(lambda b: np.copyto(dst[b[0]:b[1]], src[b[0]:b[1]]), bounds))
        t = best_time(copy, repeat=5)
    return 2 * nbytes / t


def limit_seconds(bytes_moved, bandwidth):
    return bytes_moved / bandwidth
