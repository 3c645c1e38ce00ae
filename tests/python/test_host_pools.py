"""The host pools keep to OMP_NUM_THREADS whatever the processor count: a process whose launches and counting
ran in parallel holds OMP_NUM_THREADS - 1 workers in each pool, the launch pool and the worker pool."""
import os
import subprocess
import sys

import pytest

POOLS_AFTER_CALLS = """
import os
import numpy as np
import C_cuda as C

def threads():
    return len(os.listdir("/proc/self/task"))

before = threads()  # the interpreter's and the libraries' own, before the engine runs anything
n = 20
state, code = C.创建初始量子态_内核(n, 1, np.complex128, True, True)
assert code == 0, code
work, code = C.分配缓存_内核(n, 1, np.complex128, 0)
assert code == 0, code
for q in range(4):  # launches over 2^20 amplitudes: parallel runs of the launch pool
    assert C.量子门_内核(C.h_, state, work, (q,)) == 0
C.设置采样随机种子_内核(5)
counts, code = C.重复测量_内核(state, work, 1 << 22, [0, 1, 2, 3], "计数int", False)  # counted in parts
assert code == 0 and len(counts) == 16 and sum(counts.values()) == 1 << 22, code
print(threads() - before)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc/self/task")
@pytest.mark.parametrize("threads", [1, 3])
def test_each_pool_has_omp_num_threads_minus_one_workers(threads):
    env = {**os.environ, "OMP_NUM_THREADS": str(threads)}
    child = subprocess.run([sys.executable, "-c", POOLS_AFTER_CALLS], capture_output=True, text=True, env=env,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) == 2 * (threads - 1)
