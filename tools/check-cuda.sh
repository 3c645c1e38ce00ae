#!/usr/bin/env bash
# Builds the cuda backend into its own environment and checks that it imports and that, without a GPU,
# the first allocation answers the runtime's positive error code instead of crashing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
archs=${C_CUDA_ARCHS:-75}
venv="$PWD/.venv/cuda"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation -Cbuild-dir=build/module-cuda \
  -Ccmake.define.C_CUDA_WERROR=$werror -Ccmake.define.C_CUDA_DEVICE=cuda -Ccmake.define.C_CUDA_CUDA_ARCHITECTURES="$archs" .
"$venv/bin/python" - <<'PY'
import numpy, C_cuda
work, code = C_cuda.分配缓存_内核(3, 1, numpy.complex128, 0)
print("cuda backend:", C_cuda.__file__, "->", (work, code))
assert C_cuda.__backend__ == "cuda", C_cuda.__backend__
if work is None:
    assert code > 0, code   # no device or driver here: the runtime's own code
    state, code2 = C_cuda.创建初始量子态_内核(3, 1, numpy.complex128, True, True)
    assert state is None and code2 > 0, (state, code2)
print("cuda backend OK")
PY
