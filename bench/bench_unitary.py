"""Time of 任意U_ on k qubits beside the sweep floor of the same state bytes, measured in the same run.

The floor is one in-place read-write sweep (a NumPy multiply by 1, split over as many threads as the
engine's pool has) over the whole state, which a dense unitary reads and writes once. The gate's qubits
sit in the middle of the index. The engine reads OMP_NUM_THREADS once (default here: every processor).
Each row is recorded with the floor as its limit.

The unitarity check of the gate's matrix is timed beside NumPy's U^dagger U on the same matrix in the
same run (NumPy's BLAS on as many threads, OMP_NUM_THREADS): the call is given a matrix that fails only in
its last entry, so that it checks everything and then neither copies nor applies it. `peak` is the share
of the cores' arithmetic peak that the check's counted operations reach (8 real operations per complex
multiply-add, the upper triangle: 4 d^3 in all; the check's code is AVX2, 4 lanes, on either ISA path).

    OMP_NUM_THREADS=16 python bench/bench_unitary.py                     # k = 1..6 and 8 at 24 qubits, k = 2 at 26
    python bench/bench_unitary.py --ks 2 3 --qubits 24 --dtype complex128 --large
    OMP_NUM_THREADS=4 python bench/bench_unitary.py --ks --large --check 10 11   # the unitarity check only

--qsim times the dense 2-qubit gate in complex64 beside qsim's (qsimcirq, in the same process and on as
many threads; run under an interpreter that has it and this engine, e.g. PYTHONPATH=<dir of C_cuda's .so>
.venv/peers/bin/python). qsim has no call per gate: its figure is the slope (T(3m) - T(m)) / 2m of whole
simulations over the count of the gate, fusion off, the gate on a ladder of overlapping neighbouring pairs
around the middle (no two gates in a row on one pair, which qsim would fuse); ours is the mean per call
over the same pairs.
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_gates import make_state, per_call, sweep_seconds  # noqa: E402
from common import best_time, core_peak_flops, engine_threads, isa_path, parse_args, record  # noqa: E402


def random_unitary(k, seed):
    d = 1 << k
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.standard_normal((d, d)) + 1j * rng.standard_normal((d, d)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def main():
    def options(parser):
        parser.add_argument("--ks", type=int, nargs="*", default=[1, 2, 3, 4, 5, 6, 8], metavar="K",
                            help="gate sizes in qubits (default: 1 2 3 4 5 6 8; none when given bare)")
        parser.add_argument("--large", type=int, nargs="*", default=[26], metavar="N",
                            help="qubit counts timed for k = 2 only (default: 26; none when given bare)")
        parser.add_argument("--check", type=int, nargs="*", default=[10, 11], metavar="K",
                            help="matrix sizes whose unitarity check is timed (default: 10 11; none when bare)")
        parser.add_argument("--qsim", action="store_true", help="the 2-qubit complex64 gate beside qsim's")

    args = parse_args(__doc__, [24], ("complex128", "complex64"), options)
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")
    import C_cuda as C

    threads = engine_threads()
    print(f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}, OMP_WAIT_POLICY="
          f"{os.environ['OMP_WAIT_POLICY']}, {isa_path()}: floor = one in-place sweep of the state on {threads} threads")
    print("host ms: the same call on a k-qubit state (the matrix check, its transposition and upload); peak: the "
          "share of the cores' arithmetic peak (4 double lanes, either ISA path) that the gate's counted operations "
          "reach, 8 per complex multiply-add (3 products, 1 FMA, 3 sums), 2^k of them per amplitude")
    print(f"{'k':>2} {'dtype':<10} {'n':>3} {'time ms':>10} {'floor ms':>10} {'ratio':>7} {'host ms':>8} {'peak':>6}")
    # dict.fromkeys: a size in both --qubits and --large is timed once for k = 2.
    runs = list(dict.fromkeys([(n, k) for n in args.qubits for k in args.ks] + [(n, 2) for n in args.large]))
    with ThreadPoolExecutor(threads) as pool:
        for dtype in args.dtypes:
            dtype_name = np.dtype(dtype).name
            itemsize = np.dtype(dtype).itemsize
            for n in sorted({n for n, _ in runs}):
                buffer = np.ones((1 << n) * itemsize // 8)
                state, work = make_state(C, n, dtype)
                for k in [k for m, k in runs if m == n]:
                    u = random_unitary(k, seed=k)
                    qubits = list(range(n // 2 - k // 2, n // 2 - k // 2 + k))
                    params = (qubits, u)
                    assert C.量子门_内核(C.任意U_, state, work, params) == 0, k
                    # Measured next to the gate: on a shared machine the bandwidth drifts.
                    floor = sweep_seconds(pool, threads, buffer, n, itemsize, n // 2, 0)
                    seconds = per_call(lambda: C.量子门_内核(C.任意U_, state, work, params), min_seconds=0.3)
                    small, small_work = make_state(C, k, dtype)
                    host = per_call(lambda: C.量子门_内核(C.任意U_, small, small_work, (list(range(k)), u)))
                    peak = 8 * float(1 << k) * float(1 << n) / seconds / (threads * core_peak_flops(4))
                    print(f"{k:>2} {dtype_name:<10} {n:>3} {seconds * 1e3:>10.3f} {floor * 1e3:>10.3f} "
                          f"{seconds / floor:>7.2f} {host * 1e3:>8.3f} {peak:>6.0%}", flush=True)
                    record(f"任意U_ {k}q", dtype, n, seconds, floor, k=k, host=host, peak=peak)
                del state, work, buffer
    check_table(C, args.check, threads)
    if args.qsim:
        qsim_table(C, args.qubits, threads)


def qsim_seconds(n, u, pairs, threads):
    """qsim's seconds per dense 2-qubit complex64 gate: the slope over the pairs (index bits, low first)."""
    import cirq
    import qsimcirq

    sim = qsimcirq.QSimSimulator(qsimcirq.QSimOptions(cpu_threads=threads, max_fused_gate_size=1))
    qubits = cirq.LineQubit.range(n)  # LineQubit(0) is the most significant index bit

    def seconds(gate_pairs):
        ops = [cirq.MatrixGate(u).on(qubits[n - 1 - b1], qubits[n - 1 - b0]) for b0, b1 in gate_pairs]
        options = dict(sim.qsim_options)
        options["c"], _ = sim._translate_circuit(qsimcirq.QSimCircuit(cirq.Circuit(ops)), "translate_cirq_to_qsim",
                                                 qubits)
        options["s"] = 0
        return best_time(lambda: sim._sim_module.qsim_simulate_fullstate(options, 0), repeat=5)

    m = len(pairs) // 3
    return (seconds(pairs) - seconds(pairs[:m])) / (len(pairs) - m)


def qsim_table(C, qubits, threads):
    """The dense 2-qubit gate in complex64, ours against qsim's, on the same pairs and threads."""
    print(f"dense 2-qubit U, complex64, vs qsim (slope of whole simulations), {threads} threads")
    print(f"{'n':>3} {'ours ms':>9} {'qsim ms':>9} {'ours/qsim':>10}")
    u = random_unitary(2, seed=2)
    for n in qubits:
        low = n // 2 - 4
        pairs = [(low + i % 8, low + i % 8 + 1) for i in range(48)]
        state, work = make_state(C, n, np.complex64)
        # The gate's matrix as the engine takes it: entry 0 of the list is the most significant matrix bit.
        calls = [(lambda q=(b1, b0): C.量子门_内核(C.任意U_, state, work, (list(q), u))) for b0, b1 in pairs]
        assert all(call() == 0 for call in calls)
        ours = min(per_call(lambda: [call() for call in calls], min_seconds=0.3) for _ in range(3)) / len(calls)
        theirs = qsim_seconds(n, u, pairs, threads)
        print(f"{n:>3} {ours * 1e3:>9.3f} {theirs * 1e3:>9.3f} {ours / theirs:>10.2f}", flush=True)
        record("任意U_ 2q vs qsim", np.complex64, n, ours, theirs, k=2)
        del state, work


def check_table(C, ks, threads):
    """The unitarity check against NumPy's U^dagger U, best of a few, on the same threads."""
    if not ks:
        return
    print(f"unitarity check vs NumPy's U^dagger U, {threads} threads (OPENBLAS_CORETYPE="
          f"{os.environ.get('OPENBLAS_CORETYPE', 'unset')}), best of 3")
    print(f"{'k':>2} {'check ms':>10} {'NumPy ms':>10} {'ratio':>7} {'peak':>6}")
    for k in ks:
        u = random_unitary(k, seed=k)
        late = u.copy()
        late[-1, -1] += 1e-9
        state, work = C.创建初始量子态_内核(k, 1, np.complex128, True, True)[0], C.分配缓存_内核(k, 1, np.complex128, 0)[0]
        call = lambda: C.量子门_内核(C.任意U_, state, work, (list(range(k)), late))  # noqa: E731
        assert call() != 0
        ours = best_time(call, repeat=3)
        numpy = best_time(lambda: u.conj().T @ u, repeat=3)
        peak = 4 * float(1 << k) ** 3 / ours / (threads * core_peak_flops(4))
        print(f"{k:>2} {ours * 1e3:>10.1f} {numpy * 1e3:>10.1f} {ours / numpy:>7.2f} {peak:>6.0%}", flush=True)
        record(f"unitarity check {k}q", np.complex128, k, ours, numpy, k=k)


if __name__ == "__main__":
    main()
