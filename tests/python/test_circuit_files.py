"""Circuits from files (examples/): the moment format and OpenQASM 2 through 量子线路_内核 agree with a NumPy
reference of the same gates' matrices, the reader refuses what it cannot read, and the example runs."""
import glob
import os
import subprocess
import sys

import numpy as np
import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
sys.path.insert(0, EXAMPLES)
import moment_format  # noqa: E402
from random_circuit import random_grid_circuit  # noqa: E402

ONE_QUBIT = [k for k, v in moment_format.MATRICES.items() if v[0] == 1]
TWO_QUBIT = [k for k, v in moment_format.MATRICES.items() if v[0] == 2]


def error(state, reference):
    return float(np.max(np.abs(state - reference)))


@pytest.mark.parametrize("path", sorted(glob.glob(os.path.join(EXAMPLES, "circuits", "*.txt"))),
                         ids=os.path.basename)
def test_moment_files_of_the_example(path):
    n, gates = moment_format.read(path)
    assert error(moment_format.run(n, moment_format.engine_items(gates)), moment_format.reference(n, gates)) < 1e-12


# 3 x 4 qubits: 12 index bits, more than a complex128 tile holds, so tiles run with bits outside them.
@pytest.mark.parametrize("two", TWO_QUBIT)
def test_random_grid_circuits_of_every_gate(two):
    n, gates = random_grid_circuit(3, 4, 40, seed=11, one=tuple(ONE_QUBIT), two=two)
    assert {g.name for g in gates} >= set(ONE_QUBIT) - {"h"} | {two}
    text = moment_format.format_circuit(n, gates)
    assert moment_format.parse(text) == (n, gates)
    reference = moment_format.reference(n, gates)
    assert error(moment_format.run(n, moment_format.engine_items(gates)), reference) < 1e-12
    assert error(moment_format.run(n, moment_format.engine_items(gates), np.complex64), reference) < 1e-5


@pytest.mark.parametrize("text, line", [
    ("", 1),
    ("two\n0 h 0\n", 1),
    ("2\n0 h 2\n", 2),          # qubit out of range
    ("2\n0 cz 1 1\n", 2),       # repeated qubit
    ("2\n0 h 0\n0 foo 1\n", 3),  # unknown gate
    ("2\n0 rz 0\n", 2),         # missing angle
    ("2\n0 h 0 0.5\n", 2),      # extra parameter
    ("2\n1 h 0\n0 h 1\n", 3),   # moments going back
])
def test_unreadable_moment_files_name_their_line(text, line):
    with pytest.raises(ValueError, match=f"^line {line}:"):
        moment_format.parse(text)


def test_qasm_files_of_the_example():
    pytest.importorskip("qiskit", reason="qiskit (its qasm2 parser) is not installed: pip install qiskit")
    import qasm_circuit

    for path in glob.glob(os.path.join(EXAMPLES, "circuits", "*.qasm")):
        n, operations = qasm_circuit.read(path)
        reference = moment_format.numpy_state(n, [(q, m) for _, q, _, m in operations])
        items = qasm_circuit.engine_items(operations)
        assert error(moment_format.run(n, items), reference) < 1e-12, path


def test_qasm_gates_map_to_the_parsers_matrices():
    """Every gate of the map against the parser's matrix, on a state that no gate leaves alone."""
    pytest.importorskip("qiskit", reason="qiskit (its qasm2 parser) is not installed: pip install qiskit")
    import qasm_circuit

    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\nu3(0.3,0.5,0.7) q[0];\nu3(1.1,0.2,0.4) q[1];\n' \
             'u3(2.1,-0.6,0.9) q[2];\n'
    calls = {"id": "q[1]", "x": "q[1]", "y": "q[1]", "z": "q[1]", "h": "q[1]", "s": "q[1]", "sdg": "q[1]",
             "t": "q[1]", "tdg": "q[1]", "sx": "q[1]", "sxdg": "q[1]", "rx(0.4)": "q[1]", "ry(0.4)": "q[1]",
             "rz(0.4)": "q[1]", "p(0.4)": "q[1]", "u1(0.4)": "q[1]", "u3(0.4,0.5,0.6)": "q[1]",
             "u(0.4,0.5,0.6)": "q[1]", "cx": "q[2],q[0]", "cy": "q[2],q[0]", "cz": "q[2],q[0]",
             "ch": "q[2],q[0]", "crz(0.4)": "q[2],q[0]", "cp(0.4)": "q[2],q[0]", "cu1(0.4)": "q[2],q[0]",
             "swap": "q[2],q[0]", "rzz(0.4)": "q[2],q[0]", "ccx": "q[2],q[0],q[1]", "cswap": "q[1],q[2],q[0]"}
    assert {c.split("(")[0] for c in calls} == set(qasm_circuit._NATIVE)
    for call, qubits in calls.items():
        n, operations = qasm_circuit.parse(header + f"{call} {qubits};\n")
        reference = moment_format.numpy_state(n, [(q, m) for _, q, _, m in operations])
        assert error(moment_format.run(n, qasm_circuit.engine_items(operations)), reference) < 1e-12, call


def test_the_example_runs():
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, "circuit_files.py")], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "MISMATCH" not in done.stdout and " ok" in done.stdout
