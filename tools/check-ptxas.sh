#!/usr/bin/env bash
# Compiles the cuda engine for 7.5, 8.0 and 9.0 with verbose ptxas output and fails when a kernel spills,
# keeps a stack frame or needs more registers than its largest block can have (tools/ptxas_table.py), or
# when the 8.0 PTX moves amplitude data in more scalar than vector loads and stores (tools/ptx_vectors.py).
# Needs nvcc and ninja (ninja keeps each compile's ptxas lines together; fetched from PyPI when the machine
# has none); no GPU.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/ptxas
keep="$PWD/$build/keep"     # nvcc's intermediates, a folder per source folder: the PTX holds each kernel's .maxntid
jobs=${JOBS:-4}
if ! command -v ninja >/dev/null; then   # not on the machine: the PyPI build of ninja, in a tools venv
  [ -x .venv/tools/bin/ninja ] || { python3 -m venv .venv/tools && .venv/tools/bin/pip install -q --disable-pip-version-check ninja; }
  export PATH="$PWD/.venv/tools/bin:$PATH"
fi
rm -rf "$keep"
mkdir -p "$keep"
cmake -S . -B "$build" -G Ninja -DC_CUDA_DEVICE=cuda -DC_CUDA_BUILD_MODULE=OFF \
  "-DC_CUDA_CUDA_ARCHITECTURES=75;80;90" "-DCMAKE_CUDA_FLAGS=-Xptxas -v" "-DC_CUDA_PTX_KEEP_DIR=$keep" >/dev/null
# A full rebuild: an incremental one would report only the sources that changed.
if ! cmake --build "$build" --target c_cuda_engine --clean-first -j "$jobs" >"$build/ptxas.log" 2>&1; then
  tail -n 40 "$build/ptxas.log"
  exit 1
fi
find "$keep" -type f ! -name '*.ptx' -delete   # the rest (preprocessed sources, cubins) is large
status=0
python3 tools/ptxas_table.py "$build/ptxas.log" "$keep" || status=1
python3 tools/ptx_vectors.py "$keep" compute_80 || status=1
exit $status
