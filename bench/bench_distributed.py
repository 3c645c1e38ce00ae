"""Distributed states: time per gate on a local and on a global qubit, and the bytes each exchange sends,
beside what the link (here shared memory: the machine's copy bandwidth) could carry.

    mpirun -n P python bench/bench_distributed.py [n ...]      (P = 1, 2, 4, 8; n = 24 ... 28)

A gate on a global qubit swaps it with the top local one (half of each slice each way); alternating two
qubits keeps every call an exchange."""
import statistics
import sys
import time

import numpy as np
from mpi4py import MPI

import C_cuda as C
from common import copy_bandwidth

comm = MPI.COMM_WORLD
rank, P = comm.Get_rank(), comm.Get_size()
g = P.bit_length() - 1


def timed(fn, repeat):
    times = []
    for _ in range(repeat):
        comm.Barrier()
        t0 = time.perf_counter()
        fn()
        comm.Barrier()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def run(n):
    work = C.分配缓存_内核(n - g, 1, np.complex128, 0)[0]
    state, code = C.分布量子态_内核(n, np.complex128, True, comm, None, None)
    assert code == 0, code
    local = timed(lambda: C.量子门_内核(C.h_, state, work, (n - 1,)), 5)
    line = f"n={n:2d} P={P}  local gate {local * 1e3:8.1f} ms"
    if g == 0:
        return line + "  (no global qubits)"
    pair = [0, g]   # a global qubit and the one at the top local bit, which it swaps with
    turn = [0]

    def global_gate():
        C.量子门_内核(C.h_, state, work, (pair[turn[0] % 2],))
        turn[0] += 1

    global_gate()
    before = state.__distribution__
    t = timed(global_gate, 6)
    after = state.__distribution__
    swaps, sent = after[2] - before[2], after[3] - before[3]
    per_swap = sent / max(swaps, 1)
    exchange = max(t - local, 1e-9)
    return (line + f"  global gate {t * 1e3:8.1f} ms  {per_swap / 2**20:7.0f} MiB sent per process per exchange"
            f"  ({per_swap * P / exchange / 1e9:5.1f} GB/s over all processes, each way)")


if __name__ == "__main__":
    sizes = [int(a) for a in sys.argv[1:]] or [24, 26, 28]
    link = copy_bandwidth(1 << 28, threads=1) if rank == 0 else None
    if rank == 0:
        print(f"copy bandwidth of one core (what one process's shared-memory transfer can reach): {link / 1e9:.1f} GB/s")
    for n in sizes:
        line = run(n)
        if rank == 0:
            print(line, flush=True)
