"""Shared pieces of the benchmarks: the command line every script takes, timing, the machine's copy
bandwidth, and the rows that bench/report.py collects.

A script calls parse_args(__doc__, default qubit counts, ...) for --help, --qubits, --dtype and --json
(plus its own flags through `options`), and record(...) for each measured row it prints.
"""
import argparse
import atexit
import json
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

DTYPES = {"complex64": np.complex64, "complex128": np.complex128}
_rows = []


def parse_args(doc, qubits, dtypes=tuple(DTYPES), options=None):
    """The shared flags, then the script's own (options(parser) adds them). args.dtypes lists the NumPy
    types chosen by --dtype; with --json the recorded rows are written there when the script ends, unless
    the script clears args.json first (the processes of an MPI job other than the one that writes)."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    shown = " ".join(map(str, qubits)) if qubits else "see above"
    parser.add_argument("--qubits", type=int, nargs="+", metavar="N", default=list(qubits) if qubits else None,
                        help=f"qubit counts (default: {shown})")
    parser.add_argument("--dtype", nargs="+", choices=list(DTYPES), default=list(dtypes),
                        help=f"state precisions (default: {' '.join(dtypes)})")
    parser.add_argument("--json", metavar="PATH", help="also write the measured rows to PATH (bench/report.py)")
    if options:
        options(parser)
    args = parser.parse_args()
    args.dtypes = [DTYPES[name] for name in args.dtype]
    atexit.register(lambda: args.json and _write_rows(args.json))
    return args


def record(op, dtype, n, seconds, limit=None, **extra):
    """One measured row: operation, precision, qubit count, seconds per operation and, where the script has
    one, the bandwidth limit in seconds."""
    _rows.append(dict(op=op, dtype=np.dtype(dtype).name, n=int(n), seconds=float(seconds),
                      limit=None if limit is None else float(limit), **extra))


def _write_rows(path):
    with open(path, "w") as f:
        json.dump({"script": os.path.basename(sys.argv[0]), "threads": engine_threads(), "rows": _rows}, f,
                  indent=1)


def engine_threads():
    """Host threads the cpu backend runs launches on: OMP_NUM_THREADS when set, else every processor."""
    text = os.environ.get("OMP_NUM_THREADS", "")
    return int(text) if text.isdigit() and int(text) > 0 else len(os.sched_getaffinity(0))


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
    """Bytes per second of a large array copy (read + write counted) split over the engine's threads."""
    threads = threads or engine_threads()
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
