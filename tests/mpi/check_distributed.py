"""Distributed states under mpirun: every process builds the same single-process reference locally and
the distributed results must equal it bit for bit (marginals that sum out a global qubit: to rounding)."""
import sys
from pathlib import Path

import numpy as np
from mpi4py import MPI

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import C_cuda as C  # noqa: E402
from codes import Code  # noqa: E402
from engine import download, random_state, upload  # noqa: E402
from gate_reference import ALL_GATES, random_case  # noqa: E402

comm = MPI.COMM_WORLD
rank, P = comm.Get_rank(), comm.Get_size()


def abort_on_failure(kind, value, tb):
    sys.__excepthook__(kind, value, tb)
    sys.stderr.flush()
    comm.Abort(1)


sys.excepthook = abort_on_failure


def distributed(host, order, dtype):
    n = int(np.log2(host.size))
    nl = n - (P.bit_length() - 1)
    work = C.分配缓存_内核(nl, 1, dtype, 0)[0]
    mine = np.ascontiguousarray(host[rank << nl:(rank + 1) << nl])
    state, code = C.分布量子态_内核(n, dtype, order, comm, work, mine)
    assert code == 0, code
    return state, work


def gathered(state, work):
    whole, code = C.收集分布量子态_内核(state, work, 0, None, None)
    assert code == 0, code
    return comm.bcast(whole, root=0)


def circuit_for(rng, n, order, length):
    kinds = [g for g in ALL_GATES if n >= 3 or not 36 <= g <= 39]
    return [(int(g), random_case(int(g), rng, n, order)[0]) for g in rng.choice(kinds, length)]


def check_state(n, order, dtype, seed):
    rng = np.random.default_rng(seed)  # the same draws on every process
    host = random_state(rng, n, dtype=dtype)
    ref, rw = upload(host, default_order=order)
    state, work = distributed(host, order, dtype)
    assert np.array_equal(gathered(state, work), download(ref, rw))

    # Every gate kind once, then a random circuit gate by gate and as one call.
    every = [(g, random_case(g, rng, n, order)[0]) for g in ALL_GATES]
    for gate, params in every:
        assert C.量子门_内核(gate, ref, rw, params) == 0
        assert C.量子门_内核(gate, state, work, params) == 0, gate
    assert np.array_equal(gathered(state, work), download(ref, rw))
    circuit = circuit_for(rng, n, order, 120)
    assert C.量子线路_内核(ref, rw, circuit) == (len(circuit), 0)
    assert C.量子线路_内核(state, work, circuit) == (len(circuit), 0)
    assert np.array_equal(gathered(state, work), download(ref, rw))
    assert C.量子线路_内核(state, work, circuit[:7]) == (7, 0)   # leaves qubits exchanged
    assert C.量子线路_内核(ref, rw, circuit[:7]) == (7, 0)

    # Probabilities: everything, marginals whose summed qubits are all local (exact), and others.
    g = P.bit_length() - 1
    top = list(range(g)) if order else list(range(n - g, n))   # the global qubits
    exact = [None, top + [q for q in range(n) if q not in top][:3], top[::-1], [int(q) for q in rng.permutation(n)]]
    for qubits in exact:
        if qubits == []:
            continue
        want, c1 = C.取测量概率_内核(ref, rw, qubits)
        got, c2 = C.取测量概率_内核(state, work, qubits)
        assert c1 == c2 == 0 and np.array_equal(want, got), qubits
    summed_out = [q for q in range(n) if q not in top][:4]
    want, _ = C.取测量概率_内核(ref, rw, summed_out)
    got, _ = C.取测量概率_内核(state, work, summed_out)
    assert np.allclose(want, got, rtol=1e-5 if dtype == np.complex64 else 1e-12, atol=0)
    assert C.归一化检查_内核(ref, rw, None) == C.归一化检查_内核(state, work, None)
    assert C.归一化检查_内核(ref, rw, 1e-3) == C.归一化检查_内核(state, work, 1e-3)
    check_pauli(ref, rw, state, work, rng, n, top)

    # Samples: the same draws under the same seed, for each sampler path (by the number of shots); the
    # most shots need a larger table than the slice's work buffer holds on 8 processes.
    for shots, qubits in [(7, None), (300, [0, n - 1]), (30000, None), (50000, list(range(n))[::2]),
                          (450000, [1, 2])]:
        outs = []
        for s, w in ((ref, rw), (state, work)):
            C.设置采样随机种子_内核(11 + shots)
            outs.append(C.重复测量_内核(s, w, shots, qubits, "样本", False))
        assert outs[0][1] == outs[1][1] == 0 and np.array_equal(outs[0][0], outs[1][0]), shots
    C.设置采样随机种子_内核(3)
    want = C.重复测量_内核(ref, rw, 500, [1, 0], "计数", False)
    C.设置采样随机种子_内核(3)
    assert C.重复测量_内核(state, work, 500, [1, 0], "计数", False) == want

    # Collapse: the same outcome and the same projected state.
    for qubits in [[0], top + [n - 1], None]:
        C.设置采样随机种子_内核(5)
        want = C.塌缩测量_内核(ref, rw, qubits, "样本", False)
        C.设置采样随机种子_内核(5)
        got = C.塌缩测量_内核(state, work, qubits, "样本", False)
        assert want[1] == got[1] == 0 and np.array_equal(want[0], got[0]), qubits
        assert np.array_equal(gathered(state, work), download(ref, rw)), (n, qubits)

    check_initialisation(ref, rw, state, work, rng, n, order, top)
    check_wide_gates(ref, rw, state, work, rng, n, order)

    # A copy keeps the spread; a row range gathers part of it.
    copy, code = C.复制量子态_内核(state, work)
    assert code == 0 and np.array_equal(gathered(copy, work), download(ref, rw))
    part, code = C.收集分布量子态_内核(state, work, P - 1, 3, 40)
    assert code == 0
    if rank == P - 1:
        assert np.array_equal(part, download(ref, rw)[3:40])
    else:
        assert part is None


def check_pauli(ref, rw, state, work, rng, n, top):
    """Pauli expectations: the single process's bits, whether the flips are local, global or both, and the
    state left as it was."""
    local = [q for q in range(n) if q not in top]
    lists = [(local[:6], ["XYZIXY", "ZZZZZZ", "xxiiyy"]),                  # flips local only
             (top + local[:3], ["X" * len(top) + "ZYX", "Y" * len(top) + "III"]),  # global flips
             (list(range(n)), ["".join(rng.choice(list("IXYZ"), n)) for _ in range(40)])]
    for qubits, strings in lists:
        want, c1 = C.取泡利期望_内核(ref, rw, qubits, strings, None)
        got, c2 = C.取泡利期望_内核(state, work, qubits, strings, None)
        assert c1 == c2 == 0 and want.tobytes() == got.tobytes(), qubits
        weights = list(rng.standard_normal(len(strings)))
        assert C.取泡利期望_内核(ref, rw, qubits, strings, weights) == C.取泡利期望_内核(state, work, qubits, strings, weights)
    assert np.array_equal(gathered(state, work), download(ref, rw))


def check_initialisation(ref, rw, state, work, rng, n, order, top):
    """Resets and preparations: the same draw, the same state and the counter moved alike (the next
    samples agree)."""
    nl = n - len(top)
    local = [q for q in range(n) if q not in top]
    top = top or [local.pop(0)]   # one process: a qubit like any other
    every = [int(q) for q in rng.permutation(n)]
    k = len(top) + 2
    pairs = rng.standard_normal((k, 2)) + 1j * rng.standard_normal((k, 2))
    joint = rng.standard_normal(1 << k) + 1j * rng.standard_normal(1 << k)
    cases = [(C.初始化方法_内核, ([0], 0.3, 1.1, None)),
             (C.初始化方法_内核, (top + local[-1:], list(rng.uniform(0, 3, len(top) + 1)),
                                 list(rng.uniform(0, 6, len(top) + 1)), None)),
             (C.初始化方法_内核, (every, 0.7, 0.2, None)),        # more qubits than a slice holds
             (C.初始化方法_内核, (top[::-1] + local[-2:], None, None, pairs)),
             (C.初始化方法_内核, (top, None, None, np.array([1, 1j]))),
             (C.初始化方法_内核, (None, None, None, None)),
             (C.初始化_方法_内核, (local[:1] + top + local[-1:], joint)),
             (C.初始化_方法_内核, (top, None)),
             (C.初始化_方法_内核, (None, None))]
    for i, (call, args) in enumerate(cases):
        # Every qubit spread again between the cases, so that a case finds some of its qubits global.
        circuit = circuit_for(rng, n, order, 6)
        assert C.量子线路_内核(ref, rw, circuit)[1] == C.量子线路_内核(state, work, circuit)[1] == 0
        outs = []
        for s, w in ((ref, rw), (state, work)):
            C.设置采样随机种子_内核(40 + i)
            outs.append((call(s, w, *args), C.重复测量_内核(s, w, 5, None, "样本", False)))
        assert outs[0][0] == outs[1][0] == 0 and np.array_equal(outs[0][1][0], outs[1][1][0]), (i, outs)
        assert np.array_equal(gathered(state, work), download(ref, rw)), i
    # Bad input answers the single process's code on every process and leaves the state alone.
    before = gathered(state, work)
    for call, args in [(C.初始化方法_内核, ([0], 0.3, None, None)), (C.初始化方法_内核, ([0, 0], 0.3, 0.1, None)),
                       (C.初始化方法_内核, ([0, 1], [0.3], [0.1], None)), (C.初始化方法_内核, ([n], None, None, None)),
                       (C.初始化_方法_内核, ([0, 1], np.ones(3, np.complex128))),
                       (C.初始化_方法_内核, ([], None))]:
        want = call(ref, rw, *args)
        assert want < 0 and call(state, work, *args) == want, (args, want)
    # A joint state of more qubits than a slice holds cannot be written at once.
    if nl < n:
        wide = np.ones(1 << (nl + 1), np.complex128)
        assert C.初始化_方法_内核(state, work, list(range(nl + 1)), wide) == Code.unsuitable_arrays
    assert np.array_equal(gathered(state, work), before)


def check_wide_gates(ref, rw, state, work, rng, n, order):
    """Gates over lists of more qubits than a slice holds run entry by entry, alone and in circuits."""
    every = [int(q) for q in rng.permutation(n)]
    h, m = n // 2, n // 3
    angles = lambda k: [float(a) for a in rng.uniform(-np.pi, np.pi, k)]  # noqa: E731
    wide = [(C.h_, (every,)), (C.rx_, (every, angles(n))), (C.rz_, (every, 0.4)),
            (C.u_, (every, angles(n), angles(n), angles(n))), (C.U_, (every, random_case(C.U_, rng, n, order)[0][1])),
            (C.cx_, (every[:h], every[h:2 * h], None)), (C.rzz_, (every[:h], every[h:2 * h], angles(h))),
            (C.swap_, (every[:h], every[h:2 * h])), (C.ccx_, (every[:m], every[m:2 * m], every[2 * m:3 * m], 3))]
    for gate, params in wide:
        assert C.量子门_内核(gate, ref, rw, params) == 0
        assert C.量子门_内核(gate, state, work, params) == 0, gate
        assert np.array_equal(gathered(state, work), download(ref, rw)), gate
    circuit = circuit_for(rng, n, order, 20)
    circuit[3:3] = wide[:4]
    circuit[12:12] = wide[4:]
    assert C.量子线路_内核(ref, rw, circuit) == C.量子线路_内核(state, work, circuit) == (len(circuit), 0)
    assert np.array_equal(gathered(state, work), download(ref, rw))
    # A list gate is one set: wider than the slice, it is refused before anything runs, and before its
    # diagonal or matrix is looked at.
    nl = n - (P.bit_length() - 1)
    if nl < n:
        before = gathered(state, work)
        assert C.量子门_内核(C.c_x_, state, work, (every[:nl + 1], 0)) == Code.unsuitable_arrays
        assert C.量子线路_内核(state, work, wide[:2] + [(C.c_x_, (every[:nl + 1], 0))]) == (2, Code.unsuitable_arrays)
        for gate in (C.任意U_, C.任意对角_):
            assert C.量子门_内核(gate, ref, rw, (every[:2], Untouchable())) < 0 and Untouchable.looks  # it is read
            Untouchable.looks = 0
            assert C.量子门_内核(gate, state, work, (every[:nl + 1], Untouchable())) == Code.unsuitable_arrays
            assert C.量子线路_内核(state, work, [wide[0], (gate, (every[:nl + 1], Untouchable()))]) == \
                (1, Code.unsuitable_arrays)
            assert Untouchable.looks == 0, gate
        assert np.array_equal(gathered(state, work), before)


class Untouchable:
    """A matrix or diagonal that counts every attempt to read it."""
    looks = 0

    def __dlpack__(self, *args, **kwargs):
        Untouchable.looks += 1
        raise RuntimeError("read")


def check_small_slices(order, dtype, seed):
    """Gates on more qubits than a slice holds (three-qubit gates on slices of two, pair gates on slices of
    one): alone and in circuits, as on one process. Qubit-list gates (one set) keep their refusal."""
    g = P.bit_length() - 1
    rng = np.random.default_rng(seed)
    fixed = [gate for gate in ALL_GATES if not C.c_x_ <= gate <= C.任意U_]
    for nl in (1, 2):
        n = g + nl
        if n < 3:
            continue
        host = random_state(rng, n, dtype=dtype)
        ref, rw = upload(host, default_order=order)
        state, work = distributed(host, order, dtype)
        for gate in fixed + [C.ccx_, C.ccz_, C.ccp_, C.cswap_] * 3:
            params = random_case(gate, rng, n, order)[0]
            assert C.量子门_内核(gate, ref, rw, params) == 0
            assert C.量子门_内核(gate, state, work, params) == 0, (gate, n)
            assert np.array_equal(gathered(state, work), download(ref, rw)), (gate, n)
        circuit = [(int(gate), random_case(int(gate), rng, n, order)[0]) for gate in rng.choice(fixed, 60)]
        assert C.量子线路_内核(ref, rw, circuit) == C.量子线路_内核(state, work, circuit) == (len(circuit), 0)
        assert np.array_equal(gathered(state, work), download(ref, rw)), n


def check_layout(n, order, dtype, seed):
    """Normalisation, reversal and permutations, mixed with gates and measurements."""
    rng = np.random.default_rng(seed)
    host = 3 * random_state(rng, n, dtype=dtype, normalised=False)
    ref, rw = upload(host, default_order=order)
    state, work = distributed(host, order, dtype)
    assert C.归一化方法_内核(ref, rw) == C.归一化方法_内核(state, work) == 0
    assert np.array_equal(gathered(state, work), download(ref, rw))
    circuit = circuit_for(rng, n, order, 30)
    steps = [lambda s, w: C.颠倒方法_内核(s, w),
             lambda s, w: C.量子线路_内核(s, w, circuit)[1],
             lambda s, w, q=[int(x) for x in rng.permutation(n)]: C.重排方法_内核(s, w, q),
             lambda s, w, q=[int(x) for x in rng.permutation(n)]: C.重排方法_内核(s, w, np.array(q)),
             lambda s, w: C.量子门_内核(C.cx_, s, w, (0, n - 1, 1)),
             lambda s, w: C.颠倒方法_内核(s, w)]
    for step in steps:
        assert step(ref, rw) == step(state, work) == 0
        assert np.array_equal(gathered(state, work), download(ref, rw))
    # A permuted map read by a measurement without a gathering first.
    assert C.重排方法_内核(ref, rw, list(range(n))[::-1]) == C.重排方法_内核(state, work, list(range(n))[::-1]) == 0
    want, got = C.取测量概率_内核(ref, rw, None), C.取测量概率_内核(state, work, None)
    assert want[1] == got[1] == 0 and np.array_equal(want[0], got[0])
    C.设置采样随机种子_内核(13)
    assert C.含检查的态矢归一化_内核(state, work) == (None, 0)
    want = C.重复测量_内核(ref, rw, 1000, None, "样本", False)
    C.设置采样随机种子_内核(13)
    got = C.重复测量_内核(state, work, 1000, None, "样本", False)
    assert np.array_equal(want[0], got[0])
    # A row of zeros cannot be normalised: flagged and left zeros.
    zero = np.zeros_like(host)
    ref, rw = upload(zero, default_order=order)
    state, work = distributed(zero, order, dtype)
    assert C.含检查的态矢归一化_内核(ref, rw) == C.含检查的态矢归一化_内核(state, work) == (1, Code.not_normalisable)
    assert C.归一化方法_内核(state, work) == Code.not_normalisable
    assert not np.any(gathered(state, work))


def check_refusals():
    n = 14
    work = C.分配缓存_内核(n - (P.bit_length() - 1), 1, np.complex128, 0)[0]
    state, code = C.分布量子态_内核(n, np.complex128, True, comm, None, None)
    assert code == 0
    whole = gathered(state, work)
    assert whole[0] == 1 and np.count_nonzero(whole) == 1
    # Functions that do not serve distributed states answer Code.unsuitable_arrays and leave it alone.
    for call in [lambda: C.取态矢_内核(state, work)[1], lambda: C.添加量子比特_内核(state, work, 1, 0, None)[1],
                 lambda: C.取密度矩阵元_内核(state, work, [0], [0])[1],
                 lambda: C.拼接各量子态_内核(work, [state], np.complex128)[1]]:
        assert call() == Code.unsuitable_arrays
    # Its slice alone (in this process's qubit order) is no state: DLPack refuses it, a copy of it too.
    for copy in (None, True):
        try:
            state.__dlpack__(copy=copy)
        except BufferError:
            continue
        raise AssertionError(f"a spread state was exported with copy={copy}")
    # A mismatched call: every process answers Code.processes_disagree, and the next agreed call works again.
    assert C.量子门_内核(C.x_, state, work, (rank % 2,)) == (Code.processes_disagree if P > 1 else 0)
    assert C.量子门_内核(C.x_, state, work, (0,)) == 0
    assert C.初始化方法_内核(state, work, [rank % 2], 0.1, 0.2, None) == (Code.processes_disagree if P > 1 else 0)
    # Bad inputs answer their codes on every process.
    assert C.量子门_内核(C.x_, state, work, (n,)) == Code.bad_value
    assert C.分布量子态_内核(n, np.complex128, True, "not a communicator", None, None) == (None, Code.bad_value)
    assert C.收集分布量子态_内核(state, work, P, None, None) == (None, Code.bad_value)
    # A bad order answers its code everywhere and leaves the map alone.
    whole = gathered(state, work)
    for order, want in [([0, 1], Code.length_mismatch), (list(range(n - 1)) + [0], Code.repeated_entry),
                        (None, Code.bad_value)]:
        assert C.重排方法_内核(state, work, order) == want
    assert np.array_equal(gathered(state, work), whole)
    # A communicator of 3 processes cannot split a state.
    if P >= 4:
        sub = comm.Split(0 if rank < 3 else 1, rank)
        if rank < 3:
            assert C.分布量子态_内核(n, np.complex128, True, sub, None, None) == (None, Code.unsuitable_arrays)
        sub.Free()


def check_calls_within_a_circuit():
    """A circuit's list whose __iter__ calls in again, on one process only: the inner call answers
    Code.call_within_call at once (it would pair with exchanges the others do not make), the circuit runs."""
    n = 8
    host = random_state(np.random.default_rng(3), n)
    ref, rw = upload(host)
    state, work = distributed(host, True, np.complex128)
    inner = []

    class CallingIn(list):
        def __iter__(self):
            if rank == 0:
                inner.append(C.量子门_内核(C.h_, state, work, (0,)))  # qubit 0: a global one where P > 1
                inner.append(C.取测量概率_内核(state, work, [0])[1])
            return super().__iter__()

    circuit = [(C.h_, (0,)), (C.cx_, (0, n - 1, None)), (C.rz_, (1, 0.3))]
    assert C.量子线路_内核(state, work, CallingIn(circuit)) == (len(circuit), 0)
    assert C.量子线路_内核(ref, rw, circuit) == (len(circuit), 0)
    assert inner == ([Code.call_within_call] * 2 if rank == 0 else []), inner
    assert np.array_equal(gathered(state, work), download(ref, rw))


check_refusals()
check_calls_within_a_circuit()
check_small_slices(True, np.complex128, 5)
check_small_slices(False, np.complex64, 6)
for seed, (n, order, dtype) in enumerate([(12, True, np.complex128), (17, True, np.complex128),
                                          (17, False, np.complex128), (16, True, np.complex64)]):
    check_state(n, order, dtype, seed)
    check_layout(n, order, dtype, seed)
if rank == 0:
    print(f"distributed checks passed on {P} processes")
