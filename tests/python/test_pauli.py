"""Pauli expectation values against NumPy: Kronecker products for small states, per-qubit application over
20 qubits, the rotation gate's reading of strings, batches, views, coefficients and the error codes."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code, error_with_detail
from engine import download, qubit_bit, random_state, upload

c64, c128 = np.complex64, np.complex128
SIGMA = {"I": np.eye(2), "X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]),
         "Z": np.diag([1.0, -1.0])}


def expectation(state, work, qubits, paulis, coefficients=None):
    out, code = C.取泡利期望_内核(state, work, qubits, paulis, coefficients)
    assert code == 0, code
    return out


def letters_by_bit(n, qubits, text, default_order):
    """The Pauli on each index bit: character i acts on the qubit holding bit k - 1 - i of a value over the
    list (the list's first qubit under the default order, its last under the other)."""
    k = len(qubits)
    owners = qubits if default_order else qubits[::-1]
    by_bit = ["I"] * n
    for i, letter in enumerate(text.upper()):
        by_bit[qubit_bit(owners[i], n, default_order)] = letter
    return by_bit


def kronecker_reference(psi, qubits, text, default_order):
    n = psi.shape[-1].bit_length() - 1
    by_bit = letters_by_bit(n, qubits, text, default_order)
    P = np.array([[1.0]])
    for b in reversed(range(n)):     # the first factor acts on the most significant bit
        P = np.kron(P, SIGMA[by_bit[b]])
    psi = np.atleast_2d(psi).astype(c128)
    return np.real(np.einsum("ri,ij,rj->r", psi.conj(), P, psi))


def applied_reference(psi, qubits, text, default_order):
    """<psi|P|psi> with P applied one qubit at a time to the state as a tensor (axis a: bit n - 1 - a)."""
    psi = np.atleast_2d(psi).astype(c128)
    rows, n = psi.shape[0], psi.shape[1].bit_length() - 1
    t = psi.reshape((rows,) + (2,) * n)
    out = t
    for b, letter in enumerate(letters_by_bit(n, qubits, text, default_order)):
        if letter != "I":
            out = np.moveaxis(np.tensordot(SIGMA[letter], out, axes=([1], [n - b])), 0, n - b)
    return np.real(np.sum(t.conj() * out, axis=tuple(range(1, n + 1))))


def random_string(rng, k):
    return "".join(rng.choice(list("IXYZixyz"), size=k))


def tol(dtype):
    return 1e-5 if dtype == c64 else 1e-11


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])
def test_single_strings_equal_the_kronecker_product(rng, dtype, default_order):
    n = 5
    host = random_state(rng, n, None, dtype, normalised=False)
    state, work = upload(host, default_order)
    for _ in range(24):
        k = int(rng.integers(1, n + 1))
        qubits = [int(q) for q in rng.permutation(n)[:k]]
        text = random_string(rng, k)
        value = expectation(state, work, qubits, text)
        assert isinstance(value, float)
        np.testing.assert_allclose(value, kronecker_reference(host, qubits, text, default_order)[0],
                                   rtol=tol(dtype), atol=tol(dtype) * 32)


@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])
def test_string_lists_over_twenty_qubits_with_and_without_coefficients(rng, dtype, default_order):
    n = 20
    host = random_state(rng, n, None, dtype)
    state, work = upload(host, default_order)
    qubits = [int(q) for q in rng.permutation(n)[:14]]
    # 3 distinct flip masks, each with two sign patterns, and mask-free strings.
    flips = [random_string(rng, 14).upper().replace("Z", "I").replace("Y", "X") for _ in range(3)]
    strings = []
    for f in flips + ["I" * 14]:
        for _ in range(2):
            z = rng.integers(0, 2, size=14)
            strings.append("".join({("I", 0): "I", ("I", 1): "Z", ("X", 0): "X", ("X", 1): "Y"}[(c, int(s))]
                                   for c, s in zip(f, z)))
    values = expectation(state, work, qubits, strings)
    assert values.shape == (len(strings),) and values.dtype == np.float64
    expected = np.array([applied_reference(host, qubits, s, default_order)[0] for s in strings])
    np.testing.assert_allclose(values, expected, rtol=tol(dtype), atol=tol(dtype))
    coefficients = rng.standard_normal(len(strings))
    total = expectation(state, work, qubits, tuple(strings), list(coefficients))
    assert isinstance(total, float)
    np.testing.assert_allclose(total, coefficients @ expected, rtol=tol(dtype), atol=tol(dtype) * 8)


@pytest.mark.parametrize("dtype", [c64, c128])
def test_many_masks_take_several_passes(rng, dtype):
    # 300 random strings over 12 qubits: more masks and terms than one pass holds.
    n = 12
    host = random_state(rng, n, 2, dtype)
    state, work = upload(host)
    qubits = list(range(n))
    strings = [random_string(rng, n) for _ in range(300)]
    values = expectation(state, work, qubits, strings)
    assert values.shape == (2, 300)
    expected = np.array([kronecker_reference(host, qubits, s, True) for s in strings[:4]]).T
    np.testing.assert_allclose(values[:, :4], expected, rtol=tol(dtype), atol=tol(dtype))
    expected = np.array([applied_reference(host, qubits, s, True) for s in strings]).T
    np.testing.assert_allclose(values, expected, rtol=tol(dtype), atol=tol(dtype))
    # One flip mask with more terms than a pass holds: its terms split over passes.
    same = ["".join(rng.choice(["X", "Y"]) if q < 4 else rng.choice(["I", "Z"]) for q in range(n)) for _ in range(150)]
    values = expectation(state, work, qubits, same)
    expected = np.array([applied_reference(host, qubits, s, True) for s in same]).T
    np.testing.assert_allclose(values, expected, rtol=tol(dtype), atol=tol(dtype))


@pytest.mark.parametrize("dtype", [c64, c128])
def test_batches_row_views_and_reversed_rows(rng, dtype):
    n = 9
    host = random_state(rng, n, 5, dtype, normalised=False)
    state, work = upload(host, False)
    qubits = [7, 1, 4, 0]
    strings = ["XYZI", "zzxx", "IIII", "yyyy"]
    coefficients = np.array([0.5, -2.0, 1.0, 3.0])
    for index in ([3, 0, 4], slice(None, None, -1), 2):
        view, code, _ = C.getitem方法_内核(state, index)
        assert code == 0
        rows = np.arange(5)[index]
        expected = np.array([applied_reference(host[rows], qubits, s, False) for s in strings]).reshape(len(strings), -1).T
        values = expectation(view, work, qubits, strings)
        one = expectation(view, work, qubits, strings[0])
        weighted = expectation(view, work, qubits, strings, coefficients)
        if np.ndim(rows) == 0:
            expected = expected[0]
            assert values.shape == (4,) and isinstance(one, float) and isinstance(weighted, float)
        else:
            assert values.shape == (len(rows), 4) and one.shape == (len(rows),) and weighted.shape == (len(rows),)
        np.testing.assert_allclose(values, expected, rtol=tol(dtype), atol=tol(dtype))
        np.testing.assert_allclose(one, expected[..., 0], rtol=tol(dtype), atol=tol(dtype))
        np.testing.assert_allclose(weighted, expected @ coefficients, rtol=tol(dtype), atol=tol(dtype) * 8)


@pytest.mark.parametrize("default_order", [True, False])
def test_strings_read_as_the_rotation_gate_reads_them(rng, default_order):
    # r_p_ at theta = pi is -i P: <psi| r_p_(pi) |psi> = -i <psi|P|psi>.
    n = 6
    host = random_state(rng, n)
    state, work = upload(host, default_order)
    for qubits, text in (([4, 1, 2], "XYZ"), ([0, 5], "yx"), (range(1, 4), "ZIY"), ([3, 2, 1, 0, 5], "XXZYI")):
        value = expectation(state, work, qubits, text)
        copy, code = C.复制量子态_内核(state, work)
        assert code == 0
        assert C.量子门_内核(C.r_p_, copy, work, (qubits, np.pi, text)) == 0
        np.testing.assert_allclose(-1j * value, np.vdot(host, download(copy, work)), atol=1e-12)


def test_the_state_is_not_changed_and_values_repeat_bit_for_bit(rng):
    n = 14
    host = random_state(rng, n, 2)
    state, work = upload(host)
    strings = [random_string(rng, n) for _ in range(30)]
    first = expectation(state, work, range(n), strings)
    assert download(state, work).tobytes() == host.tobytes()
    assert expectation(state, work, range(n), strings).tobytes() == first.tobytes()


def test_error_codes(rng):
    n = 4
    state, work = upload(random_state(rng, n, 2))
    vector, vector_work = upload(random_state(rng, n))
    empty, code, _ = C.getitem方法_内核(state, [])
    assert code == 0
    cases = [
        ((work, work, [0], "X", None), Code.unsuitable_arrays),
        ((state, vector_work, [0], "X", None), Code.unsuitable_arrays),
        ((empty, work, [0], "X", None), Code.bad_value),
        ((state, work, 0, "X", None), Code.bad_value),
        ((state, work, [], "", None), Code.bad_value),
        ((state, work, [0, 4], "XX", None), Code.bad_value),
        ((state, work, [1, 1], "XX", None), Code.repeated_entry),
        ((state, work, [0, 1], "XXX", None), error_with_detail(Code.bad_value, 1)),
        ((state, work, [0, 1], "XA", None), error_with_detail(Code.bad_value, 1)),
        ((state, work, [0, 1], ["XX", "ZZ", "Q1"], None), error_with_detail(Code.bad_value, 3)),
        ((state, work, [0, 1], ["XX", 3], None), error_with_detail(Code.bad_value, 2)),
        ((state, work, [0, 1], b"XX", None), Code.bad_value),
        ((state, work, [0, 1], ["XX", "ZZ"], [1.0]), Code.length_mismatch),
        ((state, work, [0, 1], ["XX", "ZZ"], 1.0), Code.length_mismatch),
        ((state, work, [0, 1], ["XX", "ZZ"], [1.0, "a"]), Code.bad_value),
        ((state, work, [0, 1], ["XX", "ZZ"], [1.0, np.nan]), Code.bad_value),
        ((state, work, [0, 1], ["XX", "ZZ"], np.ones((2, 1))), Code.bad_array),
        ((vector, vector_work, [0, 1], "XX", [1.0, 2.0]), Code.length_mismatch),
    ]
    for args, expected in cases:
        assert C.取泡利期望_内核(*args) == (None, expected), args
    assert C.取泡利期望_内核(vector, vector_work, [0, 1], "XX", 2.0)[1] == 0
    assert C.取泡利期望_内核(state, work, [0, 1], [], None)[0].shape == (2, 0)
