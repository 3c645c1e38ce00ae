"""A child made by fork() after the parent ran the engine's threads: it launches, copies, samples and counts
as the parent does (the child gets threads of its own), also on a state another thread was working on."""
import multiprocessing
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import C_cuda as C
from engine import download, work_for

c128 = np.complex128
CHILD_SECONDS = 60  # a hang fails the test after this instead of hanging the run


def launches():
    """Parallel launches and copies: gates and probabilities on 20 qubits, a 16 MiB readback, samples."""
    state, _ = C.创建初始量子态_内核(20, 1, c128, True, True)
    work = work_for(20)
    assert C.量子门_内核(C.h_, state, work, (0,)) == 0
    assert C.量子门_内核(C.rx_, state, work, (7, 0.3)) == 0
    probabilities, code = C.取测量概率_内核(state, work, [0, 7])
    assert code == 0
    C.设置采样随机种子_内核(7)
    samples, code = C.重复测量_内核(state, work, 100_000, [0, 7, 19], "样本", False)
    assert code == 0
    return probabilities, download(state, work), samples


def counting():
    """8 million outcomes counted in parts by the counting pool."""
    state, _ = C.创建初始量子态_内核(8, 4, c128, False, True)
    work = work_for(8, 4)
    for q in range(8):
        assert C.量子门_内核(C.h_, state, work, (q,)) == 0
    C.设置采样随机种子_内核(11)
    counts, code = C.重复测量_内核(state, work, 2_000_000, [0, 1], "计数int", True)
    assert code == 0
    return (counts,)


@pytest.mark.filterwarnings("ignore:.*fork.*:DeprecationWarning")
@pytest.mark.parametrize("calls", [launches, counting], ids=lambda f: f.__name__)
def test_forked_child_works_as_the_parent(calls):
    expected = calls()  # the parent's threads exist from here on
    with multiprocessing.get_context("fork").Pool(1) as pool:
        got = pool.apply_async(calls).get(timeout=CHILD_SECONDS)
    for e, g in zip(expected, got):
        if isinstance(e, np.ndarray):
            np.testing.assert_array_equal(g, e)
        else:
            assert g == e


# A thread runs a circuit of seconds on a state (without the interpreter lock, holding the state's lock)
# while the main thread forks: the child must find the state's and the work buffer's locks free.
FORK_DURING_A_CALL = """
import os, sys, threading, time
import numpy as np
import C_cuda as C
sys.path.insert(0, sys.argv[1])
from engine import work_for

n = 22
state, _ = C.创建初始量子态_内核(n, 1, np.complex128, True, True)
work = work_for(n)
rng = np.random.default_rng(5)
gates = [(C.rx_, (int(q), 0.1)) for q in rng.integers(0, n, 2400)]
started = threading.Event()

def run():
    started.set()
    assert C.量子线路_内核(state, work, gates) == (len(gates), 0)

thread = threading.Thread(target=run)
thread.start()
started.wait()
time.sleep(0.5)  # inside the circuit, which runs for seconds
pid = os.fork()
if pid == 0:
    os._exit(0 if C.量子门_内核(C.x_, state, work, (0,)) == 0 else 3)
deadline = time.monotonic() + float(sys.argv[2])
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        sys.exit("the child hung")
    time.sleep(0.05)
thread.join()
print("child exit code", os.waitstatus_to_exitcode(status))
"""


def test_forked_child_works_on_a_state_another_thread_was_working_on():
    out = subprocess.run([sys.executable, "-c", FORK_DURING_A_CALL, str(Path(__file__).parent), str(CHILD_SECONDS)],
                         capture_output=True, text=True, timeout=CHILD_SECONDS + 120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "child exit code 0"
