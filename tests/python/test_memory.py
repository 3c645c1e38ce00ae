"""Memory over many calls and requests that cannot fit: resident size stays flat, out-of-memory is a code."""
import ast
import os
import subprocess
import sys

import numpy as np
import pytest

import C_cuda as C
from engine import download, random_state, upload, work_for

c64, c128 = np.complex64, np.complex128
OUT_OF_MEMORY = 2


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def one_round(rng, host):
    """Creates, views, copies, widens, stacks, measures, reads back and drops states and buffers."""
    state, work = upload(host)
    zero, _ = C.创建初始量子态_内核(12, 3, c64, False, False)
    view, _, _ = C.getitem方法_内核(state, [2, 0])
    row, _, _ = C.getitem方法_内核(state, 1)
    copy, _ = C.复制量子态_内核(view, work)
    wide, _, _ = C.添加量子比特_内核(row, work_for(12, 1), 1, 0, False)
    stacked, code = C.拼接各量子态_内核(work_for(12, 5, c64), [view, state], c64)
    assert code == 0 and wide is not None
    assert C.量子门_内核(C.任意U_, copy, work, ([0, 5], np.eye(4, dtype=c128))) == 0
    assert C.量子门_内核(C.任意对角_, state, work, ([3, 1], np.ones(4, c128))) == 0
    assert C.取测量概率_内核(view, work, [0, 1])[1] == 0
    assert C.重复测量_内核(state, work, 16, [0, 3], "计数", False)[1] == 0
    assert C.塌缩测量_内核(copy, work, [1], "样本", False)[1] == 0
    assert C.初始化_方法_内核(zero, work_for(12, 3, c64), [2], np.array([0, 1], c128)) == 0
    assert download(stacked, work_for(12, 5, c64)).shape == (5, 4096)
    assert C.归一化方法_内核(state, work) == 0


@pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")),
                    reason="the sanitizer's allocator keeps freed memory in quarantine; its leak check runs in C++")
def test_repeated_rounds_keep_resident_memory_flat(rng):
    host = random_state(rng, 12, 3)  # 192 KiB a state: a state lost per round would add 38 MiB
    for _ in range(30):
        one_round(rng, host)
    start = resident_bytes()
    for _ in range(200):
        one_round(rng, host)
    assert resident_bytes() - start < 8 << 20


@pytest.mark.parametrize("call", [
    lambda: C.分配缓存_内核(40, 1, c128, 0),
    lambda: C.分配缓存_内核(20, 2 ** 30, c64, 0),
    lambda: C.创建初始量子态_内核(40, 1, c64, True, True),
    lambda: C.创建初始量子态_内核(20, 2 ** 32, c128, False, False),
    lambda: C.添加量子比特_内核(*upload(np.eye(4, dtype=c128)), 37, 1, True),
    lambda: C.添加量子比特_内核(*upload(np.eye(8, dtype=c64)[0]), 40, 0, False),
], ids=["work 40 qubits", "work 2^30 rows", "state 40 qubits", "state 2^32 rows", "add 37 qubits",
        "add 40 qubits"])
def test_requests_that_cannot_fit_answer_out_of_memory(call, rng):
    host = random_state(rng, 3, 2)
    state, work = upload(host)
    result = call()
    assert result[0] is None and result[1] == OUT_OF_MEMORY
    # The failed allocation is answered: the next launch does not report it again.
    assert C.量子门_内核(C.x_, state, work, (0,)) == 0
    np.testing.assert_array_equal(download(state, work), host.reshape(2, 2, 4)[:, ::-1].reshape(2, 8))


@pytest.mark.parametrize("mode", ["样本", "计数", "计数int", "双向量"])
@pytest.mark.parametrize("merged", [False, True])
def test_sampling_results_beyond_memory_raise_memory_error(rng, mode, merged):
    """2^40 shots of 4 rows: 32 TiB of outcomes. The draw counter stays where it was."""
    state, work = upload(random_state(rng, 3, 4))
    C.设置采样随机种子_内核(5)
    with pytest.raises(MemoryError):
        C.重复测量_内核(state, work, 2 ** 40, [0], mode, merged)
    after, _ = C.重复测量_内核(state, work, 16, None, "样本", False)
    C.设置采样随机种子_内核(5)
    np.testing.assert_array_equal(after, C.重复测量_内核(state, work, 16, None, "样本", False)[0])


# Run in a child: fills the address space left under a limit, then makes parallel calls.
EXHAUSTED_CALLS = """
import resource, sys
import numpy as np
import C_cuda as C
state, _ = C.创建初始量子态_内核(20, 1, np.complex128, True, True)
work, _ = C.分配缓存_内核(20, 1, np.complex128, 0)
if sys.argv[1] == "started":
    assert C.量子门_内核(C.h_, state, work, (0,)) == 0  # the launch threads exist before the limit
with open("/proc/self/status") as f:
    mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (mapped + (256 << 20),) * 2)
hold = []
for size in (1 << 17, 1 << 7):
    try:
        while True:
            hold.append(np.ones(size))
    except MemoryError:
        pass
del hold[-32:]  # room for the calls' small Python objects, not for a thread's 48 KiB
answers = []
for call in (lambda: C.量子门_内核(C.h_, state, work, (0,)),
             lambda: C.取测量概率_内核(state, work, [0])[1],
             lambda: C.重复测量_内核(state, work, 64, [0], "样本", False)[1],
             lambda: C.量子门_内核(C.rx_, state, work, (3, 0.5))):
    try:
        answers.append(call())
    except MemoryError:
        answers.append("MemoryError")
del hold
print(answers)
"""


@pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")),
                    reason="the sanitizer's shadow memory needs more address space than any limit leaves")
@pytest.mark.parametrize("threads", ["started", "not started"])
def test_parallel_calls_with_memory_exhausted_answer_codes(threads):
    child = subprocess.run([sys.executable, "-c", EXHAUSTED_CALLS, threads], capture_output=True, text=True,
                           timeout=120)
    assert child.returncode == 0, child.stderr
    answers = ast.literal_eval(child.stdout.strip())
    assert answers[0] == 0 and answers[3] == 0, answers
    assert set(answers) <= {0, OUT_OF_MEMORY, "MemoryError"}, answers


# A diagonal on every qubit of 22 stages its 64 MiB of coefficients in the engine's scratch block (the work
# buffer holds 8 MiB): the block must go with the last state and work buffer.
SCRATCH_AFTER_THE_LAST_BUFFER = """
import gc, sys
import numpy as np
import C_cuda as C
sys.path.insert(0, sys.argv[1])
from engine import work_for

def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

def diagonal_on_every_qubit(n):
    state, _ = C.创建初始量子态_内核(n, 1, np.complex128, True, True)
    work = work_for(n)
    diagonal = np.exp(1j * np.arange(2 ** n) / 7.0)
    assert C.量子门_内核(C.任意对角_, state, work, (list(range(n)), diagonal)) == 0

diagonal_on_every_qubit(10)  # the pools and everything else made once
gc.collect()
start = resident_bytes()
diagonal_on_every_qubit(22)
gc.collect()
print(resident_bytes() - start)
"""


@pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")),
                    reason="the sanitizer's allocator keeps freed memory in quarantine; its leak check runs in C++")
def test_the_scratch_block_goes_with_the_last_buffer():
    child = subprocess.run([sys.executable, "-c", SCRATCH_AFTER_THE_LAST_BUFFER, os.path.dirname(__file__)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) < 16 << 20  # the block alone is 64 MiB
