"""Circuits from files through 量子线路_内核, checked against NumPy.

Runs each file on |0...0> in one circuit call, in complex128 and complex64, and compares the final state
with a NumPy reference of the same gates (the matrices of moment_format.MATRICES for the moment format,
the parser's own matrices for OpenQASM 2). Files ending in .qasm are OpenQASM 2 (read by qiskit.qasm2);
any other file is in the moment format of random-circuit benchmarks (moment_format.py). Exits non-zero
when a state disagrees (1e-12 complex128, 1e-5 complex64).

    pip install . && pip install -r examples/requirements.txt
    python examples/circuit_files.py                        # the files in examples/circuits/
    python examples/circuit_files.py my_circuit.txt my.qasm
"""
import glob
import os
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import moment_format  # noqa: E402

TOLERANCE = {np.complex128: 1e-12, np.complex64: 1e-5}


def load(path):
    """(qubit count, engine items, NumPy reference state) of a circuit file."""
    if path.endswith(".qasm"):
        import qasm_circuit  # needs qiskit

        n, operations = qasm_circuit.read(path)
        reference = moment_format.numpy_state(n, [(qubits, matrix) for _, qubits, _, matrix in operations])
        return n, qasm_circuit.engine_items(operations), reference
    n, gates = moment_format.read(path)
    return n, moment_format.engine_items(gates), moment_format.reference(n, gates)


def main(paths):
    failed = False
    for path in paths:
        try:
            n, items, reference = load(path)
        except ImportError as e:
            print(f"{os.path.relpath(path)}: skipped, {e.name} is missing (pip install -r examples/requirements.txt)")
            continue
        for dtype, limit in TOLERANCE.items():
            state = moment_format.run(n, items, dtype)
            error = float(np.max(np.abs(state - reference)))
            ok = error <= limit
            failed |= not ok
            print(f"{os.path.relpath(path)}: {n} qubits, {len(items)} gates, {np.dtype(dtype).name}: "
                  f"max |ours - NumPy| {error:.1e} {'ok' if ok else 'MISMATCH'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or sorted(glob.glob(os.path.join(here, "circuits", "*")))))
