"""Circuits in the plain moment format of random-circuit benchmarks: read, write, run, and a NumPy reference.

The format: the first line is the qubit count; every other non-empty line is `moment gate qubits...
[params...]`, for example `0 h 3`, `5 cz 0 1`, `7 fs 2 3 1.5707963 0.5235988`, `2 rz 4 0.25`. Lines are
kept in file order (moments must not decrease). Qubit q of the file is the engine's qubit q under the
default bit order (the most significant index bit of an amplitude for q = 0), and the first index of
a two-qubit matrix below.

Each gate maps to the engine's own gate where it has one (√X is gate 51, which has no constant) and to
`U_` (one qubit) or `任意U_` (two) with its matrix where it has none (√Y, √W, fSim, iSWAP). MATRICES is the
one table of what the names mean; the NumPy reference uses it, so the test compares the engine's gates
with these matrices.
"""
from dataclasses import dataclass

import numpy as np

import C_cuda as C

SQRT_X = 51  # √X: no constant in the module

_r = 1 / np.sqrt(2)


def _rx(t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def _ry(t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -s], [s, c]], dtype=complex)


def _rz(t):
    return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])


def _fsim(theta, phi):
    c, s = np.cos(theta), np.sin(theta)
    return np.array([[1, 0, 0, 0], [0, c, -1j * s, 0], [0, -1j * s, c, 0], [0, 0, 0, np.exp(-1j * phi)]])


# name: (qubits, parameters, matrix of the parameters). Square roots of X, Y and W = (X + Y)/√2 are
# (1 + i)/2 · I + (1 − i)/2 · P, the root whose eigenvalues are 1 and i.
MATRICES = {
    "id1": (1, 0, lambda: np.eye(2, dtype=complex)),
    "h": (1, 0, lambda: np.array([[_r, _r], [_r, -_r]], dtype=complex)),
    "x": (1, 0, lambda: np.array([[0, 1], [1, 0]], dtype=complex)),
    "y": (1, 0, lambda: np.array([[0, -1j], [1j, 0]])),
    "z": (1, 0, lambda: np.diag([1, -1]).astype(complex)),
    "s": (1, 0, lambda: np.diag([1, 1j])),
    "t": (1, 0, lambda: np.diag([1, np.exp(0.25j * np.pi)])),
    "x_1_2": (1, 0, lambda: 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])),
    "y_1_2": (1, 0, lambda: 0.5 * np.array([[1 + 1j, -1 - 1j], [1 + 1j, 1 + 1j]])),
    "hz_1_2": (1, 0, lambda: np.array([[0.5 + 0.5j, -1j * _r], [_r, 0.5 + 0.5j]])),
    "rx": (1, 1, _rx),
    "ry": (1, 1, _ry),
    "rz": (1, 1, _rz),
    "cz": (2, 0, lambda: np.diag([1, 1, 1, -1]).astype(complex)),
    "cx": (2, 0, lambda: np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=complex)),
    "is": (2, 0, lambda: np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]])),
    "fs": (2, 2, _fsim),
}
MATRICES["cnot"] = MATRICES["cx"]

# The engine's own gates: name -> (gate ID, parameter tuple of the qubits and parameters).
_NATIVE = {
    "id1": lambda q, p: (C.i_, (q[0],)),
    "h": lambda q, p: (C.h_, (q[0],)),
    "x": lambda q, p: (C.x_, (q[0],)),
    "y": lambda q, p: (C.y_, (q[0],)),
    "z": lambda q, p: (C.z_, (q[0],)),
    "s": lambda q, p: (C.s_, (q[0],)),
    "t": lambda q, p: (C.t_, (q[0],)),
    "x_1_2": lambda q, p: (SQRT_X, (q[0],)),
    "rx": lambda q, p: (C.rx_, (q[0], p[0])),
    "ry": lambda q, p: (C.ry_, (q[0], p[0])),
    "rz": lambda q, p: (C.rz_, (q[0], p[0])),
    "cz": lambda q, p: (C.cz_, (q[0], q[1], None)),
    "cx": lambda q, p: (C.cx_, (q[0], q[1], None)),
    "cnot": lambda q, p: (C.cx_, (q[0], q[1], None)),
}


@dataclass(frozen=True)
class Gate:
    moment: int
    name: str
    qubits: tuple
    params: tuple = ()

    def matrix(self):
        return MATRICES[self.name][2](*self.params)

    def engine_item(self):
        """The (gate ID, parameter tuple) item of 量子线路_内核."""
        if self.name in _NATIVE:
            return _NATIVE[self.name](self.qubits, self.params)
        if len(self.qubits) == 1:
            return C.U_, (self.qubits[0], self.matrix())
        return C.任意U_, (list(self.qubits), self.matrix())


def parse(text):
    """(qubit count, [Gate, ...]) from the text of a circuit file; ValueError names the line at fault."""
    lines = [(number, line.split()) for number, line in enumerate(text.splitlines(), 1)]
    lines = [(number, words) for number, words in lines if words]
    if not lines or len(lines[0][1]) != 1 or not lines[0][1][0].isdigit() or int(lines[0][1][0]) < 1:
        raise ValueError("line 1: the first line must be the qubit count")
    n = int(lines[0][1][0])
    gates, last = [], 0
    for number, words in lines[1:]:
        try:
            moment, name = int(words[0]), words[1]
            arity, count, _ = MATRICES[name]
            qubits = tuple(int(w) for w in words[2:2 + arity])
            params = tuple(float(w) for w in words[2 + arity:])
        except (IndexError, KeyError, ValueError) as e:
            raise ValueError(f"line {number}: cannot read {' '.join(words)!r} ({e!r})") from None
        if len(qubits) != arity or len(params) != count:
            raise ValueError(f"line {number}: {name} takes {arity} qubit(s) and {count} parameter(s)")
        if moment < last:
            raise ValueError(f"line {number}: moment {moment} after moment {last}")
        if any(not 0 <= q < n for q in qubits) or len(set(qubits)) != len(qubits):
            raise ValueError(f"line {number}: qubits {qubits} are not distinct qubits of 0 .. {n - 1}")
        last = moment
        gates.append(Gate(moment, name, qubits, params))
    return n, gates


def read(path):
    with open(path) as f:
        return parse(f.read())


def format_circuit(n, gates):
    """The text of a circuit file; parse(format_circuit(n, gates)) gives the same gates."""
    lines = [str(n)]
    for g in gates:
        lines.append(" ".join([str(g.moment), g.name, *map(str, g.qubits), *(repr(float(p)) for p in g.params)]))
    return "\n".join(lines) + "\n"


def engine_items(gates):
    return [g.engine_item() for g in gates]


def numpy_state(n, operations):
    """The final state of |0...0> under (qubits, matrix) operations, in complex128: qubit 0 is the first
    axis (the most significant index bit), and a matrix's first qubit the most significant bit of its
    index."""
    psi = np.zeros((2,) * n, dtype=np.complex128)
    psi[(0,) * n] = 1
    for qubits, matrix in operations:
        k = len(qubits)
        u = np.asarray(matrix, dtype=np.complex128).reshape((2,) * (2 * k))
        psi = np.moveaxis(np.tensordot(u, psi, axes=(list(range(k, 2 * k)), list(qubits))), list(range(k)),
                          list(qubits))
    return psi.reshape(-1)


def reference(n, gates):
    return numpy_state(n, [(g.qubits, g.matrix()) for g in gates])


def run(n, items, dtype=np.complex128):
    """The final state of |0...0> under the engine items in one 量子线路_内核 call, as a NumPy array."""
    work, code = C.分配缓存_内核(n, 1, dtype, 0)
    assert code == 0, code
    state, code = C.创建初始量子态_内核(n, 1, dtype, True, True)
    assert code == 0, code
    index, code = C.量子线路_内核(state, work, items)
    if code != 0:
        raise RuntimeError(f"量子线路_内核 failed at item {index} with code {code}")
    vector, code = C.取态矢_内核(state, work)
    assert code == 0, code
    return vector
