"""The layered circuit of bench_circuits.py on this engine and on peer simulators, in one table.

Peers are not dependencies of the project and this script is never run by CI or the tests. It wants a
scratch environment holding the peers and the engine:

    python3 -m venv /tmp/peers
    /tmp/peers/bin/pip install qulacs qiskit-aer qsimcirq pennylane pennylane-lightning numpy .
    OMP_NUM_THREADS=8 /tmp/peers/bin/python bench/bench_circuit_peers.py --qubits 20 24

A peer that does not import is skipped and named. Every variant first runs the circuit on --check-qubits
qubits and must agree with this engine (1e-10 for c128, 1e-4 for c64 or when a peer computes in single
precision only); a variant that disagrees is not timed. The translation maps our qubit q (the most
significant index bit) to the peer's own label of that bit, so each peer's final vector has our index
order and the timed circuits are the same circuit. The timed run's vector is compared again (max |diff|).
Qulacs computes in complex128 and qsim in complex64 whatever --dtype asks; the `computes` column says so.

What the timer covers: ours, the one call (circuit) or the gate calls (gate by gate) on a fresh |0...0>
state. Qulacs: update_quantum_state on a state reset outside the timer; the optimiser runs outside it.
Aer: backend.run(...).result() of a circuit transpiled beforehand (optimisation level 0, so the gates stay
as written), which includes making the state, Aer's own fusion pass and handing the state back. qsim:
simulate(), which includes translating the cirq circuit, making the state and handing it back. Lightning:
device.execute() of a prepared tape, which includes making the state and handing it back.
Each time is the median of --repeat runs after one warm-up (the warm-up is the run whose vector is compared).
"""
import gc
from importlib import metadata
import os
import statistics
import sys
import time

# Every peer and our launch pool read these when they start; set them before any of them is imported.
THREADS = int(os.environ.get("OMP_NUM_THREADS") or os.cpu_count() or 1)
os.environ["OMP_NUM_THREADS"] = str(THREADS)
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

import numpy as np  # noqa: E402

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_circuits import fresh, layered  # noqa: E402
from common import parse_args  # noqa: E402

DTYPES = {"c64": np.complex64, "c128": np.complex128}  # short names in the printed rows
SHORT = {np.complex64: "c64", np.complex128: "c128"}

TOLERANCE = {"c128": 1e-10, "c64": 1e-4}


def neutral(circuit):
    """Our (gate ID, parameters) items as ('h', q) / ('cx', control, target) / ('rz', q, angle)."""
    ops = []
    for gate, p in circuit:
        if gate == C.h_:
            ops.append(("h", p[0]))
        elif gate == C.cx_:
            ops.append(("cx", p[0], p[1]))
        elif gate == C.rz_:
            ops.append(("rz", p[0], p[1]))
        else:
            raise ValueError(f"no translation for gate {gate}")
    return ops


class Variant:
    """One way to run the circuit: reset() is untimed, run() is timed, vector(result) gives the state."""

    def __init__(self, engine, setting, precision, reset, run, vector, group=None):
        self.engine, self.setting, self.precision = engine, setting, precision
        self.group = group or setting  # the summary keeps the fastest variant of each group
        self.reset, self.run, self.vector = reset, run, vector


# Ours ---------------------------------------------------------------------------------------------

def ours(n, name, circuit):
    dtype = DTYPES[name]
    box = {}

    def reset():
        box.clear()
        box["state"], box["work"] = fresh(n, dtype)

    def whole():
        index, code = C.量子线路_内核(box["state"], box["work"], circuit)
        assert code == 0, (index, code)

    def one_by_one():
        for gate, p in circuit:
            code = C.量子门_内核(gate, box["state"], box["work"], p)
            assert code == 0, code

    def vector(_):
        v, code = C.取态矢_内核(box["state"], box["work"])
        assert code == 0, code
        return v

    return [Variant("ours", "circuit", name, reset, whole, vector),
            Variant("ours", "gate by gate", name, reset, one_by_one, vector)]


# Peers: each builder answers its variants for (n, dtype name, neutral ops), and a version line -------

def qulacs_variants(n, name, ops):
    import qulacs
    from qulacs.circuit import QuantumCircuitOptimizer

    def build():
        circuit = qulacs.QuantumCircuit(n)
        for op in ops:  # qulacs labels the least significant bit 0
            if op[0] == "h":
                circuit.add_H_gate(n - 1 - op[1])
            elif op[0] == "cx":
                circuit.add_CNOT_gate(n - 1 - op[1], n - 1 - op[2])
            else:
                circuit.add_RotZ_gate(n - 1 - op[1], op[2])
        return circuit

    state = qulacs.QuantumState(n)  # double precision only

    def variant(circuit, setting, group=None):
        return Variant("qulacs", setting, "c128", state.set_zero_state,
                       lambda: circuit.update_quantum_state(state), lambda _: state.get_vector(), group)

    variants = [variant(build(), "plain")]
    for block in range(2, 6):
        circuit = build()
        QuantumCircuitOptimizer().optimize(circuit, block)
        variants.append(variant(circuit, f"optimize block {block}", "optimize"))
    return variants


def qulacs_version():
    import qulacs
    return f"qulacs {qulacs.__version__}"


def aer_variants(n, name, ops):
    from qiskit import QuantumCircuit, transpile
    from qiskit_aer import AerSimulator

    qc = QuantumCircuit(n)
    for op in ops:  # Qiskit labels the least significant bit 0
        if op[0] == "h":
            qc.h(n - 1 - op[1])
        elif op[0] == "cx":
            qc.cx(n - 1 - op[1], n - 1 - op[2])
        else:
            qc.rz(op[2], n - 1 - op[1])
    qc.save_statevector()
    precision = "double" if name == "c128" else "single"
    variants = []
    for fusion in (True, False):
        sim = AerSimulator(method="statevector", precision=precision, fusion_enable=fusion,
                           max_parallel_threads=THREADS)
        compiled = transpile(qc, sim, optimization_level=0)
        variants.append(Variant("aer", f"fusion {'on' if fusion else 'off'}", name, lambda: None,
                                lambda sim=sim, compiled=compiled: sim.run(compiled).result(),
                                lambda r: np.asarray(r.get_statevector())))
    return variants


def aer_version():
    import qiskit
    import qiskit_aer
    return f"qiskit-aer {qiskit_aer.__version__} (qiskit {qiskit.__version__})"


def qsim_variants(n, name, ops):
    import cirq
    import qsimcirq

    q = cirq.LineQubit.range(n)  # cirq puts the first qubit in the most significant bit, as we do
    gates = []
    for op in ops:
        if op[0] == "h":
            gates.append(cirq.H(q[op[1]]))
        elif op[0] == "cx":
            gates.append(cirq.CNOT(q[op[1]], q[op[2]]))
        else:
            gates.append(cirq.rz(op[2]).on(q[op[1]]))
    circuit = cirq.Circuit(gates)
    variants = []
    for size in range(2, 5):
        sim = qsimcirq.QSimSimulator(qsimcirq.QSimOptions(max_fused_gate_size=size, cpu_threads=THREADS))
        variants.append(Variant("qsim", f"fused gate size {size}", "c64", lambda: None,
                                lambda sim=sim: sim.simulate(circuit),
                                lambda r: r.final_state_vector, "fused"))
    return variants


def qsim_version():
    import cirq
    import qsimcirq
    return f"qsimcirq {qsimcirq.__version__} (cirq {cirq.__version__})"


def lightning_variants(n, name, ops):
    import pennylane as qml

    dev = qml.device("lightning.qubit", wires=n, c_dtype=DTYPES[name])
    gates = []
    for op in ops:  # wire 0 is the most significant bit, as ours
        if op[0] == "h":
            gates.append(qml.Hadamard(op[1]))
        elif op[0] == "cx":
            gates.append(qml.CNOT([op[1], op[2]]))
        else:
            gates.append(qml.RZ(op[2], wires=op[1]))
    tape = qml.tape.QuantumScript(gates, [qml.state()])
    return [Variant("lightning", "lightning.qubit", name, lambda: None,
                    lambda: dev.execute(tape), np.asarray)]


def lightning_version():
    import pennylane as qml
    import pennylane_lightning  # noqa: F401
    return f"pennylane-lightning {metadata.version('pennylane-lightning')} (pennylane {qml.__version__})"


PEERS = [("qulacs", qulacs_variants, qulacs_version), ("aer", aer_variants, aer_version),
         ("qsim", qsim_variants, qsim_version), ("lightning", lightning_variants, lightning_version)]


# Running -----------------------------------------------------------------------------------------

def warm_and_time(variant, repeat):
    """(vector of the warm-up run, median seconds of `repeat` runs after it)."""
    variant.reset()
    v = variant.vector(variant.run())
    times = []
    for _ in range(repeat):
        variant.reset()
        t = time.perf_counter()
        variant.run()
        times.append(time.perf_counter() - t)
    return v, statistics.median(times)


def tolerance(name, precision):
    return TOLERANCE["c64"] if "c64" in (name, precision) else TOLERANCE[name]


def deviation(a, b):
    return float(np.max(np.abs(np.asarray(a, np.complex128) - np.asarray(b, np.complex128))))


def checked_peers(m, name, available, layers):
    """Run each peer variant on m qubits against ours; answer the settings that agree."""
    reference = None
    for variant in ours(m, name, layered(m, layers))[:1]:
        variant.reset()
        reference = variant.vector(variant.run())
    agreed = set()
    for peer, build, _ in available:
        for variant in build(m, name, neutral(layered(m, layers))):
            variant.reset()
            error = deviation(variant.vector(variant.run()), reference)
            ok = error <= tolerance(name, variant.precision)
            print(f"check {m} qubits {name}: {peer} {variant.setting}: max |diff| {error:.2e} "
                  f"{'ok' if ok else 'DISAGREES, not timed'}")
            if ok:
                agreed.add((peer, variant.setting))
    return agreed


def main():
    def options(parser):
        parser.add_argument("--layers", type=int, default=10)
        parser.add_argument("--repeat", type=int, default=3)
        parser.add_argument("--check-qubits", type=int, default=6)
        parser.add_argument("--peers", nargs="+", choices=[p[0] for p in PEERS], default=[p[0] for p in PEERS])

    args = parse_args(__doc__, (20, 24, 26), ("complex128", "complex64"), options)
    args.dtypes = [SHORT[d] for d in args.dtypes]

    available = []
    for peer, build, version in PEERS:
        if peer not in args.peers:
            continue
        try:
            line = version()
        except ImportError as e:
            print(f"skipping {peer}: not importable ({e})")
            continue
        available.append((peer, build, version))
        print(line)
    print(f"threads {THREADS}, OMP_WAIT_POLICY={os.environ['OMP_WAIT_POLICY']}, {args.layers} layers, "
          f"median of {args.repeat} after one warm-up")

    agreed = {name: checked_peers(args.check_qubits, name, available, args.layers) for name in args.dtypes}

    header = (f"{'n':>3} {'dtype':>5} {'engine':>9} {'setting':<20} {'computes':>8} {'time':>10} "
              f"{'circuit/peer':>12} {'gates/peer':>10} {'max|diff|':>9}")
    summary = []
    print(header)
    for n in args.qubits:
        for name in args.dtypes:
            circuit = layered(n, args.layers)
            ops = neutral(circuit)
            mine = ours(n, name, circuit)
            reference, t_circuit = warm_and_time(mine[0], args.repeat)
            _, t_gates = warm_and_time(mine[1], args.repeat)
            best = {}

            def report(variant, t, error):
                row = (f"{n:>3} {name:>5} {variant.engine:>9} {variant.setting:<20} {variant.precision:>8} "
                       f"{t * 1e3:>8.1f}ms {t_circuit / t:>11.2f}x {t_gates / t:>9.2f}x {error:>9.1e}"
                       + (" DISAGREES" if error > tolerance(name, variant.precision) else ""))
                print(row, flush=True)
                key = (variant.engine, variant.group)
                if key not in best or t < best[key][0]:
                    best[key] = (t, row)

            report(mine[0], t_circuit, 0.0)
            report(mine[1], t_gates, 0.0)
            del mine
            # Each peer's variants (and the state they hold) go before the next peer runs.
            for peer, build, _ in available:
                for variant in build(n, name, ops):
                    if (peer, variant.setting) in agreed[name]:
                        v, t = warm_and_time(variant, args.repeat)
                        report(variant, t, deviation(v, reference))
                        del v
                variant = None
                gc.collect()
            summary += [row for _, row in best.values()]
            del reference
            gc.collect()
    print("\nThe fastest setting of each variant. circuit/peer and gates/peer: our time (one call, gate by "
          "gate) over the row's;\nbelow 1 means ours is faster. computes: the precision the engine works "
          "in.\n" + header + "\n" + "\n".join(summary))


if __name__ == "__main__":
    main()
