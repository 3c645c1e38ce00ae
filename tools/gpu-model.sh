#!/usr/bin/env bash
# The warp model of the cpu backend: builds the module and the C++ tests with C_CUDA_WARP_MODEL=ON, runs
# the C++ tests (among them the deliberately bad kernels the model must flag), then tools/gpu_model.py.
# Usage:
#   bash tools/gpu-model.sh                  # the table of every kernel's figures
#   bash tools/gpu-model.sh --check          # as CI runs it: fails when a bulk kernel misses a threshold
#   bash tools/gpu-model.sh --device A100    # predicted A100 times of a layered circuit (also H100)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
venv="$PWD/.venv/warp"
make_venv "$venv"
install_module "$venv" build/module-warp -Ccmake.define.C_CUDA_WARP_MODEL=ON
if [ "${1:-}" = "--check" ]; then
  cpp_tests build/cpp-tests-warp -DC_CUDA_WARP_MODEL=ON
fi
OMP_WAIT_POLICY=passive "$venv/bin/python" tools/gpu_model.py "$@"
