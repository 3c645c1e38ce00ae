"""Circuits on this engine and on peer simulators, in one table: seeded random grid circuits in the moment
format (examples/random_circuit.py: h, t, √X, √Y and cz on a grid by default, as published random circuits
are; --one and --two pick other gates, fs and rz among them) and the layered circuit of bench_circuits.py.

Peers are not dependencies of the project and this script is never run by CI or the tests. It wants a
scratch environment holding the peers and the engine:

    python3 -m venv .venv/peers
    .venv/peers/bin/pip install qulacs qiskit-aer qsimcirq pennylane pennylane-lightning numpy .
    OMP_NUM_THREADS=8 .venv/peers/bin/python bench/bench_circuit_peers.py --qubits 20 24
    OMP_NUM_THREADS=2 .venv/peers/bin/python bench/bench_circuit_peers.py --circuit random --peers qsim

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
Each time is the best of --repeat runs after one warm-up (the warm-up is the run whose vector is compared);
`fidelity` is |<ours|peer>|^2 of the timed sizes' final states (complex128 sums).

A random circuit of n qubits sits on the grid of rows x cols = n with the most rows up to sqrt(n) (24: 4 x 6);
--cycles 123 gives the published 24-qubit circuit's size (about 1257 gates). A peer without a translation
of a circuit's gates is skipped for it (Qulacs, Aer and Lightning translate the layered circuit only).

Tile arithmetic: the double-precision operations our tile updates make (a 2x2 matrix 14 per amplitude it
updates, a phase 6, an FMA counted as 2) over the circuit call's time and threads, against the core's
double-precision peak: NumPy's one-thread matrix product with its BLAS's own kernel for the ISA our
kernels run (x86-64-v4: its widest; x86-64-v3 under C_CUDA_PORTABLE_ONLY=1 or without AVX-512: its AVX2
kernel), in a process of its own. Gates without a tile form (fs, is) add time and no counted operations.
"""
import gc
from importlib import metadata
import math
import os
import subprocess
import sys
import time

# Every peer and our launch pool read these when they start; set them before any of them is imported.
THREADS = int(os.environ.get("OMP_NUM_THREADS") or os.cpu_count() or 1)
os.environ["OMP_NUM_THREADS"] = str(THREADS)
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

import numpy as np  # noqa: E402

import C_cuda as C  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from bench_circuits import fresh, layered  # noqa: E402
from common import parse_args  # noqa: E402
import moment_format  # noqa: E402
from moment_format import Gate  # noqa: E402
from random_circuit import PUBLISHED_ONE, random_grid_circuit  # noqa: E402

DTYPES = {"c64": np.complex64, "c128": np.complex128}  # short names in the printed rows
SHORT = {np.complex64: "c64", np.complex128: "c128"}

TOLERANCE = {"c128": 1e-10, "c64": 1e-4}


def neutral(circuit):
    """Our (gate ID, parameters) items of the layered circuit as moment-format gates."""
    names = {C.h_: "h", C.cx_: "cx", C.rz_: "rz"}
    return [Gate(0, names[gate], (p[0], p[1]) if gate == C.cx_ else (p[0],), (p[1],) if gate == C.rz_ else ())
            for gate, p in circuit]


def grid(n):
    rows = max(r for r in range(1, math.isqrt(n) + 1) if n % r == 0)
    return rows, n // rows


def circuit_for(args, n):
    """(our items, the same circuit as moment-format gates) of the chosen kind on n qubits."""
    if args.circuit == "layered":
        items = layered(n, args.layers)
        return items, neutral(items)
    _, gates = random_grid_circuit(*grid(n), args.cycles, args.seed, tuple(args.one), args.two)
    return moment_format.engine_items(gates), gates


# Double-precision operations per amplitude a tile update changes (FMA = 2), and the share of the
# amplitudes it changes; gates that run alone (dense unitaries) are not counted.
TILE_FLOPS = {"h": (14, 1), "x": (14, 1), "y": (14, 1), "x_1_2": (14, 1), "y_1_2": (14, 1), "hz_1_2": (14, 1),
              "rx": (14, 1), "ry": (14, 1), "rz": (6, 1), "t": (6, 0.5), "s": (6, 0.5), "z": (6, 0.5),
              "cz": (6, 0.25), "cx": (14, 0.5), "cnot": (14, 0.5)}


def tile_flops(n, gates):
    return sum(TILE_FLOPS[g.name][0] * TILE_FLOPS[g.name][1] * (1 << n) for g in gates if g.name in TILE_FLOPS)


def wide_isa():
    """Whether our kernels run their x86-64-v4 (AVX-512) code here."""
    if os.environ.get("C_CUDA_PORTABLE_ONLY") == "1":
        return False
    with open("/proc/cpuinfo") as f:
        flags = next((line.split() for line in f if line.startswith("flags")), [])
    return all(f in flags for f in ("avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"))


def core_peak(wide):
    """Double-precision operations per second of one core: NumPy's matrix product on one thread."""
    code = ("import time, numpy as np\n"
            "a = np.random.default_rng(1).random((2048, 2048)); b = a.T.copy(); a @ b\n"
            "best = float('inf')\n"
            "for _ in range(5):\n"
            "    t = time.perf_counter(); a @ b; best = min(best, time.perf_counter() - t)\n"
            "print(2 * 2048 ** 3 / best)\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("OPENBLAS_")}
    env.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    if not wide:
        env["OPENBLAS_CORETYPE"] = "Haswell"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return float(out.stdout)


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


# Peers: each builder answers its variants for (n, dtype name, moment-format gates), and a version line;
# a builder without a translation of a gate raises Untranslated ------------------------------------------

class Untranslated(Exception):
    pass


def translated(table, gate):
    if gate.name not in table:
        raise Untranslated(gate.name)
    return table[gate.name]


def qulacs_variants(n, name, ops):
    import qulacs
    from qulacs.circuit import QuantumCircuitOptimizer

    def build():
        circuit = qulacs.QuantumCircuit(n)
        add = {"h": lambda q, p: circuit.add_H_gate(q[0]), "cx": lambda q, p: circuit.add_CNOT_gate(q[0], q[1]),
               "rz": lambda q, p: circuit.add_RotZ_gate(q[0], p[0])}
        for g in ops:  # qulacs labels the least significant bit 0
            translated(add, g)([n - 1 - q for q in g.qubits], g.params)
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
    add = {"h": lambda q, p: qc.h(q[0]), "cx": lambda q, p: qc.cx(q[0], q[1]), "rz": lambda q, p: qc.rz(p[0], q[0])}
    for g in ops:  # Qiskit labels the least significant bit 0
        translated(add, g)([n - 1 - q for q in g.qubits], g.params)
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
    native = {"h": lambda p: cirq.H, "t": lambda p: cirq.T, "x_1_2": lambda p: cirq.X ** 0.5,
              "y_1_2": lambda p: cirq.Y ** 0.5, "cz": lambda p: cirq.CZ, "cx": lambda p: cirq.CNOT,
              "rz": lambda p: cirq.rz(p[0]), "fs": lambda p: cirq.FSimGate(*p)}
    # The others as their matrices (the first qubit the most significant index bit, as cirq has it).
    gates = [(native[g.name](g.params) if g.name in native else cirq.MatrixGate(g.matrix()))
             .on(*(q[i] for i in g.qubits)) for g in ops]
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
    make = {"h": lambda q, p: qml.Hadamard(q[0]), "cx": lambda q, p: qml.CNOT(list(q)),
            "rz": lambda q, p: qml.RZ(p[0], wires=q[0])}
    gates = [translated(make, g)(g.qubits, g.params) for g in ops]  # wire 0 is the most significant bit, as ours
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
    """(vector of the warm-up run, best seconds of `repeat` runs after it)."""
    variant.reset()
    v = variant.vector(variant.run())
    best = float("inf")
    for _ in range(repeat):
        variant.reset()
        t = time.perf_counter()
        variant.run()
        best = min(best, time.perf_counter() - t)
    return v, best


def tolerance(name, precision):
    return TOLERANCE["c64"] if "c64" in (name, precision) else TOLERANCE[name]


def deviation(a, b):
    return float(np.max(np.abs(np.asarray(a, np.complex128) - np.asarray(b, np.complex128))))


def fidelity(a, b):
    a, b = np.asarray(a, np.complex128), np.asarray(b, np.complex128)
    return float(abs(np.vdot(a, b)) ** 2 / (np.vdot(a, a).real * np.vdot(b, b).real))


def peer_variants(build, n, name, gates):
    """The peer's variants for the circuit, or None when it cannot translate one of its gates."""
    try:
        return build(n, name, gates)
    except Untranslated:
        return None


def checked_peers(args, m, name, available):
    """Run each peer variant on m qubits against ours; answer the settings that agree."""
    items, gates = circuit_for(args, m)
    variant = ours(m, name, items)[0]
    variant.reset()
    reference = variant.vector(variant.run())
    agreed = set()
    for peer, build, _ in available:
        variants = peer_variants(build, m, name, gates)
        if variants is None:
            print(f"skipping {peer} for the {args.circuit} circuit: no translation of its gates")
            continue
        for variant in variants:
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
        parser.add_argument("--circuit", choices=("random", "layered"), default="random")
        parser.add_argument("--layers", type=int, default=10, help="layered circuit: layers (default 10)")
        parser.add_argument("--cycles", type=int, default=123, help="random circuit: cycles (default 123)")
        parser.add_argument("--seed", type=int, default=1, help="random circuit: seed (default 1)")
        parser.add_argument("--one", nargs="+", default=list(PUBLISHED_ONE),
                            help="random circuit: one-qubit gates (default x_1_2 y_1_2 t)")
        parser.add_argument("--two", default="cz", help="random circuit: two-qubit gate (default cz)")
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
    wide = wide_isa()
    peak = core_peak(wide)
    kind = (f"{args.layers} layers" if args.circuit == "layered" else
            f"random grid circuits, {args.cycles} cycles, seed {args.seed}, {' '.join(args.one)} and {args.two}")
    print(f"threads {THREADS}, OMP_WAIT_POLICY={os.environ['OMP_WAIT_POLICY']}, our kernels "
          f"{'x86-64-v4' if wide else 'x86-64-v3'}; {args.circuit} circuit ({kind}); best of {args.repeat} after "
          f"one warm-up\ncore double-precision peak (one-thread matrix product, {'AVX-512' if wide else 'AVX2'}): "
          f"{peak / 1e9:.1f} GFLOP/s")

    agreed = {name: checked_peers(args, args.check_qubits, name, available) for name in args.dtypes}

    header = (f"{'n':>3} {'dtype':>5} {'engine':>9} {'setting':<20} {'computes':>8} {'time':>10} "
              f"{'circuit/peer':>12} {'gates/peer':>10} {'max|diff|':>9} {'fidelity':>12} {'tile/peak':>9}")
    summary = []
    for n in args.qubits:
        items, gates = circuit_for(args, n)
        print(f"\n{n} qubits{' (grid %d x %d)' % grid(n) if args.circuit == 'random' else ''}: "
              f"{len(items)} gates\n{header}")
        for name in args.dtypes:
            mine = ours(n, name, items)
            reference, t_circuit = warm_and_time(mine[0], args.repeat)
            _, t_gates = warm_and_time(mine[1], args.repeat)
            share = tile_flops(n, gates) / t_circuit / THREADS / peak
            best = {}

            def report(variant, t, v, tile=""):
                error = deviation(v, reference)
                row = (f"{n:>3} {name:>5} {variant.engine:>9} {variant.setting:<20} {variant.precision:>8} "
                       f"{t * 1e3:>8.1f}ms {t_circuit / t:>11.2f}x {t_gates / t:>9.2f}x {error:>9.1e} "
                       f"{1 - fidelity(v, reference):>+12.1e} {tile:>9}"
                       + (" DISAGREES" if error > tolerance(name, variant.precision) else ""))
                print(row, flush=True)
                key = (variant.engine, variant.group)
                if key not in best or t < best[key][0]:
                    best[key] = (t, row)

            report(mine[0], t_circuit, reference, f"{share:.1%}")
            report(mine[1], t_gates, reference)
            del mine
            # Each peer's variants (and the state they hold) go before the next peer runs.
            for peer, build, _ in available:
                for variant in peer_variants(build, n, name, gates) or []:
                    if (peer, variant.setting) in agreed[name]:
                        v, t = warm_and_time(variant, args.repeat)
                        report(variant, t, v)
                        del v
                variant = None
                gc.collect()
            summary += [row for _, row in best.values()]
            del reference
            gc.collect()
    print("\nThe fastest setting of each variant. circuit/peer and gates/peer: our time (one call, gate by "
          "gate) over the row's;\nbelow 1 means ours is faster. computes: the precision the engine works "
          "in. fidelity: 1 - |<ours|row>|^2.\ntile/peak: our tile arithmetic per thread over the core's "
          "double-precision peak.\n" + header + "\n" + "\n".join(summary))


if __name__ == "__main__":
    main()
