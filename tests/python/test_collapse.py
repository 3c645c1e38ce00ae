"""Collapse measurement: the post-measurement state, its outcomes, modes and codes."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail
from engine import download, qubit_bit, random_state, tolerance, upload

c64, c128 = np.complex64, np.complex128


def outcome_mask(n, qubits, default_order):
    """Measured amplitude bits and a function from an amplitude index to the reported outcome."""
    if qubits is None:
        return (1 << n) - 1, lambda x: x
    bits = [qubit_bit(q, n, default_order) for q in qubits]
    k = len(bits)
    order = bits if not default_order else bits[::-1]   # entry j becomes outcome bit j

    def outcome(x):
        return sum(((x >> b) & 1) << j for j, b in enumerate(order))
    return sum(1 << b for b in set(bits)), outcome


def projected(row, mask, pattern):
    idx = np.arange(row.size)
    keep = (idx & mask) == pattern
    out = np.where(keep, row, 0)
    return out / np.linalg.norm(out)


@pytest.mark.parametrize("n", [5, 12, 16])    # one block a row (fewer amplitudes than threads, more), several
@pytest.mark.parametrize("dtype", [c64, c128])
@pytest.mark.parametrize("default_order", [True, False])
@pytest.mark.parametrize("qubits", [None, [1], [3, 0, 2]])
def test_post_measurement_state_is_the_projection_of_the_outcome(rng, n, dtype, default_order, qubits):
    host = random_state(rng, n, 3, dtype)
    state, work = upload(host, default_order=default_order)
    C.设置采样随机种子_内核(11)
    outcomes, code = C.塌缩测量_内核(state, work, qubits, "样本", False)
    assert code == 0 and outcomes.shape == (3, 1) and outcomes.dtype == np.uint64
    after = download(state, work)
    mask, outcome = outcome_mask(n, qubits, default_order)
    for r in range(3):
        # the surviving pattern is the one whose outcome was reported
        patterns = {i & mask for i in range(1 << n) if outcome(i) == outcomes[r, 0]}
        assert len(patterns) == 1
        expected = projected(host[r].astype(c128), mask, patterns.pop())
        np.testing.assert_allclose(after[r], expected, atol=50 * tolerance(dtype))


def test_outcomes_match_a_one_shot_repeated_measurement(rng):
    host = random_state(rng, 6, 4)
    for qubits in (None, [5, 1]):
        state, work = upload(host)
        C.设置采样随机种子_内核(99)
        expected, _ = C.重复测量_内核(state, work, 1, qubits, "样本", False)
        C.设置采样随机种子_内核(99)
        got, code = C.塌缩测量_内核(state, work, qubits, "样本", False)
        assert code == 0
        np.testing.assert_array_equal(got, expected)


def test_all_qubits_keep_one_amplitude_with_its_phase(rng):
    host = random_state(rng, 4, 2)
    state, work = upload(host)
    outcomes, _ = C.塌缩测量_内核(state, work, None, "样本", True)
    after = download(state, work)
    for r, x in enumerate(outcomes):
        assert np.count_nonzero(after[r]) == 1
        np.testing.assert_allclose(after[r, x], host[r, x] / abs(host[r, x]), atol=1e-12)


def test_unnormalised_and_zero_rows(rng):
    host = np.zeros((3, 8), c128)
    host[0, [1, 6]] = 2, 2j            # norm^2 8
    host[2, 3] = 4
    state, work = upload(host)
    outcomes, code = C.塌缩测量_内核(state, work, [0], "样本", True)
    assert code == 0
    after = download(state, work)
    np.testing.assert_allclose(np.linalg.norm(after[[0, 2]], axis=1), 1)
    assert not np.isnan(after).any()
    np.testing.assert_array_equal(after[1], 0)     # nothing to renormalise: the row stays all zeros


def test_row_table_view_collapses_only_its_rows(rng):
    host = random_state(rng, 16, 5, c64)
    state, work = upload(host)
    view, _, _ = C.getitem方法_内核(state, [4, 0, 2])
    _, code = C.塌缩测量_内核(view, work, [2, 3], "样本", False)
    assert code == 0
    after = download(state, work)
    np.testing.assert_array_equal(after[[1, 3]], host[[1, 3]])
    np.testing.assert_allclose(np.linalg.norm(after[[0, 2, 4]], axis=1), 1, atol=1e-5)
    assert (np.count_nonzero(after[[0, 2, 4]], axis=1) == 1 << 14).all()


def test_modes_and_shapes(rng):
    host = random_state(rng, 3, 3)
    for mode, flag, check in [
        ("样本", True, lambda r: r.shape == (3,)),
        ("计数int", True, lambda r: isinstance(r, dict) and sum(r.values()) == 3),
        ("计数", False, lambda r: isinstance(r, list) and len(r) == 3 and all(len(next(iter(d))) == 2 for d in r)),
        ("双向量", np.True_, lambda r: r[0].dtype == np.uint64 and r[1].sum() == 3),
    ]:
        state, work = upload(host)
        result, code = C.塌缩测量_内核(state, work, [0, 2], mode, flag)
        assert code == 0 and check(result), (mode, result)
    one, work = upload(host[0])
    result, code = C.塌缩测量_内核(one, work, None, "样本", False)
    assert code == 0 and result.shape == (1,)


def test_codes_leave_offset_and_state_alone(rng):
    host = random_state(rng, 3, 2)
    state, work = upload(host)
    empty, _, _ = C.getitem方法_内核(state, [])
    small, _ = C.分配缓存_内核(3, 1, c128, 0)
    cases = [
        ((state, small, None, "样本", False), Code.unsuitable_arrays),
        ((state, work, None, "samples", False), Code.unsuitable_arrays),
        ((state, work, None, "样本", 1), error_with_detail(Code.bad_value, Detail.optional_input(1))),
        ((state, work, None, "样本", np.array([True])), error_with_detail(Code.bad_array, Detail.optional_input(1))),
        ((empty, work, None, "样本", False), Code.bad_value),
        ((state, work, [3], "样本", False), Code.bad_value),
        ((state, work, [], "样本", False), Code.bad_value),
        ((state, work, np.array([], np.int64), "样本", False), Code.bad_array),
        ((state, work, list(range(3)) * 22, "样本", False), Code.bad_value),
    ]
    for args, code in cases:
        C.设置采样随机种子_内核(3)
        assert C.塌缩测量_内核(*args) == (None, code)
        np.testing.assert_array_equal(download(state, work), host)
        fresh, _ = C.重复测量_内核(state, work, 2, None, "样本", False)
        C.设置采样随机种子_内核(3)
        assert np.array_equal(C.重复测量_内核(state, work, 2, None, "样本", False)[0], fresh)
