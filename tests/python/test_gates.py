"""量子门_内核: every gate ID against the NumPy reference, on every layout and precision; error codes."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code, Detail
from codes import error_with_detail as err
from engine import download, random_state, tolerance, upload, work_for
from gate_reference import (ALL_GATES, ANGLE_ITEMS, GATE_COUNT, QUBIT_ITEMS, SX, X, apply_ops, apply_ref, case,
                            gate_name, pauli_exp, random_case, random_unitary, rz)

N = 4
DTYPES = [np.complex64, np.complex128]
ORDERS = [True, False]
# Views of a 5-row batch: the whole batch, a descending slice (rows 3, 2, 1) and a row table (4, 0, 2).
LAYOUTS = {"vector": None, "batch": None, "reversed": slice(3, 0, -1), "table": [4, 0, 2]}


def selected_rows(layout):
    return {"batch": [0, 1, 2, 3, 4], "reversed": [3, 2, 1], "table": [4, 0, 2]}[layout]


def run_on_layout(rng, layout, dtype, order, gate, params, ops, n=N):
    """Applies the gate through the engine on the layout; returns (code, result, reference)."""
    if layout == "vector":
        host = random_state(rng, n, dtype=dtype)
        state, work = upload(host, default_order=order)
        code = C.量子门_内核(gate, state, work, params)
        return code, download(state, work), apply_ops(host[None].astype(complex), n, ops, order)[0]
    host = random_state(rng, n, rows=5, dtype=dtype)
    state, work = upload(host, default_order=order)
    target = state
    if LAYOUTS[layout] is not None:
        target, c, _ = C.getitem方法_内核(state, LAYOUTS[layout])
        assert c == 0
        assert target.是规则的 == (layout != "table")
    code = C.量子门_内核(gate, target, work, params)
    expected = host.astype(complex)
    rows = selected_rows(layout)
    expected[rows] = apply_ops(expected[rows], n, ops, order)
    return code, download(state, work), expected


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("order", ORDERS, ids=["default_order", "other_order"])
@pytest.mark.parametrize("dtype", DTYPES, ids=["c64", "c128"])
@pytest.mark.parametrize("gate", ALL_GATES, ids=gate_name)
def test_gate_matches_reference(rng, gate, dtype, order, layout):
    params, ops = random_case(gate, rng, N, order)
    code, out, expected = run_on_layout(rng, layout, dtype, order, gate, params, ops)
    assert code == 0
    np.testing.assert_allclose(out, expected, atol=tolerance(dtype), rtol=0)


@pytest.mark.parametrize("order", ORDERS, ids=["default_order", "other_order"])
@pytest.mark.parametrize("gate", sorted(ANGLE_ITEMS), ids=gate_name)
def test_one_value_per_target(rng, gate, order):
    """Lists of targets with one angle each apply the gate to the targets in list order."""
    n, m = 5, 3
    qubits = [rng.permutation(n) for _ in range(m)]
    angles = rng.uniform(-np.pi, np.pi, (m, 3))
    choice = int(rng.integers(1 << 30))
    single = [case(gate, n, order, qubits[k], angles[k], np.random.default_rng(choice)) for k in range(m)]
    params = list(single[0][0])
    for j in range(QUBIT_ITEMS[gate]):
        params[j] = [int(qubits[k][j]) for k in range(m)]
    for j in ANGLE_ITEMS[gate]:
        params[j] = [s[0][j] for s in single]
    ops = [op for s in single for op in s[1]]
    code, out, expected = run_on_layout(rng, "batch", np.complex128, order, gate, tuple(params), ops, n=n)
    assert code == 0
    np.testing.assert_allclose(out, expected, atol=1e-12, rtol=0)


@pytest.mark.parametrize("order", ORDERS, ids=["default_order", "other_order"])
def test_random_circuit(rng, order):
    n, rows = 5, 2
    host = random_state(rng, n, rows=rows)
    state, work = upload(host, default_order=order)
    expected = host.copy()
    for _ in range(300):
        gate = int(rng.choice(ALL_GATES))
        params, ops = random_case(gate, rng, n, order)
        assert C.量子门_内核(gate, state, work, params) == 0, (gate, params)
        expected = apply_ops(expected, n, ops, order)
    np.testing.assert_allclose(download(state, work), expected, atol=1e-10, rtol=0)


# ---- selection modes and the behaviour the reference does not show ------------------------------------

def apply(gate, host, params, order=True):
    state, work = upload(host, default_order=order)
    code = C.量子门_内核(gate, state, work, params)
    return code, download(state, work)


@pytest.mark.parametrize("gate, params", [
    (C.x_, ([0, 0],)),             # no duplicate check for single targets: applied twice
    (C.rx_, ([], 0.3)),            # no targets, one angle
    (C.rx_, ([], [])),             # no targets, no angles
    (C.cx_, ([], [], None)),
    (C.ccx_, ([], [], [], None)),
    (C.i_, (2,)),
    (C.i_, (np.array([True, False, True]),)),
])
def test_calls_that_leave_the_state_alone(rng, gate, params):
    host = random_state(rng, 3)
    code, out = apply(gate, host, params)
    assert code == 0
    np.testing.assert_array_equal(out, host)


def test_pairs_of_a_list_apply_in_order(rng):
    """cx_ on first = [0, 1], second = [1, 2] is cx(0 -> 1) followed by cx(1 -> 2)."""
    host = random_state(rng, 3)
    cx = np.eye(4, dtype=complex)
    cx[2:, 2:] = X
    code, out = apply(C.cx_, host, ([0, 1], [1, 2], None))
    assert code == 0
    expected = apply_ref(apply_ref(host[None], 3, [0, 1], cx, True), 3, [1, 2], cx, True)
    np.testing.assert_allclose(out, expected[0], atol=1e-12)


@pytest.mark.parametrize("order", ORDERS, ids=["default_order", "other_order"])
@pytest.mark.parametrize("pattern", ["01", 1, np.uint8(1), np.array(1, dtype=np.int64)])
def test_pattern_forms_follow_the_bit_correspondence_rule(pattern, order):
    """cp_ with "01": the phase lands where q0 = 0 and q1 = 1 in the default order (q0 is bit 1), and
    where q0 = 1 and q1 = 0 in the other (q0 is bit 0): amplitude index 1 either way."""
    host = np.full(4, 0.5, dtype=complex)
    code, out = apply(C.cp_, host, (0, 1, np.pi, pattern), order)
    assert code == 0
    assert out[1] == pytest.approx(-0.5)
    assert np.count_nonzero(np.isclose(out, -0.5)) == 1


def test_control_value_over_a_list():
    """c_x_ on [0, 1, 2] flips qubit 2 exactly where qubits 0 and 1 are 1; v = 2 over (0, 1) asks for
    q0 = 1, q1 = 0 in the default order and q0 = 0, q1 = 1 in the other."""
    basis = np.eye(8, dtype=complex)
    for order, value, start, end in [(True, None, 0b110, 0b111), (False, None, 0b011, 0b111),
                                     (True, 2, 0b100, 0b101), (False, 2, 0b010, 0b110)]:
        code, out = apply(C.c_x_, basis[start], ([0, 1, 2], value), order)
        assert code == 0
        np.testing.assert_array_equal(out, basis[end])


@pytest.mark.parametrize("text", ["II", "ZZ", "zI", "XY", "yZ", "IX"])
def test_pauli_strings(rng, text):
    host = random_state(rng, 3)
    code, out = apply(C.r_p_, host, ([2, 0], 0.7, text))
    assert code == 0
    expected = apply_ref(host[None], 3, [2, 0], pauli_exp(0.7, text.upper()), True)
    np.testing.assert_allclose(out, expected[0], atol=1e-12)


@pytest.mark.parametrize("n, k, rows", [(3, 3, 1), (4, 4, 2), (4, 2, 1), (5, 2, 3)])
@pytest.mark.parametrize("dtype", DTYPES, ids=["c64", "c128"])
def test_unitary_with_any_work_buffer(rng, n, k, rows, dtype):
    """A work buffer too small for one group of 2^k amplitudes is replaced by a one-group temporary;
    a larger one holds several groups per launch."""
    host = random_state(rng, n, rows=rows, dtype=dtype)
    u = random_unitary(rng, 2 ** k)
    qubits = [int(q) for q in rng.permutation(n)[:k]]
    code, out = apply(C.任意U_, host, (qubits, u))
    assert code == 0
    np.testing.assert_allclose(out, apply_ref(host.astype(complex), n, qubits, u, True), atol=tolerance(dtype))


@pytest.mark.parametrize("k", [1, 3, 5, 6])
@pytest.mark.parametrize("layout", ["batch", "table"])
@pytest.mark.parametrize("dtype", DTYPES, ids=["c64", "c128"])
def test_unitary_bit_orders_agree_bit_for_bit(rng, k, layout, dtype):
    """Under the other bit order qubit q is amplitude bit q and the first listed qubit the least
    significant matrix bit: the qubits n - 1 - q, listed the other way round, under the default order give
    the same bytes, on every split of the groups."""
    n = 7
    host = random_state(rng, n, rows=5, dtype=dtype)
    u = random_unitary(rng, 2 ** k)
    qubits = [int(q) for q in rng.permutation(n)[:k]]
    results = []
    for order, listed in [(True, [n - 1 - q for q in reversed(qubits)]), (False, qubits)]:
        state, work = upload(host, default_order=order)
        target = state if LAYOUTS[layout] is None else C.getitem方法_内核(state, LAYOUTS[layout])[0]
        assert C.量子门_内核(C.任意U_, target, work, (listed, u)) == 0
        results.append(download(state, work))
    np.testing.assert_array_equal(results[0].view(np.uint8), results[1].view(np.uint8))


@pytest.mark.parametrize("layout", ["vector", "table"])
@pytest.mark.parametrize("dtype", DTYPES, ids=["c64", "c128"])
@pytest.mark.parametrize("gate", [C.任意对角_, C.任意U_], ids=gate_name)
def test_coefficients_larger_than_the_work_buffer(rng, gate, dtype, layout):
    """Coefficients over all six qubits outgrow these work buffers (but for the complex128 diagonal on the
    batch) and go to the engine's device scratch block: for one state with the group slots too, for the
    batch beside slots in the work buffer, whose staged row table stays intact."""
    n = 6
    qubits = [int(q) for q in rng.permutation(n)]
    if gate == C.任意U_:
        m = random_unitary(rng, 2 ** n)
        given = m
    else:
        given = np.exp(1j * rng.uniform(-np.pi, np.pi, 2 ** n))
        m = np.diag(given)
    code, out, expected = run_on_layout(rng, layout, dtype, True, gate, (qubits, given), [(qubits, m)], n=n)
    assert code == 0
    np.testing.assert_allclose(out, expected, atol=tolerance(dtype), rtol=0)


@pytest.mark.parametrize("layout", ["C", "F"])
def test_matrix_arrays_in_either_precision_and_layout(rng, layout):
    """Strided and complex64 arrays are read through their strides; complex64 entries pass the 1e-12
    unitarity test only when they are exact, as a phased permutation is."""
    host = random_state(rng, 3)
    exact = np.array([[0, 0, 1j, 0], [1, 0, 0, 0], [0, 0, 0, -1], [0, -1j, 0, 0]])
    for u, dtype in [(exact, np.complex64), (random_unitary(rng, 4), np.complex128)]:
        given = np.asarray(u.astype(dtype), order=layout)
        code, out = apply(C.任意U_, host, ([1, 2], given))
        assert code == 0
        np.testing.assert_allclose(out, apply_ref(host[None], 3, [1, 2], u, True)[0], atol=1e-12)
    rounded = np.asarray(random_unitary(rng, 4).astype(np.complex64), order=layout)
    assert apply(C.任意U_, host, ([1, 2], rounded))[0] == err(Code.bad_array, Detail.coefficients(2))
    d = np.array([1, 1j, -1, -1j], dtype=np.complex64)[::-1]
    code, out = apply(C.任意对角_, host, ([0, 2], d))
    assert code == 0
    np.testing.assert_allclose(out, apply_ref(host[None], 3, [0, 2], np.diag(d), True)[0], atol=1e-12)


def unitarity_cases():
    """(name, matrix): unitaries in both precisions and several layouts, and matrices off unitarity by
    1e-10 or more in one entry of a late block, one column's norm, two columns' overlap, or a NaN or an
    infinity; sizes span the small matrices checked entry by entry, one block of the check, several, and
    a partial last one."""
    rng = np.random.default_rng(25)
    cases = []
    for k in (1, 2, 3, 5, 7, 8):
        u = random_unitary(rng, 2 ** k)
        d = 2 ** k
        cases += [(f"unitary-{k}", u), (f"unitary-{k}-F", np.asfortranarray(u)), (f"unitary-{k}-flipped", u[::-1, ::-1])]
        cases.append((f"within-{k}", u + 1e-15 * rng.standard_normal((d, d))))
        late = u.copy()
        late[d - 1, d - 1] += 1e-10
        cases.append((f"late-entry-{k}", late))
        if k > 1:
            overlap = u.copy()
            overlap[:, d - 2] += 1e-10 * overlap[:, 1]
            cases.append((f"overlap-{k}", overlap))
        cases.append((f"column-norm-{k}", u * np.r_[np.ones(d - 1), 1 + 1e-11]))
        for bad in (np.nan, np.inf):
            spoiled = u.copy()
            spoiled[d // 2, d // 3] = bad
            cases.append((f"{bad}-{k}", spoiled))
    cases.append(("exact-c64", np.eye(64, dtype=np.complex64)[rng.permutation(64)] * np.complex64(1j)))
    cases.append(("rounded-c64", random_unitary(rng, 16).astype(np.complex64)))
    cases.append(("rounded-c64-small", random_unitary(rng, 4).astype(np.complex64)))
    cases.append(("exact-c64-small", np.eye(8, dtype=np.complex64)[::-1] * np.complex64(-1j)))
    cases.append(("zeros", np.zeros((32, 32), dtype=complex)))
    return cases


@pytest.mark.parametrize("name, u", unitarity_cases(), ids=[name for name, _ in unitarity_cases()])
def test_unitarity_check_answers_by_the_largest_entry_of_u_dagger_u(name, u):
    """The check accepts a matrix exactly when every entry of U^dagger U lies within 1e-12 of the
    identity's; the table keeps clear of the tolerance, so the NumPy product decides each case."""
    k = int(np.log2(u.shape[0]))
    with np.errstate(invalid="ignore"):
        error = np.abs(u.conj().T.astype(complex) @ u.astype(complex) - np.eye(u.shape[0])).max()
    assert not 1e-13 < error < 1e-11, error  # nowhere near the tolerance (NaN compares false)
    expected = 0 if error <= 1e-12 else err(Code.bad_array, Detail.coefficients(k))
    state, work = upload(random_state(np.random.default_rng(1), k))
    assert C.量子门_内核(C.任意U_, state, work, (list(range(k)), u)) == expected


def test_empty_view_checks_but_does_not_launch(rng):
    state, work = upload(random_state(rng, 3, rows=2))
    empty, c, rows = C.getitem方法_内核(state, [])
    assert (c, rows) == (0, 0)
    assert C.量子门_内核(C.h_, empty, work, (0,)) == 0
    assert C.量子门_内核(C.h_, empty, work, (3,)) == Code.bad_value
    assert C.量子门_内核(C.任意U_, empty, work, ([0], np.eye(2, dtype=complex))) == 0


# ---- errors -----------------------------------------------------------------------------------------

NOT_UNITARY = np.array([[1, 1], [0, 1]], dtype=complex)

ERROR_CASES = [
    # gate ID and tuple length
    (-1, (0,), Code.unsuitable_arrays), (GATE_COUNT, (0,), Code.unsuitable_arrays), (C.x_, (), Code.unsuitable_arrays),
    (C.x_, (0, 1), Code.unsuitable_arrays),
    (C.cx_, (0, 1), Code.unsuitable_arrays), (C.c_x_, ([0, 1],), Code.unsuitable_arrays),
    # single-target selections and values
    (C.i_, (3,), Code.bad_value), (C.x_, (3,), Code.bad_value), (C.x_, (-1,), Code.bad_value),
    (C.x_, (True,), Code.bad_value),
    (C.x_, ([0, 5],), Code.bad_value), (C.x_, (np.array([0.0]),), Code.bad_array),
    (C.x_, (np.array([True, False]),), Code.bad_array),
    (C.rx_, (0, [0.1]), Code.length_mismatch), (C.rx_, ([0, 1], [0.1]), Code.length_mismatch),
    (C.rx_, (0, "a"), err(Code.bad_value, 1)),
    (C.rx_, (0, float("nan")), err(Code.bad_value, 1)), (C.rx_, (0, np.zeros((2, 2))), err(Code.bad_array, 1)),
    (C.p_, (0, 0.1, 2), err(Code.bad_value, 2)), (C.p_, (0, 0.1, "2"), err(Code.bad_value, 2)),
    (C.p_, (0, 0.1, "11"), err(Code.bad_value, 2)),
    (C.p_, (0, 0.1, np.array([1])), err(Code.bad_array, 2)), (C.p_, (0, 0.1, 1.0), err(Code.bad_value, 2)),
    (C.p_, (5, "x", 2), err(Code.bad_value, 1)),
    (C.u_, (0, [1, 2], [1, 2, 3], [1, 2]), Code.length_mismatch), (C.u_, (9, 0.1, 0.2, "x"), err(Code.bad_value, 3)),
    # finite angles whose sum φ + λ is not: it fails as λ
    (C.u_, (0, 0.5, 1e308, 1e308), err(Code.bad_value, 3)),
    (C.u_, (0, [0.1, 0.2], [0.3, -1e308], [0.4, -1e308]), err(Code.bad_value, 3)),
    (C.u_, (0, np.array([0.5]), np.array([1e308]), np.array([1e308])), err(Code.bad_value, 3)),
    (C.cu_, (0, 1, 0.5, 1e308, 1e308, None), err(Code.bad_value, 4)),
    (C.子空间u_, (0, 1, 0.5, 1e308, 1e308, None, None), err(Code.bad_value, 4)),
    (C.子空间_u_, ([0, 1], 0.5, 1e308, 1e308, None, None), err(Code.bad_value, 3)),
    (C.U_, (0, NOT_UNITARY), err(Code.bad_array, 1)), (C.U_, (0, [[1, 0], [0, 1]]), err(Code.bad_value, 1)),
    (C.U_, (0, np.eye(2)), err(Code.bad_array, 1)), (C.U_, (0, np.eye(3, dtype=complex)), err(Code.bad_array, 1)),
    (C.U_, (0, np.array([[np.nan, 0], [0, 1]], dtype=complex)), err(Code.bad_array, 1)),
    # two and three qubits
    (C.cx_, (0, 0, None), Code.repeated_entry), (C.cx_, (0, 3, None), err(Code.bad_value, 1)),
    (C.cx_, (5, 0, None), Code.bad_value),
    (C.cx_, ([0, 1], [1], None), Code.length_mismatch), (C.cx_, ([0, 1], [0, 2], None), Code.repeated_entry),
    (C.cx_, (0, 1, 2), err(Code.bad_value, 2)),
    (C.cx_, (0, [1], None), Code.length_mismatch), (C.crx_, (0, 1, "x", 5), err(Code.bad_value, 3)),
    (C.crx_, (0, 1, "x", 0), err(Code.bad_value, 2)),
    (C.crx_, (0, 1, [0.1, 0.2], 1), Code.length_mismatch), (C.cp_, (0, 1, "x", 7), err(Code.bad_value, 2)),
    (C.cp_, (0, 1, 0.1, 4), err(Code.bad_value, 3)),
    (C.cu_, (0, 1, [1], [1, 2], [1], 3), err(Code.bad_value, 5)),
    (C.cu_, (0, 1, [1], [1, 2], [1], 1), Code.length_mismatch),
    (C.cU_, (0, 1, NOT_UNITARY, 2), err(Code.bad_value, 3)), (C.cU_, (0, 1, NOT_UNITARY, 1), err(Code.bad_array, 2)),
    (C.swap_, (1, 1), Code.repeated_entry), (C.swap_, ([0, 1], [1, 2, 0]), Code.length_mismatch),
    (C.rzz_, (0, 1, [0.1, 0.2]), Code.length_mismatch),
    (C.子空间rx_, (0, 1, 0.1, 1, 1), err(Code.equal_basis_states, 3)),
    (C.子空间rx_, (0, 1, 0.1, None, 1), err(Code.equal_basis_states, 4)),
    (C.子空间rx_, (0, 1, 0.1, 2, None), err(Code.equal_basis_states, 3)),
    (C.子空间rx_, (0, 1, 0.1, 4, None), err(Code.bad_value, 3)),
    (C.子空间u_, (0, 1, 0.1, 0.2, 0.3, 1, 1), err(Code.equal_basis_states, 5)),
    (C.子空间u_, (0, 1, 0.1, 0.2, 0.3, None, 1), err(Code.equal_basis_states, 6)),
    (C.子空间U_, (0, 1, NOT_UNITARY, 1, 1), err(Code.bad_array, 2)),
    (C.子空间U_, (0, 0, np.eye(2, dtype=complex), 1, 2), Code.repeated_entry),
    (C.ccx_, (0, 1, 1, None), Code.repeated_entry), (C.ccx_, (0, 1, 2, 4), err(Code.bad_value, 3)),
    (C.ccx_, (0, 1, 3, None), err(Code.bad_value, 2)),
    (C.ccx_, ([0], [1], 2, None), Code.length_mismatch), (C.cswap_, (0, 1, 2, 2), err(Code.bad_value, 3)),
    (C.ccp_, (0, 1, 2, 0.1, 8), err(Code.bad_value, 4)),
    # qubit lists
    (C.c_x_, ([0], None), Code.bad_value), (C.c_x_, (0, None), Code.bad_value), (C.c_x_, ([], None), Code.bad_value),
    (C.c_x_, ([0, 0], None), Code.repeated_entry),
    (C.c_x_, ([0, 1, 2], 4), err(Code.bad_value, Detail.control_values(3))),
    (C.c_x_, ([0, 1, 5], 9), Code.bad_value),
    (C.c_z_, ([0, 1], "10"), err(Code.bad_value, 1)), (C.c_p_, ([0, 1], [0.5], None), err(Code.length_mismatch, 1)),
    (C.c_p_, ([0, 1], 0.5, 4), err(Code.bad_value, Detail.pattern(2))),
    (C.c_p_, ([0, 1, 2], 0.5, 8), err(Code.bad_value, Detail.pattern(3))),
    (C.子空间_rx_, ([0, 1], 0.1, 4, None), err(Code.bad_value, Detail.basis_a(2))),
    (C.子空间_rx_, ([0, 1], 0.1, None, 4), err(Code.bad_value, Detail.basis_b(2))),
    (C.子空间_rx_, ([0, 1], 0.1, 3, None), err(Code.equal_basis_states, Detail.equal_bases(True))),
    (C.子空间_rx_, ([0, 1], 0.1, None, 0), err(Code.equal_basis_states, Detail.equal_bases(False))),
    (C.子空间_u_, ([0, 1, 2], 0.1, [0.2], 0.3, None, None), err(Code.length_mismatch, 2)),
    (C.子空间_U_, ([0, 1], NOT_UNITARY, None, None), err(Code.bad_array, 1)),
    (C.r_p_, (0, 0.1, "X"), Code.bad_value), (C.r_p_, ([0, 1], 0.1, "X"), err(Code.bad_value, Detail.pauli_string(2))),
    (C.r_p_, ([0, 1], 0.1, "XQ"), err(Code.bad_value, Detail.pauli_string(2))),
    (C.r_p_, ([0, 1], 0.1, b"XX"), err(Code.bad_value, Detail.pauli_string(2))),
    (C.r_p_, ([0, 1], [0.1], "XX"), err(Code.length_mismatch, 1)),
    (C.r_p_, ([0, 0], 0.1, "XX"), Code.repeated_entry), (C.r_p_, ([], 0.1, ""), Code.bad_value),
    (C.r_p_, ([0, 4], "x", "XX"), err(Code.bad_value, 1)),
    (C.任意对角_, ([0], [1, 1j]), err(Code.bad_value, Detail.coefficients(1))),
    (C.任意对角_, ([0], np.array([2, 1], dtype=complex)), err(Code.bad_array, Detail.coefficients(1))),
    (C.任意对角_, ([0, 1], np.ones(2, dtype=complex)), err(Code.bad_array, Detail.coefficients(2))),
    (C.任意对角_, ([0, 1], np.ones(4)), err(Code.bad_array, Detail.coefficients(2))),
    (C.任意对角_, (0, np.ones(2, dtype=complex)), Code.bad_value),
    (C.任意U_, ([0], np.ones((2, 2))), err(Code.bad_array, Detail.coefficients(1))),
    (C.任意U_, ([0], NOT_UNITARY), err(Code.bad_array, Detail.coefficients(1))),
    (C.任意U_, ([0, 1], np.eye(2, dtype=complex)), err(Code.bad_array, Detail.coefficients(2))),
    (C.任意U_, ([0, 3], np.eye(4, dtype=complex)), Code.bad_value),
]


@pytest.mark.parametrize("gate, params, expected", ERROR_CASES,
                         ids=[f"{gate_name(g)}-{i}" for i, (g, _, _) in enumerate(ERROR_CASES)])
def test_error_codes_leave_the_state_unchanged(rng, gate, params, expected):
    host = random_state(rng, 3, rows=2)
    state, work = upload(host)
    assert C.量子门_内核(gate, state, work, params) == expected
    np.testing.assert_array_equal(download(state, work), host)


@pytest.mark.parametrize("gate, params", [
    (C.p_, (0, 0.1, "\ud800")), (C.cp_, (0, 1, 0.1, "1\udfff")), (C.r_p_, ([0, 1], 0.3, "X\ud800")),
])
def test_str_without_utf8_form_raises_the_encoding_error(rng, gate, params):
    host = random_state(rng, 3, rows=2)
    state, work = upload(host)
    with pytest.raises(UnicodeEncodeError):
        C.量子门_内核(gate, state, work, params)
    np.testing.assert_array_equal(download(state, work), host)
    assert C.量子门_内核(C.x_, state, work, (0,)) == 0    # the module goes on working


def test_arrays_that_do_not_suit(rng):
    state, work = upload(random_state(rng, 3, rows=3))
    small = work_for(3, rows=1)
    assert C.量子门_内核(C.x_, state, small, ("not even looked at",)) == Code.unsuitable_arrays
    assert C.量子门_内核(C.x_, state, state, (0,)) == Code.unsuitable_arrays
    assert C.量子门_内核(C.x_, work, work, (0,)) == Code.unsuitable_arrays


def test_argument_types_are_matched_by_the_binding(rng):
    state, work = upload(random_state(rng, 2))
    with pytest.raises(TypeError):
        C.量子门_内核(C.x_, state, work)
    with pytest.raises(TypeError):
        C.量子门_内核(C.x_, state, work, [0])
    with pytest.raises(TypeError):
        C.量子门_内核(C.x_, None, work, (0,))
    assert C.量子门_内核(True, state, work, (0,)) == 0  # an int subclass is an int


def test_rotation_conventions():
    """rx(pi) on |0> gives -i|1>; rz as a diagonal; √X twice is x."""
    zero = np.array([1, 0], dtype=complex)
    assert apply(C.rx_, zero, (0, np.pi))[1] == pytest.approx([0, -1j], abs=1e-15)
    plus = np.array([1, 1], dtype=complex) / np.sqrt(2)
    assert apply(C.rz_, plus, (0, 0.4))[1] == pytest.approx(rz(0.4) @ plus)
    code, out = apply(SX, apply(SX, zero, (0,))[1], (0,))
    assert code == 0 and out == pytest.approx([0, 1])
    assert apply(C.rxx_, np.eye(4, dtype=complex)[0], (0, 1, np.pi))[1] == pytest.approx([0, 0, 0, -1j])
    assert apply(C.ryy_, np.eye(4, dtype=complex)[0], (0, 1, np.pi))[1] == pytest.approx([0, 0, 0, 1j])
    assert apply(C.ryy_, np.eye(4, dtype=complex)[1], (0, 1, np.pi))[1] == pytest.approx([0, 0, -1j, 0])
