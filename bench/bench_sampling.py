"""Samples per second of 重复测量_内核 for 1 to 10^7 shots, and counting throughput in each mode.

Usage: python bench/bench_sampling.py [--shots-exponent 7] [--qubits 10 20 24] [--dtype complex128]
Sampling is timed in "样本" mode; a counting mode's own rate is its outcomes divided by the time its
call takes beyond the "样本" call of the same shots.
"""
import os
import sys

import numpy as np

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time, parse_args, record  # noqa: E402


def random_state(n, rows, dtype, seed=1):
    rng = np.random.default_rng(seed)
    a = rng.standard_normal((rows, 1 << n)) + 1j * rng.standard_normal((rows, 1 << n))
    a /= np.linalg.norm(a, axis=1, keepdims=True)
    return a.astype(dtype)


def upload(amps, extra):
    rows, cols = amps.shape
    n = cols.bit_length() - 1
    work, code = C.分配缓存_内核(n, rows, amps.dtype.type, extra)
    assert code == 0, code
    state, code = C.导入初始量子态_内核(n, rows, amps.dtype.type, rows == 1, True, work, amps)
    assert code == 0, code
    return state, work


def measure(state, work, shots, qubits, mode, flag=False):
    result, code = C.重复测量_内核(state, work, shots, qubits, mode, flag)
    assert code == 0, code
    return result


def sampling_table(qubit_counts, dtype, top):
    print(f"sampling (样本, all qubits, one row, {np.dtype(dtype).name})")
    print(f"{'n':>3}{'buffer':>10}{'shots':>10}{'ms':>11}{'samples/s':>13}")
    for n in qubit_counts:
        amps = random_state(n, 1, dtype)
        for extra, label in ((0, "minimal"), (1 << 20, "+2^20 w")):
            state, work = upload(amps, extra)
            for e in range(top + 1):
                shots = 10 ** e
                t = best_time(lambda: measure(state, work, shots, None, "样本"), repeat=3 if e < 7 else 1)
                record(f"sample 10^{e} shots, {label} buffer", dtype, n, t)
                print(f"{n:>3}{label:>10}{shots:>10}{t * 1e3:>11.3f}{shots / t:>13.3g}")


def counting_table(dtype, top):
    shots = 10 ** top
    print(f"\ncounting ({shots} outcomes per case): each mode's call against the plain 样本 call;")
    print("its own rate is the outcomes over the extra time (shown when the extra stands above the noise)")
    print(f"{'case':<36}{'mode':>8}{'call ms':>10}{'extra ms':>10}{'outcomes/s':>12}")
    cases = [
        ("n=20, 10 qubits (dense, 1024)", 20, 1, list(range(10)), True),
        ("n=20, all qubits (dense, 2^20)", 20, 1, None, True),
        ("n=24, all qubits (hash, combined)", 24, 1, None, True),
        ("n=20, 8 rows, 12 qubits, per row", 20, 8, list(range(12)), False),
    ]
    for label, n, rows, qubits, flag in cases:
        state, work = upload(random_state(n, rows, dtype), 1 << 20)
        per_row = shots // rows
        sample_t = best_time(lambda: measure(state, work, per_row, qubits, "样本", flag), repeat=3)
        print(f"{label:<36}{'样本':>8}{sample_t * 1e3:>10.1f}")
        for mode in ("计数int", "计数", "双向量"):
            t = best_time(lambda: measure(state, work, per_row, qubits, mode, flag), repeat=3)
            extra = t - sample_t
            rate = f"{rows * per_row / extra:>12.3g}" if extra > 0.1 * sample_t else f"{'noise':>12}"
            print(f"{'':<36}{mode:>8}{t * 1e3:>10.1f}{extra * 1e3:>10.1f}{rate}")


def main():
    def options(parser):
        parser.add_argument("--shots-exponent", type=int, default=7, help="up to 10^E shots (default: 7)")
        parser.add_argument("--no-counting", action="store_true", help="skip the counting-mode table")

    args = parse_args(__doc__, [10, 20, 24], ("complex128",), options)
    for dtype in args.dtypes:
        sampling_table(args.qubits, dtype, args.shots_exponent)
        if not args.no_counting:
            counting_table(dtype, args.shots_exponent)


if __name__ == "__main__":
    main()
