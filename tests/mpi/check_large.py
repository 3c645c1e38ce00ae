"""A large distributed state under mpirun (by default 28 qubits, complex128): a random circuit over every
gate kind, reversal, permutation and normalisation, then probabilities, norms, samples and collapse, all
bit-identical to one process.

Usage: mpirun -n P python tests/mpi/check_large.py [n]

Memory: the slices and their work buffers first (2^(n+4) bytes over all processes, plus an eighth), then,
with those freed, rank 0 alone runs the same calls on one whole state (2^(n+4) bytes, its work buffer and a
host copy of it to read back). Results are compared as hashes of the outcomes and of each slice."""
import gc
import hashlib
import sys
import time
from pathlib import Path

import numpy as np
from mpi4py import MPI

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import C_cuda as C  # noqa: E402
from gate_reference import ALL_GATES, random_case  # noqa: E402

comm = MPI.COMM_WORLD
rank, P = comm.Get_rank(), comm.Get_size()
n = int(sys.argv[1]) if len(sys.argv) > 1 else 28
g = P.bit_length() - 1
nl = n - g
dtype = np.complex128
order = True


def abort_on_failure(kind, value, tb):
    sys.__excepthook__(kind, value, tb)
    sys.stderr.flush()
    comm.Abort(1)


sys.excepthook = abort_on_failure


def digest(a):
    return hashlib.sha256(np.ascontiguousarray(a).view(np.uint8)).hexdigest()[:16]


def workload():
    """The calls both sides make, from one seed: a dense start, every gate kind, a random circuit with a
    reversal and a permutation of the qubits, a normalisation."""
    rng = np.random.default_rng(2024)
    layer = [(C.h_, (q,)) for q in range(n)]
    every = [(int(k), random_case(int(k), rng, n, order)[0]) for k in ALL_GATES]
    circuit = [(int(k), random_case(int(k), rng, n, order)[0]) for k in rng.choice(ALL_GATES, 80)]
    permutation = [int(q) for q in rng.permutation(n)]
    top = list(range(g))                                      # the global qubits under the default order
    marginals = [top + [n - 1, g, n // 2], [n - 1, *top[::-1], 5, 3], list(range(min(n, 12)))[::-1]]
    return layer, every, circuit, permutation, marginals


def run(state, work, slice_digests):
    """The calls, with every result reduced to something comparable; slice_digests(state, work) hashes
    the amplitudes by slices of 2^nl."""
    layer, every, circuit, permutation, marginals = workload()
    out = {}
    t = time.perf_counter()
    assert C.量子线路_内核(state, work, layer) == (n, 0)
    out["gates"] = [C.量子门_内核(gate, state, work, params) for gate, params in every]
    half = len(circuit) // 2
    out["circuit"] = C.量子线路_内核(state, work, circuit[:half])
    out["reverse"] = C.颠倒方法_内核(state, work)
    out["circuit 2"] = C.量子线路_内核(state, work, circuit[half:])
    out["permute"] = C.重排方法_内核(state, work, permutation)
    out["normalise"] = C.归一化方法_内核(state, work)
    out["time gates"] = time.perf_counter() - t
    out["after gates"] = slice_digests(state, work)
    t = time.perf_counter()
    for i, qubits in enumerate(marginals):
        p, code = C.取测量概率_内核(state, work, qubits)
        out[f"marginal {i}"] = (code, digest(p))
    out["norm"] = C.归一化检查_内核(state, work, None)
    out["norm within"] = C.归一化检查_内核(state, work, 1e-9)
    for shots, qubits in [(50, None), (5000, [0, n - 1]), (30000, None), (200000, list(range(0, n, 3)))]:
        C.设置采样随机种子_内核(7 + shots)
        s, code = C.重复测量_内核(state, work, shots, qubits, "样本", False)
        out[f"samples {shots}"] = (code, digest(s))
    C.设置采样随机种子_内核(9)
    out["counts"] = C.重复测量_内核(state, work, 2000, [1, 0, n - 1], "计数", False)
    C.设置采样随机种子_内核(5)
    out["collapse"] = C.塌缩测量_内核(state, work, [0, n - 2], "计数int", False)
    out["norm after collapse"] = C.归一化检查_内核(state, work, None)
    out["time measurements"] = time.perf_counter() - t
    out["after collapse"] = slice_digests(state, work)
    t = time.perf_counter()
    C.设置采样随机种子_内核(6)
    out["reset"] = C.初始化方法_内核(state, work, list(range(g)) + [n - 1], 0.3, 1.2, None)
    out["joint"] = C.初始化_方法_内核(state, work, [n - 2, 0], np.array([0.6, 0.8j, 0, 0.1]))
    out["wide gate"] = C.量子门_内核(C.rx_, state, work, (list(range(n))[::-1], 0.7))
    out["time initialisation"] = time.perf_counter() - t
    out["after initialisation"] = slice_digests(state, work)
    return out


def distributed_digests(state, work):
    """Each rank's slice read back by itself (a gather to each root in turn), hashed, collected on rank 0."""
    mine = None
    for r in range(P):
        part, code = C.收集分布量子态_内核(state, work, r, r << nl, (r + 1) << nl)
        assert code == 0, code
        if r == rank:
            mine = digest(part)
        del part
    return comm.gather(mine, root=0)


def whole_digests(state, work):
    whole, code = C.取态矢_内核(state, work)
    assert code == 0, code
    digests = [digest(whole[r << nl:(r + 1) << nl]) for r in range(P)]
    del whole
    return digests


t0 = time.perf_counter()
work = C.分配缓存_内核(nl, 1, dtype, 0)[0]
state, code = C.分布量子态_内核(n, dtype, order, comm, None, None)
assert code == 0, code
spread = run(state, work, distributed_digests)
swaps, sent = state.__distribution__[2:]
sent_total = comm.reduce(sent, root=0)
del state, work
gc.collect()

if rank == 0:
    print(f"{n} qubits over {P} processes: gates {spread['time gates']:.1f} s, measurements "
          f"{spread['time measurements']:.1f} s, {swaps} exchanges, {sent_total / 2**30:.2f} GiB sent in all",
          flush=True)
    work = C.分配缓存_内核(n, 1, dtype, 0)[0]
    state, code = C.创建初始量子态_内核(n, 1, dtype, True, order)
    assert code == 0, code
    single = run(state, work, whole_digests)
    del state, work
    print(f"one process: gates {single['time gates']:.1f} s, measurements {single['time measurements']:.1f} s",
          flush=True)
    differ = [k for k in single if not k.startswith("time") and single[k] != spread[k]]
    assert not differ, [(k, single[k], spread[k]) for k in differ]
    assert all(c == 0 for c in spread["gates"]) and spread["circuit"][1] == spread["circuit 2"][1] == 0
    assert spread["reset"] == spread["joint"] == spread["wide gate"] == 0
    results = [k for k in single if not k.startswith("time")]
    print(f"large distributed check passed: {len(results)} results bit-identical "
          f"({time.perf_counter() - t0:.0f} s)", flush=True)
    comm.Ibarrier().Wait()
else:
    # Waits for rank 0 without spinning a core.
    request = comm.Ibarrier()
    while not request.Test():
        time.sleep(0.2)
