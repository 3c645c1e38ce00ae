"""OpenQASM 2 circuits on the engine, read by qiskit's parser (`pip install qiskit`, qiskit.qasm2).

Qubits of all quantum registers are numbered in declaration order, as the parser does, and qubit q is
the engine's qubit q under the default bit order. Gates the engine has map to it (their parameters as the
parser evaluated them); any other unitary gate runs as `任意U_` with the matrix the parser's gate
library gives, so custom `gate` definitions work too. Barriers are skipped; measurements, resets and
classically conditioned gates have no place in a state-vector run of the unitary part and are refused.
"""
import numpy as np

import C_cuda as C

SQRT_X = 51  # √X and its inverse: no constants in the module
SQRT_X_DAGGER = 52

# qiskit gate name -> (gate ID, parameter tuple of (qubits, parameters)).
_NATIVE = {
    "id": lambda q, p: (C.i_, (q[0],)),
    "x": lambda q, p: (C.x_, (q[0],)),
    "y": lambda q, p: (C.y_, (q[0],)),
    "z": lambda q, p: (C.z_, (q[0],)),
    "h": lambda q, p: (C.h_, (q[0],)),
    "s": lambda q, p: (C.s_, (q[0],)),
    "sdg": lambda q, p: (C.sdg_, (q[0],)),
    "t": lambda q, p: (C.t_, (q[0],)),
    "tdg": lambda q, p: (C.tdg_, (q[0],)),
    "sx": lambda q, p: (SQRT_X, (q[0],)),
    "sxdg": lambda q, p: (SQRT_X_DAGGER, (q[0],)),
    "rx": lambda q, p: (C.rx_, (q[0], p[0])),
    "ry": lambda q, p: (C.ry_, (q[0], p[0])),
    "rz": lambda q, p: (C.rz_, (q[0], p[0])),
    "p": lambda q, p: (C.p_, (q[0], p[0], None)),
    "u1": lambda q, p: (C.p_, (q[0], p[0], None)),
    "u3": lambda q, p: (C.u_, (q[0], p[0], p[1], p[2])),
    "u": lambda q, p: (C.u_, (q[0], p[0], p[1], p[2])),
    "cx": lambda q, p: (C.cx_, (q[0], q[1], None)),
    "cy": lambda q, p: (C.cy_, (q[0], q[1], None)),
    "cz": lambda q, p: (C.cz_, (q[0], q[1], None)),
    "ch": lambda q, p: (C.ch_, (q[0], q[1], None)),
    "crz": lambda q, p: (C.crz_, (q[0], q[1], p[0], None)),
    "cp": lambda q, p: (C.cp_, (q[0], q[1], p[0], None)),
    "cu1": lambda q, p: (C.cp_, (q[0], q[1], p[0], None)),
    "swap": lambda q, p: (C.swap_, (q[0], q[1])),
    "rzz": lambda q, p: (C.rzz_, (q[0], q[1], p[0])),
    "ccx": lambda q, p: (C.ccx_, (q[0], q[1], q[2], None)),
    "cswap": lambda q, p: (C.cswap_, (q[0], q[1], q[2], None)),
}


def parse(text):
    """(qubit count, [(name, qubits, parameters, matrix), ...]) of an OpenQASM 2 program. The matrix has
    the operation's first qubit as the most significant bit of its index (qiskit's own matrices have it
    as the least, so they are reordered here)."""
    from qiskit import qasm2
    from qiskit.circuit import Gate

    circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    operations = []
    for instruction in circuit.data:
        op = instruction.operation
        if op.name == "barrier":
            continue
        if not isinstance(op, Gate):
            raise ValueError(f"{op.name}: only unitary gates can run here")
        qubits = tuple(circuit.find_bit(q).index for q in instruction.qubits)
        k = len(qubits)
        matrix = np.asarray(op.to_matrix(), dtype=np.complex128)
        # qiskit's index bit j belongs to qubits[j]: turn the axes around so that qubits[0] leads.
        order = list(range(k - 1, -1, -1))
        matrix = matrix.reshape((2,) * (2 * k)).transpose(order + [k + a for a in order]).reshape(1 << k, 1 << k)
        operations.append((op.name, qubits, tuple(float(p) for p in op.params), matrix))
    return circuit.num_qubits, operations


def read(path):
    with open(path) as f:
        return parse(f.read())


def engine_items(operations):
    items = []
    for name, qubits, params, matrix in operations:
        if name in _NATIVE:
            items.append(_NATIVE[name](qubits, params))
        elif len(qubits) == 1:
            items.append((C.U_, (qubits[0], matrix)))
        else:
            items.append((C.任意U_, (list(qubits), matrix)))
    return items
