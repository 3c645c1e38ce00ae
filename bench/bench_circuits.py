"""Whole circuits in one call (量子线路_内核) against the same gates one call each, in one run.

The layered circuit: per layer H on every qubit, a CX ladder, RZ on every qubit; the sweeps of the
state the planner makes for it (__circuit_sweeps__). Also the time of one
read+write sweep of the state at the machine's copy bandwidth, and the cost per gate of a long circuit on a
small state.

    python bench/bench_circuits.py                       # 20 and 24 qubits, both precisions, 10 layers
    python bench/bench_circuits.py --qubits 26 --dtype complex128 --layers 10
"""
import os
import sys
import time

import numpy as np

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time, copy_bandwidth, parse_args, record  # noqa: E402


def layered(n, layers):
    circuit = []
    for layer in range(layers):
        circuit += [(C.h_, (q,)) for q in range(n)]
        circuit += [(C.cx_, (q, q + 1, None)) for q in range(n - 1)]
        circuit += [(C.rz_, (q, 0.1 * (q + layer))) for q in range(n)]
    return circuit


def fresh(n, dtype):
    work, _ = C.分配缓存_内核(n, 1, dtype, 0)
    state, _ = C.创建初始量子态_内核(n, 1, dtype, True, True)
    return state, work


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main():
    def options(parser):
        parser.add_argument("--layers", type=int, default=10)
        parser.add_argument("--repeat", type=int, default=3)

    args = parse_args(__doc__, [20, 24], options=options)

    bandwidth = copy_bandwidth()
    print(f"copy bandwidth {bandwidth / 1e9:.1f} GB/s (read + write), threads "
          f"{os.environ.get('OMP_NUM_THREADS', os.cpu_count())}")
    print(f"{'n':>3} {'dtype':>10} {'gates':>6} {'circuit':>10} {'one by one':>11} {'speed-up':>8} "
          f"{'sweeps':>6} {'sweep':>9} {'time÷sweep':>14}")
    for n in args.qubits:
        for dtype in args.dtypes:
            name = np.dtype(dtype).name
            circuit = layered(n, args.layers)
            state, work = fresh(n, dtype)
            whole = best_time(lambda: C.量子线路_内核(state, work, circuit), repeat=args.repeat)
            one = min(timed(lambda: [C.量子门_内核(g, state, work, p) for g, p in circuit])
                      for _ in range(max(1, args.repeat - 1)))
            sweeps, _ = C.__circuit_sweeps__(state, work, circuit)
            sweep = 2 * (np.dtype(dtype).itemsize << n) / bandwidth
            record(f"circuit, {args.layers} layers", dtype, n, whole, sweep, sweeps=sweeps)
            record(f"same gates one by one, {args.layers} layers", dtype, n, one)
            print(f"{n:>3} {name:>10} {len(circuit):>6} {whole * 1e3:>8.1f}ms {one * 1e3:>9.1f}ms "
                  f"{one / whole:>7.1f}x {sweeps:>6} {sweep * 1e3:>7.2f}ms {whole / sweep:>13.1f}")
    # Per-gate cost of a long circuit on a small state.
    n = 10
    circuit = (layered(n, 1) * 40)[:1000]
    state, work = fresh(n, np.complex128)
    whole = best_time(lambda: C.量子线路_内核(state, work, circuit), repeat=args.repeat)
    one = best_time(lambda: [C.量子门_内核(g, state, work, p) for g, p in circuit], repeat=args.repeat)
    print(f"1000 gates on {n} qubits: {whole / 1000 * 1e6:.3f} us per gate in one circuit, "
          f"{one / 1000 * 1e6:.3f} us per gate one call each")


if __name__ == "__main__":
    main()
