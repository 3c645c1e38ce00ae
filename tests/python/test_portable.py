"""The portable build on other processors: run under a user-mode emulator for an older and a v3 processor."""
import os
import platform
import shutil
import subprocess
import sys
from pathlib import Path

import C_cuda
import pytest

emulator = shutil.which("qemu-x86_64")
portable = b"built for x86-64-v3" in Path(C_cuda.__file__).read_bytes()
pytestmark = [
    pytest.mark.skipif(platform.machine() != "x86_64", reason="x86-64 builds only"),
    pytest.mark.skipif(not portable, reason="the module was built for the building machine (C_CUDA_NATIVE=ON)"),
    pytest.mark.skipif(emulator is None, reason="needs qemu-x86_64 (Debian: apt-get install qemu-user)"),
    pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")), reason="the sanitizer runtime is preloaded"),
]

WORKLOAD = """
import numpy as np, C_cuda as C
for dtype in (np.complex64, np.complex128):
    W, _ = C.分配缓存_内核(12, 1, dtype, 0)
    S, _ = C.创建初始量子态_内核(12, 1, dtype, True, True)
    assert C.量子线路_内核(S, W, [(C.h_, (q,)) for q in range(12)] + [(C.rx_, (3, 0.3)), (C.cx_, (3, 7, None))])[1] == 0
    assert C.量子门_内核(C.任意U_, S, W, ([1, 5], np.eye(4, dtype=complex))) == 0
    a, _ = C.取态矢_内核(S, W)
    p, _ = C.取测量概率_内核(S, W, None)
    assert abs(float(p.sum()) - 1) < 1e-5 and a.shape == (4096,)
print("ran")
"""


def emulate(cpu, code):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run([emulator, "-cpu", cpu, sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(env, OMP_NUM_THREADS="2"), timeout=300)


def test_import_on_a_processor_without_avx2_raises_import_error():
    run = emulate("Nehalem", "import C_cuda")
    assert run.returncode == 1, run.stderr[-2000:]
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: C_cuda was built for x86-64-v3"), last
    assert "avx2" in last and "fma" in last and "C_CUDA_NATIVE=ON" in last


def test_kernels_run_on_an_x86_64_v3_processor():
    run = emulate("Haswell", WORKLOAD)
    assert run.returncode == 0 and run.stdout.strip() == "ran", run.stderr[-2000:]
