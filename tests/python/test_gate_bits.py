"""Gate kernels bit for bit against references with the kernels' own arithmetic: a vectorised run beside a
scalar tail, low, middle and high target bits, 1 to 8 qubits, both precisions, batches, views and row tables.

States use the other bit order, where qubit q owns amplitude bit q. A product a * b + c that the kernels
round once is rounded once here too, by exact rational arithmetic (a NumPy multiply and add would round
twice), so the references give the kernels' bits, not values within a tolerance."""
import itertools
import math
from fractions import Fraction

import numpy as np
import pytest

import C_cuda as C
from engine import download, random_state, upload
from gate_reference import ALL_GATES, case, gate_name, random_unitary

LAYOUTS = {"vector": None, "batch": None, "reversed": slice(3, 0, -1), "table": [4, 0, 2]}
SELECTED = {"vector": [0], "batch": [0, 1, 2, 3, 4], "reversed": [3, 2, 1], "table": [4, 0, 2]}


@np.vectorize
def fma(a, b, c):
    """a * b + c rounded once."""
    return float(Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c)))


def parts(z):
    z = np.asarray(z, complex)
    return z.real, z.imag


def cplx(re, im):
    return np.asarray(re) + 1j * np.asarray(im)


def times(p, a):
    """p * a as times (device/element_math.hpp) forms it."""
    (pr, pi), (ar, ai) = parts(p), parts(a)
    return cplx(pr * ar - pi * ai, fma(pi, ar, pr * ai))


def row_times(m0, m1, a0, a1, fma=fma):
    """m0 * a0 + m1 * a1 as gate_math::row_times forms it."""
    (m0r, m0i), (m1r, m1i), (a0r, a0i), (a1r, a1i) = parts(m0), parts(m1), parts(a0), parts(a1)
    return cplx(fma(m1r, a1r, m0r * a0r - m0i * a0i) - m1i * a1i,
                fma(m1r, a1i, fma(m1i, a1r, fma(m0i, a0r, m0r * a0i))))


def members(n, bits, pattern):
    """Indices whose bits (listed first = most significant of pattern) read pattern."""
    idx = np.arange(1 << n)
    keep = np.ones(idx.size, bool)
    for j, b in enumerate(bits):
        keep &= ((idx >> b) & 1) == ((pattern >> (len(bits) - 1 - j)) & 1)
    return idx[keep]


def pair_matrix(psi, n, bits, pa, pb, m, fma=fma):
    i0, i1 = members(n, bits, pa), members(n, bits, pb)
    a0, a1 = psi[:, i0], psi[:, i1]
    psi[:, i0], psi[:, i1] = row_times(m[0, 0], m[0, 1], a0, a1, fma), row_times(m[1, 0], m[1, 1], a0, a1, fma)


def phase_on(psi, n, bits, pattern, p):
    i = members(n, bits, pattern)
    psi[:, i] = times(p, psi[:, i])


def parity_diagonal(psi, n, bits, theta):
    """(cos, -sin) of theta / 2 where the bits have even parity, (cos, +sin) where odd."""
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    odd = np.zeros(1 << n, bool)
    for b in bits:
        odd ^= ((np.arange(1 << n) >> b) & 1).astype(bool)
    psi[:, ~odd] = times(complex(c, -s), psi[:, ~odd])
    psi[:, odd] = times(complex(c, s), psi[:, odd])


def swap_members(psi, n, bits, pa, pb):
    i0, i1 = members(n, bits, pa), members(n, bits, pb)
    psi[:, i0], psi[:, i1] = psi[:, i1].copy(), psi[:, i0].copy()


def pauli_rotation(psi, n, masks, theta):
    """exp(-i theta/2 P) as the Pauli-rotation kernels form it, from the x, y and z bit masks of P."""
    x, y, z = masks
    sin_half, cos_half = math.sin(theta / 2), math.cos(theta / 2)
    idx = np.arange(1 << n)
    sign = lambda i, mask: 1.0 - 2.0 * np.array([bin(v & mask).count("1") & 1 for v in i], float)
    if x | y == 0:
        ar, ai = parts(psi)
        kappa = sign(idx, z) * sin_half
        psi[:] = cplx(fma(ar, cos_half, ai * kappa), ai * cos_half - ar * kappa)
        return
    flip = x | y
    pivot = flip & -flip
    i0 = idx[(idx & pivot) == 0]
    i1 = i0 ^ flip
    ys = bin(y).count("1") % 4
    f = (1.0 if ys < 2 else -1.0) * sign(i0, y | z)
    k0, k1 = -f * sin_half, f * sin_half
    (ar, ai), (br, bi) = parts(psi[:, i0]), parts(psi[:, i1])
    if ys % 2 == 0:
        psi[:, i0] = cplx(fma(-k0, bi, ar * cos_half), fma(k0, br, ai * cos_half))
        psi[:, i1] = cplx(fma(-k0, ai, br * cos_half), fma(k0, ar, bi * cos_half))
    else:
        psi[:, i0] = cplx(fma(k0, br, ar * cos_half), fma(k0, bi, ai * cos_half))
        psi[:, i1] = cplx(fma(k1, ar, br * cos_half), fma(k1, ai, bi * cos_half))


def narrowed(psi, dtype):
    """The kernels' rounding of double results to the stored precision."""
    if dtype == np.complex128:
        return psi.astype(np.complex128)
    out = np.empty(psi.shape, np.complex64)
    out.real, out.imag = psi.real.astype(np.float32), psi.imag.astype(np.float32)
    return out


def cases(n, rng):
    """(label, gate, parameters, reference(psi)) over low, middle and high bits of an n-qubit state."""
    edge = sorted({0, 1, 2, n // 2, n - 1} & set(range(n)))
    theta = float(rng.uniform(-np.pi, np.pi))
    m = random_unitary(rng, 2)
    expi = complex(math.cos(theta), math.sin(theta))
    for q in edge:
        yield f"U {q}", C.U_, (q, m), lambda s, q=q: pair_matrix(s, n, [q], 0, 1, m)
        yield f"rz {q}", C.rz_, (q, theta), lambda s, q=q: parity_diagonal(s, n, [q], theta)
        for v in (0, 1):
            yield f"p {q} {v}", C.p_, (q, theta, v), lambda s, q=q, v=v: phase_on(s, n, [q], v, expi)
    for a, b in itertools.permutations(edge, 2):
        yield f"cU {a} {b}", C.cU_, (a, b, m, 1), lambda s, a=a, b=b: pair_matrix(s, n, [a, b], 2, 3, m)
        yield f"rzz {a} {b}", C.rzz_, (a, b, theta), lambda s, a=a, b=b: parity_diagonal(s, n, [a, b], theta)
        yield f"cp {a} {b}", C.cp_, (a, b, theta, 3), lambda s, a=a, b=b: phase_on(s, n, [a, b], 3, expi)
        yield f"swap {a} {b}", C.swap_, (a, b), lambda s, a=a, b=b: swap_members(s, n, [a, b], 1, 2)
    for t in itertools.permutations(edge, 3):
        yield f"ccx {t}", C.ccx_, (*t, 3), lambda s, t=t: swap_members(s, n, list(t), 6, 7)
    for k in (2, 3):
        for bits in itertools.islice(itertools.permutations(edge, k), 4):
            bits, ones = list(bits), (1 << k) - 1
            yield f"c_x_ {bits}", C.c_x_, (bits, ones >> 1), lambda s, b=bits, o=ones: swap_members(s, n, b, o - 1, o)
            d = np.exp(1j * rng.uniform(-np.pi, np.pi, 1 << k))
            # The diagonal's index reads the listed qubits last to first in this bit order.
            yield (f"任意对角_ {bits}", C.任意对角_, (bits, d),
                   lambda s, b=bits, d=d: [phase_on(s, n, b[::-1], v, d[v]) for v in range(len(d))])
    for text in ("Z", "ZZ", "X", "YZ", "XIY", "ZYX"):
        if len(text) > len(edge):
            continue
        bits = edge[::-1][:len(text)] if len(text) > 1 else [edge[0]]
        # In this bit order the string's letters belong to the listed qubits last to first.
        owner = dict(zip(bits[::-1], text))
        masks = [sum(1 << q for q, p in owner.items() if p == letter) for letter in "XYZ"]
        yield f"r_p_ {text} {bits}", C.r_p_, (bits, theta, text), lambda s, m=masks: pauli_rotation(s, n, m, theta)


def run(rng, n, dtype, layout, gate, params, reference):
    rows = 1 if layout == "vector" else 5
    host = random_state(rng, n, rows=None if layout == "vector" else rows, dtype=dtype)
    state, work = upload(host, default_order=False)
    target = state
    if LAYOUTS[layout] is not None:
        target, code, _ = C.getitem方法_内核(state, LAYOUTS[layout])
        assert code == 0
    assert C.量子门_内核(gate, target, work, params) == 0
    expected = host.reshape(rows, -1).astype(np.complex128)
    selected = expected[SELECTED[layout]]
    reference(selected)
    expected[SELECTED[layout]] = selected
    return download(state, work).reshape(rows, -1), narrowed(expected, dtype)


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("dtype", [np.complex64, np.complex128], ids=["c64", "c128"])
@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 6, 8])
def test_kernels_give_their_arithmetic_bit_for_bit(rng, n, dtype, layout):
    if n > 6 and layout in ("reversed", "vector"):
        pytest.skip("the long runs are covered by the batch and the row table")
    for label, gate, params, reference in cases(n, rng):
        out, expected = run(rng, n, dtype, layout, gate, params, reference)
        assert out.tobytes() == expected.tobytes(), label


# A matrix whose parts are powers of two: every product is exact, so a * b + c in NumPy rounds once.
DYADIC = np.array([[0.5 + 0.5j, -0.5 + 0.5j], [0.5 + 0.5j, 0.5 - 0.5j]])


@pytest.mark.parametrize("dtype", [np.complex64, np.complex128], ids=["c64", "c128"])
@pytest.mark.parametrize("layout", ["batch", "table"])
def test_launches_over_many_blocks_and_threads(rng, dtype, layout):
    """A state large enough for launches split over host threads: every thread's range of blocks, its
    first and last stretch and the items past the last full block."""
    n = 16
    for label, gate, params, bits, pa, pb in [
        ("U 0", C.U_, (0, DYADIC), [0], 0, 1),
        ("U 1", C.U_, (1, DYADIC), [1], 0, 1),
        ("U 9", C.U_, (9, DYADIC), [9], 0, 1),
        ("U 15", C.U_, (15, DYADIC), [15], 0, 1),
        ("cU 3 12", C.cU_, (3, 12, DYADIC, 1), [3, 12], 2, 3),
        ("cU 15 2", C.cU_, (15, 2, DYADIC, 1), [15, 2], 2, 3),
    ]:
        def reference(s):
            pair_matrix(s, n, bits, pa, pb, DYADIC, fma=lambda a, b, c: a * b + c)
        out, expected = run(rng, n, dtype, layout, gate, params, reference)
        assert out.tobytes() == expected.tobytes(), label


@pytest.mark.parametrize("gate", ALL_GATES, ids=gate_name)
def test_relabelled_qubits_give_the_same_bits(gate):
    """A gate on a state whose qubits were relabelled, relabelled back, gives the bits of the gate on the
    state itself: a distributed state moves its qubits to other amplitude bits, and its results must not
    change by a bit."""
    n = 7
    rng = np.random.default_rng(gate)
    host = random_state(rng, n)
    for trial in range(6):
        qubits, angles = rng.permutation(n), rng.uniform(-np.pi, np.pi, 3)
        relabel = rng.permutation(n)                    # qubit q becomes qubit relabel[q]
        seed = int(rng.integers(1 << 30))
        params, _ = case(gate, n, True, qubits, angles, np.random.default_rng(seed))
        moved, _ = case(gate, n, True, relabel[qubits], angles, np.random.default_rng(seed))
        state, work = upload(host)
        assert C.量子门_内核(gate, state, work, params) == 0
        plain = download(state, work)
        state, work = upload(np.moveaxis(host.reshape((2,) * n), range(n), relabel).reshape(-1))
        assert C.量子门_内核(gate, state, work, moved) == 0
        back = np.moveaxis(download(state, work).reshape((2,) * n), relabel, range(n)).reshape(-1)
        assert back.tobytes() == plain.tobytes(), (trial, params, moved)
