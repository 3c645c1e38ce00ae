"""Distributed states: time per gate on a local and on a global qubit, and the rate of the exchange a
global qubit costs beside a plain MPI_Sendrecv of the same bytes with the same partner, in the same run.

Runs under MPI, with a module built with C_CUDA_MPI=ON and mpi4py (bash tools/test-distributed.sh builds
both into .venv/mpi), on P = 1, 2, 4, 8 processes; each engine takes every processor unless
OMP_NUM_THREADS says otherwise, so keep P times it within the cores:

    OMP_NUM_THREADS=1 mpirun -n P .venv/mpi/bin/python bench/bench_distributed.py --qubits 24 26 28
    (add --oversubscribe for more processes than cores; as root Open MPI also wants
     OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)

A gate on a global qubit swaps it with the top local one (half of each slice each way); alternating two
qubits keeps every call an exchange. The exchange's time is the global gate's less that of the same gate
on the top local bit (what it runs after its exchange) in the same round; its rate is the bytes each
process sends over the median of those differences (a difference of two times has no best), MPI_Sendrecv's
over the median of its times in the same rounds; the gates' times are their best rounds.
The first process prints the table and, with --json, writes the rows (processes, and for a global qubit
the bytes sent per process per exchange and the exchange's rate as a fraction of MPI_Sendrecv's)."""
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import copy_bandwidth, parse_args, record  # noqa: E402


def timed_once(comm, fn):
    comm.Barrier()
    t0 = time.perf_counter()
    fn()
    comm.Barrier()
    return time.perf_counter() - t0


def timed(comm, fn, repeat):
    return min(timed_once(comm, fn) for _ in range(repeat))


def run(C, comm, n, dtype, repeat):
    P = comm.Get_size()
    g = P.bit_length() - 1
    work = C.分配缓存_内核(n - g, 1, dtype, 0)[0]
    state, code = C.分布量子态_内核(n, dtype, True, comm, None, None)
    assert code == 0, code
    local = timed(comm, lambda: C.量子门_内核(C.h_, state, work, (n - 1,)), repeat)
    record("h, local qubit", dtype, n, local, processes=P)
    line = f"n={n:2d} P={P} {np.dtype(dtype).name:<10}  local gate {local * 1e3:7.1f} ms"
    if g == 0:
        return line + "  (no global qubits)"
    # Qubit 0 is global (the top global bit) and qubit g at the top local bit: h on 0 swaps the two, h on
    # g then swaps them back, so every such gate is one exchange with the same partner and then the gate
    # on the top local bit, which h on g alone (between the pairs) times. MPI_Sendrecv of the same bytes
    # with that partner runs in the same rounds, so that all three see the same machine.
    partner = comm.Get_rank() ^ (P >> 1)
    before = state.__distribution__
    C.量子门_内核(C.h_, state, work, (0,))
    after = state.__distribution__
    C.量子门_内核(C.h_, state, work, (g,))
    per_swap = after[3] - before[3]
    send, receive = np.ones(per_swap, np.uint8), np.empty(per_swap, np.uint8)
    t, exchange, plain = [], [], []
    for _ in range(repeat):
        top = timed_once(comm, lambda: C.量子门_内核(C.h_, state, work, (g,)))
        for q in (0, g):
            t.append(timed_once(comm, lambda: C.量子门_内核(C.h_, state, work, (q,))))
            exchange.append(t[-1] - top)
        plain.append(timed_once(comm, lambda: comm.Sendrecv(send, partner, 5, receive, partner, 5)))
    exchange, plain = statistics.median(exchange), statistics.median(plain)
    link = per_swap / plain
    line += f"  global gate {min(t) * 1e3:7.1f} ms  {per_swap / 2**20:5.0f} MiB each way per process:"
    if exchange <= 0:
        return line + f"  exchange below the timing noise, MPI_Sendrecv {link / 1e9:5.2f} GB/s"
    rate = per_swap / exchange
    record("h, global qubit", dtype, n, min(t), processes=P, sent=per_swap, of_sendrecv=rate / link)
    return line + f"  exchange {rate / 1e9:5.2f} GB/s, MPI_Sendrecv {link / 1e9:5.2f} GB/s  ({rate / link:4.2f})"


def main():
    args = parse_args(__doc__, [24, 26, 28], ("complex128",), lambda p: p.add_argument(
        "--repeat", type=int, default=8, help="rounds of each timing; the best counts (default: 8)"))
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
            line = run(C, comm, n, dtype, args.repeat)
            if rank == 0:
                print(line, flush=True)


if __name__ == "__main__":
    main()
