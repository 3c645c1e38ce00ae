"""Engine calls from several Python threads: bit for bit what serial runs give, on separate states, on views
of one state and through one work buffer, and with the interpreter lock free during large calls."""
import threading
import time

import numpy as np
import pytest

import C_cuda as C
from engine import download, random_state, upload, work_for

c128 = np.complex128
THREADS = 4
TIMEOUT = 120  # seconds; a deadlock fails the test instead of hanging the run


def run_threads(tasks):
    """Runs the callables at once (released together) and returns their results in order."""
    start = threading.Barrier(len(tasks))
    results = [None] * len(tasks)
    errors = []

    def body(i):
        try:
            start.wait()
            results[i] = tasks[i]()
        except BaseException as e:  # reported by the test thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(len(tasks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT)
    assert not any(t.is_alive() for t in threads), "threads still running: deadlock?"
    if errors:
        raise errors[0]
    return results


def gate_program(rng, n, length=14):
    """A seeded mix of gate calls and one circuit. Small unitaries and diagonals stage their coefficients
    in the work buffer; a dense 8-qubit unitary outgrows it, and it and the circuit's tile updates go
    through the engine's shared scratch block."""
    q = lambda k: [int(x) for x in rng.choice(n, k, replace=False)]
    program = []
    for _ in range(length):
        kind = rng.integers(8)
        if kind == 0:
            program.append((C.h_, (q(1)[0],)))
        elif kind == 1:
            program.append((C.rx_, (q(1)[0], float(rng.uniform(-3, 3)))))
        elif kind == 2:
            program.append((C.cx_, (*q(2), None)))
        elif kind == 3:
            program.append((C.rzz_, (*q(2), float(rng.uniform(-3, 3)))))
        elif kind in (4, 5):
            k = 8 if kind == 4 else 3
            u, _ = np.linalg.qr(rng.standard_normal((1 << k, 1 << k)) + 1j * rng.standard_normal((1 << k, 1 << k)))
            program.append((C.任意U_, (q(k), u)))
        elif kind == 6:
            program.append((C.任意对角_, (q(3), np.exp(1j * rng.uniform(-3, 3, 8)))))
        else:
            program.append("circuit")
    gates = [(C.h_, (int(k),)) for k in rng.choice(n, 3, replace=False)] + [(C.ry_, (q(1)[0], 0.7))]
    return program, gates


def apply_program(state, work, program):
    for item in program:
        if item == "circuit":
            continue
        assert C.量子门_内核(item[0], state, work, item[1]) == 0


def apply_all(state, work, program, gates):
    apply_program(state, work, program)
    count, code = C.量子线路_内核(state, work, gates)
    assert (count, code) == (len(gates), 0)


@pytest.mark.parametrize("n", [9, 17])  # below and above the size that frees the interpreter
def test_gates_on_separate_states(rng, n):
    hosts = [random_state(rng, n) for _ in range(THREADS)]
    programs = [gate_program(rng, n) for _ in range(THREADS)]

    def run(i):
        state, work = upload(hosts[i])
        apply_all(state, work, *programs[i])
        return download(state, work)

    serial = [run(i) for i in range(THREADS)]
    threaded = run_threads([lambda i=i: run(i) for i in range(THREADS)])
    for s, t in zip(serial, threaded):
        np.testing.assert_array_equal(s, t)


# Row i alone (a regular view), or rows i, i + 2T, i + T (a row-table view, whose table each call stages
# in the one work buffer). Views of 2^9 amplitudes keep the interpreter lock, the others free it.
@pytest.mark.parametrize("n,rows", [(9, lambda i: i), (17, lambda i: i), (15, lambda i: [i, i + 2 * THREADS, i + THREADS])],
                         ids=["small-rows", "large-rows", "row-tables"])
def test_gates_on_views_of_one_state_through_one_work_buffer(rng, n, rows):
    """Each thread works on its own rows' view; the views share one memory block and one work buffer."""
    host = random_state(rng, n, 3 * THREADS)
    programs = [gate_program(rng, n) for _ in range(THREADS)]

    def reference():
        state, work = upload(host)
        for i in range(THREADS):
            view, code, _ = C.getitem方法_内核(state, rows(i))
            apply_all(view, work, *programs[i])
        return download(state, work)

    state, work = upload(host)
    views = [C.getitem方法_内核(state, rows(i))[0] for i in range(THREADS)]
    run_threads([lambda i=i: apply_all(views[i], work, *programs[i]) for i in range(THREADS)])
    np.testing.assert_array_equal(download(state, work), reference())


def test_commuting_gates_on_one_state(rng):
    """Exact permutations of amplitudes (X on distinct qubits) commute bit for bit: threads applying them
    to one state at once must give the serial result, so no update is lost."""
    n = 17
    host = random_state(rng, n)
    targets = [[int(q) for q in rng.permutation(n)[:5]] for _ in range(THREADS)]
    state, work = upload(host)
    run_threads([lambda t=t: apply_program(state, work, [(C.x_, (q,)) for q in t] * 3) for t in targets])
    expected, w = upload(host)
    for t in targets:
        apply_program(expected, w, [(C.x_, (q,)) for q in t] * 3)
    np.testing.assert_array_equal(download(state, work), download(expected, w))


def test_sampling_takes_the_draws_of_some_serial_order(rng):
    """Every call draws rows x shots outcomes, so call j of a serial run uses counters j*rows*shots ...;
    the threaded calls must take exactly those ranges, each call one whole range, in some order."""
    n, rows, shots, calls = 16, 2, 500, 8
    hosts = [random_state(rng, n, rows) for _ in range(2)]
    states = [upload(h) for h in hosts]
    # Calls alternate between the two states, so that half of them share memory and a work buffer.
    who = [i % 2 for i in range(calls)]
    modes = ["样本", "计数int"] * (calls // 2)

    def draw(i):
        out, code = C.重复测量_内核(*states[who[i]], shots, [0, 3, 15], modes[i], False)
        assert code == 0
        return out

    def canonical(out, mode):
        return np.asarray(out).tobytes() if mode == "样本" else repr([sorted(d.items()) for d in out])

    C.设置采样随机种子_内核(99)
    threaded = [canonical(o, modes[i]) for i, o in enumerate(run_threads([lambda i=i: draw(i) for i in range(calls)]))]
    after_threads = draw(0)

    # reference[i][j]: call i's result when it is the j-th of a serial run.
    reference = []
    for i in range(calls):
        row = []
        for j in range(calls):
            C.设置采样随机种子_内核(99)
            for _ in range(j):
                draw(0)
            row.append(canonical(draw(i), modes[i]))
        reference.append(row)
    slots = [reference[i].index(threaded[i]) if threaded[i] in reference[i] else None for i in range(calls)]
    assert None not in slots, "a threaded call drew what no serial order gives"
    assert sorted(slots) == list(range(calls))
    C.设置采样随机种子_内核(99)
    for _ in range(calls):
        draw(0)
    np.testing.assert_array_equal(draw(0), after_threads)  # the counter moved past every call's draws


def ticks_during(call):
    """call()'s result, its start and end, and the times at which another Python thread ran meanwhile."""
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())

    t = threading.Thread(target=ticker)
    t.start()
    time.sleep(0.01)
    start = time.perf_counter()
    result = call()
    end = time.perf_counter()
    done.set()
    t.join(TIMEOUT)
    return result, start, end, [x for x in ticks if start <= x <= end]


def test_interpreter_runs_during_a_large_call():
    """Another Python thread keeps running while a 22-qubit circuit sweeps its state."""
    n = 22
    state, _ = C.创建初始量子态_内核(n, 1, c128, True, True)
    work = work_for(n)
    gates = [(C.h_, (q % n,)) for q in range(0, 4 * n, 3)] * 2
    (count, code), start, end, during = ticks_during(lambda: C.量子线路_内核(state, work, gates))
    assert (count, code) == (len(gates), 0)
    # With the interpreter lock held throughout, the ticker could not run at all inside the call.
    assert len(during) > 100 and np.diff([start, *during, end]).max() < 0.5 * (end - start), (end - start)


def test_interpreter_runs_during_the_unitarity_check():
    """Another Python thread keeps running while the dense gate checks a 10-qubit unitary (the gate on a
    10-qubit state is short beside its check)."""
    k = 10
    q, r = np.linalg.qr(np.random.default_rng(10).standard_normal((2 ** k, 2 ** k)).astype(complex))
    u = q * np.sign(np.diag(r))
    state, _ = C.创建初始量子态_内核(k, 1, c128, True, True)
    work = work_for(k)
    code, start, end, during = ticks_during(lambda: C.量子门_内核(C.任意U_, state, work, (list(range(k)), u)))
    assert code == 0
    # Ticks in both halves of the call: the check (most of it) lets the interpreter go. Not the largest
    # gap: on a loaded machine the ticker may wait for a processor however the lock is held.
    middle = (start + end) / 2
    assert len(during) > 100 and min(during) < middle < max(during), (end - start)


def test_small_call_waits_for_memory_a_large_call_holds(rng):
    """A bit-order change (kept under the interpreter lock) on a view of a state a long call works on
    waits for it without holding the interpreter, so neither blocks the other for good."""
    n = 20
    state, work = upload(random_state(rng, n, 2))
    view = C.getitem方法_内核(state, 1)[0]
    gates = [(C.h_, (q,)) for q in range(n)] * 4
    results = run_threads([lambda: C.量子线路_内核(state, work, gates),
                           lambda: [C.设置位序_内核(view, k % 2 == 0) for k in range(200)]])
    assert results[0] == (len(gates), 0) and results[1] == [0] * 200
