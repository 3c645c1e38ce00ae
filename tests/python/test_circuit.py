"""量子线路_内核: a sequence of gates in one call gives the bits of the same gates one by one; a failing item
leaves the state as it was and names its index and code."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code
from codes import error_with_detail as err
from engine import download, random_state, upload
from gate_reference import ALL_GATES, GATE_COUNT, random_case

LAYOUTS = {"vector": None, "batch": None, "reversed": slice(4, 0, -2), "table": [3, 0, 4]}


def gates_for(n):
    return [g for g in ALL_GATES if n >= 3 or not C.ccx_ <= g <= C.cswap_]


def random_circuit(rng, n, order, length):
    """Random gates of every kind the qubit count allows, and the identity."""
    return [(int(g), random_case(int(g), rng, n, order)[0]) if g != C.i_ else (C.i_, (int(rng.integers(n)),))
            for g in rng.choice([C.i_] + gates_for(n), length)]


def states_on(rng, layout, n, dtype, order):
    """Two identical states (and works) on the layout: one for the circuit, one for gate-by-gate."""
    host = random_state(rng, n, dtype=dtype) if layout == "vector" else random_state(rng, n, rows=5, dtype=dtype)
    pairs = [upload(host, default_order=order) for _ in range(2)]
    if LAYOUTS[layout] is None:
        return pairs, pairs
    views = [(C.getitem方法_内核(s, LAYOUTS[layout])[0], w) for s, w in pairs]
    return pairs, views


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("order", [True, False], ids=["default_order", "other_order"])
@pytest.mark.parametrize("dtype", [np.complex64, np.complex128], ids=["c64", "c128"])
@pytest.mark.parametrize("n", [2, 5, 9, 13])
def test_circuit_is_bit_identical_to_gate_by_gate(rng, n, dtype, order, layout):
    circuit = random_circuit(rng, n, order, 60)
    bases, targets = states_on(rng, layout, n, dtype, order)
    assert C.量子线路_内核(*targets[0], circuit) == (len(circuit), 0)
    for gate, params in circuit:
        assert C.量子门_内核(gate, *targets[1], params) == 0
    assert np.array_equal(download(*bases[0]), download(*bases[1]))


@pytest.mark.parametrize("order", [True, False], ids=["default_order", "other_order"])
@pytest.mark.parametrize("dtype", [np.complex64, np.complex128], ids=["c64", "c128"])
def test_controls_and_phases_outside_the_tile(rng, dtype, order):
    """On 15 qubits a tile leaves 3 or 4 index bits out: controls and phase bits there are conditions of
    the tile, which must give the bits of the gates one by one (row-table view of a batch)."""
    n = 15
    circuit = random_circuit(rng, n, order, 300)
    bases, targets = states_on(rng, "table", n, dtype, order)
    assert C.量子线路_内核(*targets[0], circuit) == (len(circuit), 0)
    for gate, params in circuit:
        assert C.量子门_内核(gate, *targets[1], params) == 0
    assert np.array_equal(download(*bases[0]), download(*bases[1]))


def test_large_state_every_gate_kind(rng):
    n = 16
    circuit = [(g, random_case(g, rng, n, True)[0]) for g in ALL_GATES]
    host = random_state(rng, n, rows=2)
    (a, wa), (b, wb) = upload(host), upload(host)
    assert C.量子线路_内核(a, wa, tuple(circuit)) == (len(circuit), 0)
    for gate, params in circuit:
        assert C.量子门_内核(gate, b, wb, params) == 0
    assert np.array_equal(download(a, wa), download(b, wb))


BAD_ITEMS = [
    ("not a tuple", [C.x_, (0,)], Code.bad_value),
    ("one element", (C.x_,), Code.bad_value),
    ("three elements", (C.x_, (0,), 0), Code.bad_value),
    ("float gate", (1.0, (0,)), Code.bad_value),
    ("list parameters", (C.x_, [0]), Code.bad_value),
    ("unknown gate", (GATE_COUNT, (0,)), Code.unsuitable_arrays),
    ("wrong tuple length", (C.x_, (0, 1)), Code.unsuitable_arrays),
    ("qubit out of range", (C.h_, (7,)), Code.bad_value),
    ("one angle for two targets", (C.rx_, ([0, 1], [0.1])), Code.length_mismatch),
    ("repeated qubit", (C.cx_, (1, 1, None)), Code.repeated_entry),
    ("equal basis states", (C.子空间rx_, (0, 1, 0.3, 1, 1)), err(Code.equal_basis_states, 3)),
]


@pytest.mark.parametrize("position", [0, 2, 4])
@pytest.mark.parametrize("name, item, code", BAD_ITEMS, ids=[b[0] for b in BAD_ITEMS])
def test_failing_item_leaves_the_state_unchanged(rng, name, item, code, position):
    host = random_state(rng, 3, rows=2)
    state, work = upload(host)
    circuit = [(C.h_, (0,)), (C.cx_, (0, 1, None)), (C.rz_, (2, 0.4)), (C.swap_, (0, 2)), (C.t_, (1,))]
    circuit.insert(position, item)
    assert C.量子线路_内核(state, work, circuit) == (position, code)
    assert np.array_equal(download(state, work), host)
    if name not in ("not a tuple", "one element", "three elements", "float gate", "list parameters"):
        assert C.量子门_内核(*item[:1], state, work, *item[1:]) == code   # the same code as one call


def test_sequence_forms_and_fit(rng):
    state, work = upload(random_state(rng, 3))
    assert C.量子线路_内核(state, work, []) == (0, 0)
    assert C.量子线路_内核(state, work, ()) == (0, 0)
    for bad in [None, 5, "h", {C.h_: (0,)}, np.array([1, 2])]:
        assert C.量子线路_内核(state, work, bad) == (None, Code.bad_value)
    small = C.分配缓存_内核(2, 1, np.complex128, 0)[0]
    assert C.量子线路_内核(state, small, [(C.h_, (0,))]) == (None, Code.unsuitable_arrays)


def test_long_sequence_on_a_small_state(rng):
    n = 4
    circuit = [(C.h_, (q % n,)) if q % 3 else (C.cx_, (q % n, (q + 1) % n, None)) for q in range(100_000)]
    host = random_state(rng, n)
    (a, wa), (b, wb) = upload(host), upload(host)
    assert C.量子线路_内核(a, wa, circuit) == (len(circuit), 0)
    for gate, params in circuit:
        C.量子门_内核(gate, b, wb, params)
    assert np.array_equal(download(a, wa), download(b, wb))


def test_sweeps_count_the_planned_groups(rng):
    """__circuit_sweeps__ plans without running: gates whose bits fit one tile share one sweep."""
    n = 16
    state, work = upload(random_state(rng, n))
    before = download(state, work)
    tiled = [(C.h_, (q,)) for q in range(n - 6, n)] * 3
    assert C.__circuit_sweeps__(state, work, tiled) == (1, 0)
    assert C.__circuit_sweeps__(state, work, [(C.h_, (q,)) for q in range(n)]) == (2, 0)
    # Controls and phases need no place in the tile: only the targets that pairs move between.
    conditioned = [(C.cx_, (q, n - 1, None)) for q in range(n - 1)] + [(C.rz_, (q, 0.2)) for q in range(n)]
    conditioned += [(C.cz_, (0, q, None)) for q in range(1, n)] + [(C.rzz_, (0, 1, 0.4))]
    assert C.__circuit_sweeps__(state, work, conditioned) == (1, 0)
    sweeps = C.__circuit_sweeps__(state, work, [(C.h_, (0,)), (C.cx_, (0, 1, None)), (99, ())])
    assert sweeps == (2, Code.unsuitable_arrays)
    assert np.array_equal(download(state, work), before)
