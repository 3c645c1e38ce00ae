"""Distributed states: time per gate on a local and on a global qubit, and the bytes each exchange sends,
beside what the link (here shared memory: the machine's copy bandwidth) could carry.

Runs under MPI, with a module built with C_CUDA_MPI=ON and mpi4py (bash tools/test-distributed.sh builds
both into .venv/mpi), on P = 1, 2, 4, 8 processes; each engine takes every processor unless
OMP_NUM_THREADS says otherwise, so keep P times it within the cores:

    OMP_NUM_THREADS=1 mpirun -n P .venv/mpi/bin/python bench/bench_distributed.py --qubits 24 26 28
    (add --oversubscribe for more processes than cores; as root Open MPI also wants
     OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)

A gate on a global qubit swaps it with the top local one (half of each slice each way); alternating two
qubits keeps every call an exchange. The first process prints the table and, with --json, writes the
rows (processes, and for a global qubit the bytes sent per process per exchange)."""
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import copy_bandwidth, parse_args, record  # noqa: E402


def timed(comm, fn, repeat):
    times = []
    for _ in range(repeat):
        comm.Barrier()
        t0 = time.perf_counter()
        fn()
        comm.Barrier()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def run(C, comm, n, dtype):
    P = comm.Get_size()
    g = P.bit_length() - 1
    work = C.分配缓存_内核(n - g, 1, dtype, 0)[0]
    state, code = C.分布量子态_内核(n, dtype, True, comm, None, None)
    assert code == 0, code
    local = timed(comm, lambda: C.量子门_内核(C.h_, state, work, (n - 1,)), 5)
    record("h, local qubit", dtype, n, local, processes=P)
    line = f"n={n:2d} P={P} {np.dtype(dtype).name:<10}  local gate {local * 1e3:8.1f} ms"
    if g == 0:
        return line + "  (no global qubits)"
    pair = [0, g]   # a global qubit and the one at the top local bit, which it swaps with
    turn = [0]

    def global_gate():
        C.量子门_内核(C.h_, state, work, (pair[turn[0] % 2],))
        turn[0] += 1

    global_gate()
    before = state.__distribution__
    t = timed(comm, global_gate, 6)
    after = state.__distribution__
    swaps, sent = after[2] - before[2], after[3] - before[3]
    per_swap = sent / max(swaps, 1)
    exchange = max(t - local, 1e-9)
    record("h, global qubit", dtype, n, t, processes=P, sent=per_swap)
    return (line + f"  global gate {t * 1e3:8.1f} ms  {per_swap / 2**20:7.0f} MiB sent per process per exchange"
            f"  ({per_swap * P / exchange / 1e9:5.1f} GB/s over all processes, each way)")


def main():
    args = parse_args(__doc__, [24, 26, 28], ("complex128",))
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")
    from mpi4py import MPI

    import C_cuda as C

    comm = MPI.COMM_WORLD
    rank = comm.Get_rank()
    if rank != 0:
        args.json = None
    link = copy_bandwidth(1 << 28, threads=1) if rank == 0 else None
    if rank == 0:
        print(f"copy bandwidth of one core (what one process's shared-memory transfer can reach): {link / 1e9:.1f} GB/s")
    for dtype in args.dtypes:
        for n in args.qubits:
            line = run(C, comm, n, dtype)
            if rank == 0:
                print(line, flush=True)


if __name__ == "__main__":
    main()
