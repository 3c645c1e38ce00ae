"""The gates of bench_gates.py on peer simulators, for its side-by-side table (--peers).

Each peer applies the same gate to the same index bits of a state of the same size and precision, in the
bench's process and with its thread count. A peer that does not import is left out and named once. Peers
are not dependencies of the project: run the bench under an interpreter that has them and this engine.

What is timed: Qulacs, update_quantum_state of a gate made beforehand; Aer, the AerState apply call and
the flush that runs it;
Lightning, the state vector's gate method. qsim has no call per gate: its figure is the slope of a whole
simulation over the count of the gate in the circuit ((T(2m) - T(m)) / m, gate fusion off), so that making
the state and handing it back cancel out; it computes in complex64 only, and runs its AVX2 build where
C_CUDA_PORTABLE_ONLY=1 keeps this engine to its AVX2 code.
"""
import importlib
import os
import sys
import time
import types

import numpy as np


clock = time.perf_counter


def use_thread_time():
    """Times from now on are the calling thread's processor time: on one thread, a loaded machine's other
    work then does not count (every peer computes on the calling thread there too)."""
    global clock
    clock = time.thread_time


def best_per_call(f, calls, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = clock()
        for _ in range(calls):
            f()
        best = min(best, (clock() - t) / calls)
    return best


def _rz(theta):
    return np.array([np.exp(-0.5j * theta), np.exp(0.5j * theta)])


def _rzz(theta):
    e, o = np.exp(-0.5j * theta), np.exp(0.5j * theta)
    return np.array([e, o, o, e])


class Qulacs:
    name = "qulacs"
    dtypes = (np.complex128,)

    def __init__(self, n, dtype, threads):
        import qulacs
        self.g = importlib.import_module("qulacs.gate")
        self.state = qulacs.QuantumState(n)
        self.state.set_Haar_random_state(1)

    def gate(self, label, bits, theta, matrix):
        g = self.g
        made = {
            "h": lambda: g.H(bits[0]), "rx": lambda: g.RX(bits[0], theta), "rz": lambda: g.RZ(bits[0], theta),
            "cx": lambda: g.CNOT(bits[0], bits[1]), "cz": lambda: g.CZ(bits[0], bits[1]),
            "rzz": lambda: g.PauliRotation(bits[:2], [3, 3], theta), "swap": lambda: g.SWAP(bits[0], bits[1]),
            "ccx": lambda: g.TOFFOLI(bits[0], bits[1], bits[2]),
            "u": lambda: g.DenseMatrix(list(bits), matrix),
        }.get(label)
        if made is None:
            return None
        gate, state = made(), self.state
        return lambda: gate.update_quantum_state(state)


class Aer:
    name = "aer"
    dtypes = (np.complex64, np.complex128)

    def __init__(self, n, dtype, threads):
        from qiskit_aer.quantum_info.states.aer_state import AerState
        precision = "single" if dtype == np.complex64 else "double"
        self.state = AerState(method="statevector", precision=precision, max_parallel_threads=threads,
                              statevector_parallel_threshold=1)
        self.state.allocate_qubits(n)
        self.state.initialize()
        for b in range(n):
            self.state.apply_h(b)

    def gate(self, label, bits, theta, matrix):
        s, b = self.state, list(bits)
        apply = {
            "h": lambda: s.apply_h(b[0]), "rz": lambda: s.apply_diagonal([b[0]], _rz(theta)),
            "cx": lambda: s.apply_cx(b[0], b[1]), "cz": lambda: s.apply_cz(b[0], b[1]),
            "rzz": lambda: s.apply_diagonal(b[:2], _rzz(theta)), "swap": lambda: s.apply_mcswap([], b[0], b[1]),
            "ccx": lambda: s.apply_mcx(b[:2], b[2]), "u": lambda: s.apply_unitary(b, matrix),
        }.get(label)
        if apply is None:
            return None

        def applied():  # AerState buffers operations until flushed
            apply()
            s.flush()
        return applied


class Lightning:
    name = "lightning"
    dtypes = (np.complex64, np.complex128)

    def __init__(self, n, dtype, threads):
        ops = importlib.import_module("pennylane_lightning.lightning_qubit_ops")
        self.n = n
        self.sv = (ops.StateVectorC64 if dtype == np.complex64 else ops.StateVectorC128)(n)
        for q in range(n):
            self.sv.Hadamard([q], False, [])

    def gate(self, label, bits, theta, matrix):
        sv, w = self.sv, [self.n - 1 - b for b in bits]  # wire 0 is the most significant bit
        flat = None if matrix is None else np.ascontiguousarray(matrix.astype(np.complex128).ravel())
        return {
            "h": lambda: sv.Hadamard(w[:1], False, []), "rx": lambda: sv.RX(w[:1], False, [theta]),
            "rz": lambda: sv.RZ(w[:1], False, [theta]), "cx": lambda: sv.CNOT(w[:2], False, []),
            "cz": lambda: sv.CZ(w[:2], False, []), "rzz": lambda: sv.IsingZZ(w[:2], False, [theta]),
            "swap": lambda: sv.SWAP(w[:2], False, []), "ccx": lambda: sv.Toffoli(w[:3], False, []),
            "u": lambda: sv.applyMatrix(flat, w, False),
        }.get(label)


class Qsim:
    name = "qsim"
    dtypes = (np.complex64,)
    slope = True  # gate() gives seconds per gate, not a callable

    def __init__(self, n, dtype, threads):
        self.cirq = importlib.import_module("cirq")
        if os.environ.get("C_CUDA_PORTABLE_ONLY") == "1" and "qsimcirq" not in sys.modules:
            # With the engine kept to its x86-64-v3 code, qsim's AVX2 build too: qsimcirq loads the build its
            # detection names, and only one of them can be loaded.
            decide = types.ModuleType("qsimcirq.qsim_decide")
            decide.detect_instructions, decide.detect_gpu, decide.detect_custatevec = lambda: 1, lambda: 1, lambda: 0
            sys.modules["qsimcirq.qsim_decide"] = decide
        qsimcirq = importlib.import_module("qsimcirq")
        self.qsimcirq = qsimcirq
        self.sim = qsimcirq.QSimSimulator(qsimcirq.QSimOptions(cpu_threads=threads, max_fused_gate_size=1))
        self.qubits = self.cirq.LineQubit.range(n)
        self.n = n
        self.best = {}
        self.module = self.sim._sim_module

    def _op(self, label, bits, theta, matrix):
        c, q = self.cirq, [self.qubits[self.n - 1 - b] for b in bits]  # LineQubit(0) is the most significant
        return {
            "h": lambda: c.H(q[0]), "rx": lambda: c.rx(theta).on(q[0]), "rz": lambda: c.rz(theta).on(q[0]),
            "cx": lambda: c.CNOT(q[0], q[1]), "cz": lambda: c.CZ(q[0], q[1]),
            "rzz": lambda: c.ZZPowGate(exponent=theta / np.pi, global_shift=-0.5).on(q[0], q[1]),
            "swap": lambda: c.SWAP(q[0], q[1]), "ccx": lambda: c.CCX(q[0], q[1], q[2]),
            "u": lambda: c.MatrixGate(matrix).on(*q),
        }.get(label)

    def _seconds(self, ops, repeat):
        circuit = self.qsimcirq.QSimCircuit(self.cirq.Circuit(ops))
        options = dict(self.sim.qsim_options)
        options["c"], _ = self.sim._translate_circuit(circuit, "translate_cirq_to_qsim", self.qubits)
        options["s"] = 0
        simulate = self.module.qsim_simulate_fullstate
        return best_per_call(lambda: simulate(options, 0), 1, repeat)

    def gate(self, label, bits, theta, matrix, m=4, repeat=5):
        if self._op(label, bits, theta, matrix) is None:
            return None
        # The gate on 2m disjoint shifts of its bits (qsim fuses repeated gates on the same qubits, even
        # with fusion off), in the index range around them: the figure is the mean over these positions.
        width = len(bits)
        m = min(m, self.n // (2 * width))
        span = 2 * m * width
        low = min(max(min(bits) - span // 2, 0), self.n - span)
        sets = [[low + k * width + (b - min(bits)) % width for b in range(width)] for k in range(2 * m)]
        ops = [self._op(label, s, theta, matrix)() for s in sets]
        # Each circuit's best over every call for this gate, so that repeated calls sharpen one slope.
        key = (label, tuple(bits))
        one, two = self._seconds(ops[:m], repeat), self._seconds(ops, repeat)
        one, two = min(one, self.best.get((key, 1), one)), min(two, self.best.get((key, 2), two))
        self.best[(key, 1)], self.best[(key, 2)] = one, two
        return max(two - one, 0.0) / m


PEERS = (Qulacs, Aer, Lightning, Qsim)


def available(n, dtype, threads, missing):
    """The peers that import and compute in dtype, each with a state of n qubits; names that failed are
    added to `missing`."""
    made = []
    for peer in PEERS:
        if dtype not in peer.dtypes:
            continue
        try:
            made.append(peer(n, dtype, threads))
        except ImportError:
            missing.add(peer.name)
    return made


def seconds(peer, label, bits, theta, matrix, min_seconds=0.05):
    """Seconds per gate of the peer (None where it has no such gate): the best of a few batches of calls,
    each batch taking about min_seconds."""
    f = peer.gate(label, bits, theta, matrix)
    if f is None or getattr(peer, "slope", False):
        return f
    calls = 1
    while best_per_call(f, calls, repeat=1) * calls < min_seconds:
        calls *= 2
    return best_per_call(f, calls)
