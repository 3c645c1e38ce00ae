"""NumPy reference for the gates: small matrices applied to the indexed amplitudes, and a builder that
gives, for a gate ID, its parameter tuple and the matrices it must apply."""
import numpy as np

import C_cuda as C
from engine import qubit_bit

I2 = np.eye(2, dtype=complex)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)
PAULI = {"I": I2, "X": X, "Y": Y, "Z": Z}


def apply_ref(psi, n, qubits, u, default_order):
    """Applies u to every row of psi (rows, 2^n); qubits[0] owns the most significant bit of u's index."""
    rows = psi.shape[0]
    k = len(qubits)
    t = psi.reshape((rows,) + (2,) * n)
    axes = [1 + (n - 1 - qubit_bit(q, n, default_order)) for q in qubits]
    front = list(range(1, k + 1))
    t = np.moveaxis(t, axes, front)
    shape = t.shape
    t = np.einsum("ij,rjm->rim", u, t.reshape(rows, 2 ** k, -1)).reshape(shape)
    return np.moveaxis(t, front, axes).reshape(rows, 2 ** n)


def apply_ops(psi, n, ops, default_order):
    for qubits, u in ops:
        psi = apply_ref(psi, n, qubits, u, default_order)
    return psi


def rev(v, k):
    """Reverses the low k bits of v."""
    return sum(((v >> i) & 1) << (k - 1 - i) for i in range(k))


def canonical(v, k, default_order):
    """A k-bit value under the bit correspondence rule, as an index whose MSB is the first listed qubit."""
    return v if default_order else rev(v, k)


def rx(t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def ry(t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -s], [s, c]], dtype=complex)


def rz(t):
    return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])


def u3(t, p, l):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -s * np.exp(1j * l)], [s * np.exp(1j * p), c * np.exp(1j * (p + l))]])


def random_unitary(rng, d):
    q, r = np.linalg.qr(rng.standard_normal((d, d)) + 1j * rng.standard_normal((d, d)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def controlled(u, v, k=2):
    """u on the last qubit where the first k - 1 qubits show v (first qubit most significant)."""
    m = np.eye(2 ** k, dtype=complex)
    idx = [2 * v, 2 * v + 1]
    m[np.ix_(idx, idx)] = u
    return m


def phase_at(index, phase, k):
    m = np.eye(2 ** k, dtype=complex)
    m[index, index] = phase
    return m


def subspace(u, a, b, k):
    m = np.eye(2 ** k, dtype=complex)
    m[np.ix_([a, b], [a, b])] = u
    return m


def pauli_exp(theta, ops):
    p = np.array([[1]], dtype=complex)
    for o in ops:
        p = np.kron(p, PAULI[o])
    return np.cos(theta / 2) * np.eye(len(p)) - 1j * np.sin(theta / 2) * p


SX, SXDG = 51, 52  # the two IDs the module has no constant for (√X and its inverse)
FIXED_1Q = {C.x_: X, C.y_: Y, C.z_: Z, C.h_: H, C.s_: np.diag([1, 1j]), C.sdg_: np.diag([1, -1j]),
            C.t_: np.diag([1, np.exp(0.25j * np.pi)]), C.tdg_: np.diag([1, np.exp(-0.25j * np.pi)]),
            SX: np.array([[0.5 + 0.5j, 0.5 - 0.5j], [0.5 - 0.5j, 0.5 + 0.5j]]),
            SXDG: np.array([[0.5 - 0.5j, 0.5 + 0.5j], [0.5 + 0.5j, 0.5 - 0.5j]])}
FIXED_CONTROLLED = {C.cx_: X, C.cy_: Y, C.ch_: H}
CONTROLLED_PHASE = {C.cz_: -1, C.cs_: 1j, C.csdg_: -1j}
ROTATIONS = {C.rx_: rx, C.ry_: ry, C.crx_: rx, C.cry_: ry, C.crz_: rz, C.子空间rx_: rx, C.子空间ry_: ry, C.子空间rz_: rz,
             C.子空间_rx_: rx, C.子空间_ry_: ry, C.子空间_rz_: rz}
QUBIT_ITEMS = {**{g: 1 for g in range(C.U_ + 1)}, **{g: 2 for g in range(C.cx_, C.ccx_)},
               **{g: 3 for g in range(C.ccx_, C.c_x_)}, SX: 1, SXDG: 1}
# Tuple items that may hold one angle per target.
ANGLE_ITEMS = {C.rx_: [1], C.ry_: [1], C.rz_: [1], C.p_: [1], C.u_: [1, 2, 3], C.crx_: [2], C.cry_: [2], C.crz_: [2],
               C.cp_: [2], C.cu_: [2, 3, 4], C.rzz_: [2], C.rxx_: [2], C.ryy_: [2], C.子空间rx_: [2], C.子空间ry_: [2],
               C.子空间rz_: [2], C.子空间u_: [2, 3, 4], C.ccp_: [3]}
GATE_COUNT = SXDG + 1  # the IDs 0 .. GATE_COUNT - 1; the next one is unknown
ALL_GATES = [g for g in range(GATE_COUNT) if g != C.i_]


def maybe_default(rng, value, default):
    """None in place of a value that equals its default, half of the time."""
    return None if value == default and rng.random() < 0.5 else value


def bit_form(rng, value, k):
    """A k-bit value as an int, a '0'/'1' string, a NumPy scalar or a zero-dimensional array."""
    form = rng.integers(4)
    if form == 1:
        return format(value, f"0{k}b")
    if form == 2:
        return np.uint16(value)
    if form == 3:
        return np.array(value, dtype=np.int32)
    return int(value)


def case(gate, n, order, qubits, angles, rng):
    """(parameter tuple, [(qubits, matrix), ...]) for one application of the gate.

    qubits: distinct qubits to use (enough for the gate); angles: three reals; rng: other choices."""
    th, ph, la = (float(a) for a in angles)
    q = [int(x) for x in qubits]
    if gate in FIXED_1Q:
        return (q[0],), [([q[0]], FIXED_1Q[gate])]
    if gate in (C.rx_, C.ry_):
        return (q[0], th), [([q[0]], ROTATIONS[gate](th))]
    if gate == C.rz_:
        return (q[0], th), [([q[0]], rz(th))]
    if gate == C.p_:
        v = int(rng.integers(2))
        m = np.diag([np.exp(1j * th), 1]) if v == 0 else np.diag([1, np.exp(1j * th)])
        return (q[0], th, maybe_default(rng, v, 1)), [([q[0]], m)]
    if gate == C.u_:
        return (q[0], th, ph, la), [([q[0]], u3(th, ph, la))]
    if gate == C.U_:
        m = random_unitary(rng, 2)
        return (q[0], m), [([q[0]], m)]
    pair = q[:2]
    if gate in FIXED_CONTROLLED or gate in CONTROLLED_PHASE or gate in (C.crx_, C.cry_, C.crz_, C.cu_, C.cU_):
        v = int(rng.integers(2))
        vv = maybe_default(rng, v, 1) if rng.random() < 0.5 else bit_form(rng, v, 1)
        if gate in FIXED_CONTROLLED:
            return (*pair, vv), [(pair, controlled(FIXED_CONTROLLED[gate], v))]
        if gate in CONTROLLED_PHASE:
            return (*pair, vv), [(pair, phase_at(2 * v + 1, CONTROLLED_PHASE[gate], 2))]
        if gate == C.cu_:
            return (*pair, th, ph, la, vv), [(pair, controlled(u3(th, ph, la), v))]
        if gate == C.cU_:
            m = random_unitary(rng, 2)
            return (*pair, m, vv), [(pair, controlled(m, v))]
        return (*pair, th, vv), [(pair, controlled(ROTATIONS[gate](th), v))]
    if gate == C.cp_:
        p = int(rng.integers(4))
        return (*pair, th, maybe_default(rng, p, 3)), [(pair, phase_at(canonical(p, 2, order), np.exp(1j * th), 2))]
    if gate == C.swap_:
        return tuple(pair), [(pair, subspace(X, 1, 2, 2))]
    if gate in (C.rzz_, C.rxx_, C.ryy_):
        return (*pair, th), [(pair, pauli_exp(th, {C.rzz_: "ZZ", C.rxx_: "XX", C.ryy_: "YY"}[gate]))]
    if C.子空间rx_ <= gate <= C.子空间U_:
        a, b = (int(x) for x in rng.choice(4, 2, replace=False))
        ab = (maybe_default(rng, a, 1), maybe_default(rng, b, 2))
        ca, cb = canonical(a, 2, order), canonical(b, 2, order)
        if gate == C.子空间u_:
            return (*pair, th, ph, la, *ab), [(pair, subspace(u3(th, ph, la), ca, cb, 2))]
        if gate == C.子空间U_:
            m = random_unitary(rng, 2)
            return (*pair, m, *ab), [(pair, subspace(m, ca, cb, 2))]
        return (*pair, th, *ab), [(pair, subspace(ROTATIONS[gate](th), ca, cb, 2))]
    triple = q[:3]
    if gate in (C.ccx_, C.ccz_):
        v = int(rng.integers(4))
        cv = canonical(v, 2, order)
        m = controlled(X, cv, 3) if gate == C.ccx_ else phase_at(2 * cv + 1, -1, 3)
        return (*triple, maybe_default(rng, v, 3)), [(triple, m)]
    if gate == C.ccp_:
        p = int(rng.integers(8))
        return (*triple, th, maybe_default(rng, p, 7)), [(triple, phase_at(canonical(p, 3, order), np.exp(1j * th), 3))]
    if gate == C.cswap_:
        v = int(rng.integers(2))
        return (*triple, maybe_default(rng, v, 1)), [(triple, subspace(X, 4 * v + 1, 4 * v + 2, 3))]
    k = int(rng.integers(2 if gate < C.r_p_ else 1, min(n, 4) + 1))
    L = q[:k]
    if gate in (C.c_x_, C.c_z_):
        v = int(rng.integers(2 ** (k - 1)))
        cv = canonical(v, k - 1, order)
        m = controlled(X, cv, k) if gate == C.c_x_ else phase_at(2 * cv + 1, -1, k)
        return (L, maybe_default(rng, v, 2 ** (k - 1) - 1)), [(L, m)]
    if gate == C.c_p_:
        p = int(rng.integers(2 ** k))
        return (L, th, maybe_default(rng, p, 2 ** k - 1)), [(L, phase_at(canonical(p, k, order), np.exp(1j * th), k))]
    if C.子空间_rx_ <= gate <= C.子空间_U_:
        a, b = (int(x) for x in rng.choice(2 ** k, 2, replace=False))
        ab = (maybe_default(rng, a, 0), maybe_default(rng, b, 2 ** k - 1))
        ca, cb = canonical(a, k, order), canonical(b, k, order)
        if gate == C.子空间_u_:
            return (L, th, ph, la, *ab), [(L, subspace(u3(th, ph, la), ca, cb, k))]
        if gate == C.子空间_U_:
            m = random_unitary(rng, 2)
            return (L, m, *ab), [(L, subspace(m, ca, cb, k))]
        return (L, th, *ab), [(L, subspace(ROTATIONS[gate](th), ca, cb, k))]
    if gate == C.r_p_:
        text = "".join(rng.choice(list("IXYZixyz"), k))
        owner = L if order else L[::-1]
        by_qubit = dict(zip(owner, text.upper()))
        return (L, th, text), [(L, pauli_exp(th, [by_qubit[x] for x in L]))]
    index_order = L if order else L[::-1]
    if gate == C.任意对角_:
        d = np.exp(1j * rng.uniform(-np.pi, np.pi, 2 ** k))
        return (L, d), [(index_order, np.diag(d))]
    if gate == C.任意U_:
        u = random_unitary(rng, 2 ** k)
        return (L, u), [(index_order, u)]
    raise ValueError(gate)


def random_case(gate, rng, n, order):
    return case(gate, n, order, rng.permutation(n), rng.uniform(-np.pi, np.pi, 3), rng)


def gate_name(gate):
    names = {v: k for k, v in vars(C).items() if k.endswith("_") and isinstance(v, int) and not k.startswith("_")}
    return names.get(gate, str(gate))
