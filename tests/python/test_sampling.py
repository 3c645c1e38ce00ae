"""Seeded sampling and repeated measurement: reproducibility, distributions, modes, codes."""
import numpy as np
import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail
from engine import upload, work_for

c64, c128 = np.complex64, np.complex128


def measure(state, work, shots, qubits=None, mode="样本", flag=False):
    return C.重复测量_内核(state, work, shots, qubits, mode, flag)


def samples(state, work, shots, qubits=None, flag=False):
    out, code = measure(state, work, shots, qubits, "样本", flag)
    assert code == 0, code
    return out


def structured_state(rng, n, rows=None, dtype=c128):
    """Random amplitudes whose top and bottom four index bits carry strongly unequal weights, so that
    the marginals of both the leaf choice and the choice inside a leaf are far from uniform."""
    shape = (1 << n,) if rows is None else (rows, 1 << n)
    i = np.arange(1 << n)
    weights = rng.uniform(0.1, 2.0, (2, 16))
    a = (rng.standard_normal(shape) + 1j * rng.standard_normal(shape)) * weights[0][i >> (n - 4)] * weights[1][i & 15]
    a /= np.linalg.norm(a, axis=-1, keepdims=True)
    return a.astype(dtype)


def basis_state(n, index, dtype=c128):
    a = np.zeros(1 << n, dtype)
    a[index] = 1
    return a


def chi_square_ok(observed, probabilities, shots):
    """Pearson's statistic against a generous bound (far beyond the 1e-4 tail for these sizes)."""
    expected = probabilities * shots
    keep = expected > 0
    assert observed[~keep].sum() == 0, "an outcome of probability 0 was drawn"
    stat = ((observed[keep] - expected[keep]) ** 2 / expected[keep]).sum()
    dof = keep.sum() - 1
    return stat < dof + 6 * np.sqrt(2 * dof) + 10, (stat, dof)


def check_marginals(outcomes, probabilities, n, shots):
    """Top and bottom index bits of the outcomes against the exact marginals (fewer bins for few shots)."""
    bits = 4 if shots >= 400 else 2
    index = np.arange(1 << n)
    for key in (lambda x: x >> (n - bits), lambda x: x & ((1 << bits) - 1)):
        exact = np.bincount(key(index), probabilities, minlength=1 << bits)
        observed = np.bincount(key(outcomes.astype(np.int64)), minlength=1 << bits)
        ok, detail = chi_square_ok(observed, exact, shots)
        assert ok, detail


# ---- the generator and the offset ----------------------------------------------------------------

def test_same_seed_repeats_and_continuing_draws_new_samples(rng):
    state, work = upload(structured_state(rng, 6))
    C.设置采样随机种子_内核(12345)
    first = samples(state, work, 200)
    second = samples(state, work, 200)
    assert not np.array_equal(first, second)
    C.设置采样随机种子_内核(12345)
    np.testing.assert_array_equal(samples(state, work, 200), first)
    np.testing.assert_array_equal(samples(state, work, 200), second)
    C.设置采样随机种子_内核(12346)
    assert not np.array_equal(samples(state, work, 200), first)


def test_counters_continue_across_calls(rng):
    """Two calls of 100 shots use the same counters as one call of 200 (one row)."""
    state, work = upload(structured_state(rng, 17))
    C.设置采样随机种子_内核(99)
    both = np.concatenate([samples(state, work, 100), samples(state, work, 100)])
    C.设置采样随机种子_内核(99)
    np.testing.assert_array_equal(samples(state, work, 200), both)


def test_failed_call_leaves_the_offset(rng):
    state, work = upload(structured_state(rng, 5))
    C.设置采样随机种子_内核(3)
    expected = samples(state, work, 50)
    C.设置采样随机种子_内核(3)
    assert measure(state, work, 50, mode="计数 ") == (None, Code.unsuitable_arrays)
    assert measure(state, work, 50, qubits=[7]) == (None, Code.bad_value)
    np.testing.assert_array_equal(samples(state, work, 50), expected)


# ---- distributions -------------------------------------------------------------------------------

@pytest.mark.parametrize("n, dtype, shots", [
    (4, c128, 3000), (10, c64, 50000), (15, c128, 50000),
])
def test_small_states_follow_the_born_distribution(rng, n, dtype, shots):
    """Two rows through a minimal work buffer, so the shots come in many chunks."""
    amps = structured_state(rng, n, rows=2, dtype=dtype)
    state, work = upload(amps)
    C.设置采样随机种子_内核(2024)
    out = samples(state, work, shots)
    assert out.shape == (2, shots)
    p = np.abs(amps.astype(c128)) ** 2
    for r in range(2):
        if n <= 10:
            ok, detail = chi_square_ok(np.bincount(out[r].astype(np.int64), minlength=1 << n), p[r], shots)
            assert ok, detail
        check_marginals(out[r], p[r], n, shots)


# Shot counts on both sides of every leaf-width threshold of the prefix table.
@pytest.mark.parametrize("shots", [64, 65, 1024, 1025, 20480, 20481, 40960, 40961, 409600, 409601])
def test_large_states_follow_the_born_distribution(rng, shots):
    amps = structured_state(rng, 16, rows=2, dtype=c128 if shots % 2 else c64)
    state, work = upload(amps)
    C.设置采样随机种子_内核(shots)
    out = samples(state, work, shots)
    p = np.abs(amps.astype(c128)) ** 2
    for r in range(2):
        check_marginals(out[r], p[r], 16, shots)


def test_deep_prefix_table_follows_the_born_distribution(rng):
    """25 qubits with 10^6 shots: leaf width 6, so the table has two levels above its leaves."""
    n = 25
    i = np.arange(1 << n)
    weights = rng.uniform(0.1, 2.0, (2, 16))
    amps = (weights[0][i >> (n - 4)] * weights[1][i & 15] * (1 + (i % 7 == 0))).astype(c64)
    amps /= np.linalg.norm(amps)
    state, work = upload(amps)
    C.设置采样随机种子_内核(5)
    out = samples(state, work, 10 ** 6)
    check_marginals(out, np.abs(amps.astype(c128)) ** 2, n, 10 ** 6)


@pytest.mark.parametrize("n", [3, 12, 16, 18])
@pytest.mark.parametrize("shots", [1, 100, 5000])
def test_basis_state_always_samples_itself(n, shots):
    index = (1 << n) - 3
    state, work = upload(basis_state(n, index))
    assert np.all(samples(state, work, shots) == index)


def test_work_buffer_size_does_not_change_the_samples(rng):
    """Chunks through a minimal buffer give what one chunk in a large buffer gives."""
    for n, rows in ((9, 1), (16, 2)):
        amps = structured_state(rng, n, rows=rows)
        small, work_small = upload(amps)
        big, work_big = upload(amps, extra=1 << 20)
        C.设置采样随机种子_内核(8)
        a = samples(small, work_small, 30000)
        C.设置采样随机种子_内核(8)
        np.testing.assert_array_equal(samples(big, work_big, 30000), a)


def test_chunked_rows_keep_their_places():
    """Several rows of different basis states through many chunks: each row holds only its index."""
    n, rows = 5, 3
    amps = np.stack([basis_state(n, i) for i in (3, 17, 30)])
    state, work = upload(amps)
    out = samples(state, work, 1000)
    for r, i in enumerate((3, 17, 30)):
        assert np.all(out[r] == i)


@pytest.mark.parametrize("n", [6, 16])
def test_views_sample_as_their_rows(rng, n):
    """A row-table view and a reversed view sample exactly like compact copies of their rows (the
    buffers hold all shots at once, so the counters do not depend on the chunks)."""
    amps = structured_state(rng, n, rows=4)
    state, work = upload(amps, extra=4096)
    for index, order in (([2, 0, 3], [2, 0, 3]), (slice(None, None, -1), [3, 2, 1, 0])):
        view, code, _ = C.getitem方法_内核(state, index)
        assert code == 0
        compact, compact_work = upload(amps[order], extra=4096)
        C.设置采样随机种子_内核(77)
        expected = samples(compact, compact_work, 300)
        C.设置采样随机种子_内核(77)
        np.testing.assert_array_equal(samples(view, work, 300), expected)


# ---- qubit lists ---------------------------------------------------------------------------------

@pytest.mark.parametrize("n", [5, 16])
@pytest.mark.parametrize("default_order", [True, False])
def test_qubit_list_outcome_bits(n, default_order):
    index = 0b10110 | (1 << (n - 1))
    state, work = upload(basis_state(n, index), default_order=default_order)

    def bit(q):
        return (index >> (n - 1 - q if default_order else q)) & 1

    qubits = [2, 0, n - 1, 1]
    if default_order:   # the first listed qubit is the most significant outcome bit
        expected = sum(bit(q) << (len(qubits) - 1 - j) for j, q in enumerate(qubits))
    else:
        expected = sum(bit(q) << j for j, q in enumerate(qubits))
    assert np.all(samples(state, work, 20, qubits) == expected)
    assert np.all(samples(state, work, 5, np.array(qubits, np.uint8)) == expected)
    assert np.all(samples(state, work, 5, 2) == bit(2))


@pytest.mark.parametrize("n", [4, 16])
def test_repeated_qubit_gives_equal_bits(rng, n):
    state, work = upload(structured_state(rng, n))
    out = samples(state, work, 2000, [1, 0, 1])
    assert set(np.unique(out)) <= {0b000, 0b010, 0b101, 0b111}
    assert len(np.unique(out)) == 4


# ---- modes ---------------------------------------------------------------------------------------

def first_occurrence(values):
    _, first = np.unique(values, return_index=True)
    keys = values[np.sort(first)]
    return [int(k) for k in keys], [int((values == k).sum()) for k in keys]


@pytest.fixture
def batch(rng):
    return upload(structured_state(rng, 5, rows=3))


def test_sample_shapes(batch, rng):
    state, work = batch
    out = samples(state, work, 7)
    assert out.dtype == np.uint64 and out.shape == (3, 7)
    assert samples(state, work, 7, flag=True).shape == (21,)
    assert samples(state, work, 7, flag=np.array(True)).shape == (21,)
    assert samples(state, work, 7, flag=np.False_).shape == (3, 7)
    one, one_work = upload(structured_state(rng, 5))
    assert samples(one, one_work, 7).shape == (7,)
    assert samples(one, one_work, 7, flag=False).shape == (7,)


@pytest.mark.parametrize("flag", [False, True])
def test_counting_modes_follow_first_occurrence(batch, flag):
    state, work = batch
    shots, qubits = 40, [4, 0, 2]
    C.设置采样随机种子_内核(1)
    raw = samples(state, work, shots, qubits, flag=flag)
    rows = [raw] if flag else list(raw)
    results = {}
    for mode in ("计数int", "计数", "双向量"):
        C.设置采样随机种子_内核(1)
        results[mode], code = measure(state, work, shots, qubits, mode, flag)
        assert code == 0
        if flag:
            results[mode] = [results[mode]]
        assert isinstance(results[mode], list) and len(results[mode]) == len(rows)
    for r, row in enumerate(rows):
        keys, counts = first_occurrence(row)
        d = results["计数int"][r]
        assert list(d.keys()) == keys and list(d.values()) == counts
        assert all(type(k) is int and type(v) is int for k, v in d.items())
        assert list(results["计数"][r].keys()) == [format(k, "03b") for k in keys]
        assert list(results["计数"][r].values()) == counts
        outcomes, tallies = results["双向量"][r]
        assert outcomes.dtype == np.uint64 and tallies.dtype == np.uint64
        assert outcomes.tolist() == keys and tallies.tolist() == counts
    assert sum(sum(d.values()) for d in results["计数int"]) == 3 * shots


def test_bit_strings_take_the_outcome_width(rng):
    state, work = upload(basis_state(6, 0b000101))
    assert measure(state, work, 3, None, "计数") == ({"000101": 3}, 0)
    assert measure(state, work, 3, [3], "计数") == ({"1": 3}, 0)
    assert measure(state, work, 3, [0, 1, 2, 3], "计数") == ({"0001": 3}, 0)
    assert measure(state, work, 3, [0, 1], "计数") == ({"00": 3}, 0)


def test_array_pairs_outlive_the_result_list(batch):
    state, work = batch
    result, code = measure(state, work, 500, None, "双向量")
    assert code == 0
    outcomes, counts = result[2]
    expected = (outcomes.copy(), counts.copy())
    del result
    _ = [np.zeros(1000) for _ in range(100)]
    np.testing.assert_array_equal(outcomes, expected[0])
    np.testing.assert_array_equal(counts, expected[1])
    assert counts.sum() == 500


def test_counting_many_shots_matches_the_samples(rng):
    """Enough shots for counting on several threads; the histogram is that of the raw samples."""
    amps = structured_state(rng, 16, rows=2)
    state, work = upload(amps)
    shots = 300000
    C.设置采样随机种子_内核(4)
    raw = samples(state, work, shots, [0, 5, 9, 15])
    for flag in (False, True):
        C.设置采样随机种子_内核(4)
        result, code = measure(state, work, shots, [0, 5, 9, 15], "双向量", flag)
        assert code == 0
        for r, (outcomes, counts) in enumerate([result] if flag else result):
            keys, tallies = first_occurrence(raw.reshape(-1) if flag else raw[r])
            assert outcomes.tolist() == keys and counts.tolist() == tallies


# ---- codes ---------------------------------------------------------------------------------------

def test_codes_in_their_order(batch):
    state, work = batch
    small_work = work_for(4, 3)
    narrow_work = work_for(5, 2)
    empty, _, _ = C.getitem方法_内核(state, slice(0, 0))
    cases = [
        ((state, small_work, 5, None, "样本", False), Code.unsuitable_arrays),
        ((state, narrow_work, 5, None, "样本", False), Code.unsuitable_arrays),
        ((state, work, 0, None, "样本", False), Code.unsuitable_arrays),
        ((state, work, 5, None, "samples", 1), Code.unsuitable_arrays),            # the mode is checked before the flag
        ((state, work, 5, None, "样本", 1), error_with_detail(Code.bad_value, Detail.optional_input(1))),
        ((state, work, 5, None, "样本", np.array([True])), error_with_detail(Code.bad_array, Detail.optional_input(1))),
        ((state, work, 5, None, "样本", np.array(1)), error_with_detail(Code.bad_array, Detail.optional_input(1))),
        ((empty, work, 5, [9], "样本", False), Code.bad_value),
        ((state, work, 2 ** 63 - 1, [9], "样本", False), Code.shots_overflow),  # 3 rows times the shots overflow
        ((state, work, 5, 5, "样本", False), Code.bad_value),
        ((state, work, 5, [], "样本", False), Code.bad_value),
        ((state, work, 5, range(0), "计数", False), Code.bad_value),
        ((state, work, 5, np.array([], np.int64), "样本", False), Code.bad_array),
        ((state, work, 5, [0] * 65, "计数int", False), Code.bad_value),
        ((state, work, 5, np.zeros(65, np.int64), "样本", False), Code.bad_array),
        ((state, work, 5, [0.5], "样本", False), Code.bad_value),
        ((state, work, 5, np.array([0.0]), "样本", False), Code.bad_array),
        ((state, work, 5, np.ones(5, bool), "样本", False), 0),  # a mask of all qubits
    ]
    for args, code in cases:
        result, got = C.重复测量_内核(*args)
        assert got == code, (args[2:], got)
        assert (result is None) == (code != 0)
    assert measure(state, work, 2, [0] * 64, "计数int", True)[1] == 0


def test_argument_types_are_matched():
    state, work = upload(basis_state(3, 1))
    with pytest.raises(TypeError):
        C.重复测量_内核(state, work, 1.0, None, "样本", False)
    with pytest.raises(TypeError):
        C.重复测量_内核(state, work, 5, None, b"\xe6\xa0\xb7\xe6\x9c\xac", False)
    with pytest.raises(TypeError):
        C.重复测量_内核(state, None, 5, None, "样本", False)
    with pytest.raises(TypeError):
        C.设置采样随机种子_内核(-1)
    C.设置采样随机种子_内核(2 ** 32 - 1)
