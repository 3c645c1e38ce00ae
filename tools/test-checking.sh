#!/usr/bin/env bash
# The whole test suite on a cpu-backend build in one of its checking modes:
#   guard    device memory is closed to the host outside launches and runtime copies, with a guard page
#            after every allocation: a stray host access or a kernel running past its allocation faults
#            with a report naming the allocation and offset
#   reverse  the threads of every block, and the blocks of every grid, run last to first: a missing
#            barrier or an order dependence between threads changes a result
#   warp     kernels' device and shared memory accesses are recorded and replayed warp by warp (the
#            warp model, read through C_cuda.__warp_model__()); each thread's path runs on its own
# Usage: bash tools/test-checking.sh guard|reverse|warp [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  guard) option=C_CUDA_DEVICE_GUARD ;;
  reverse) option=C_CUDA_REVERSE_ORDER ;;
  warp) option=C_CUDA_WARP_MODEL ;;
  *) echo "usage: bash tools/test-checking.sh guard|reverse|warp [pytest arguments...]" >&2; exit 2 ;;
esac
shift
source tools/steps.sh
venv="$PWD/.venv/$mode"
make_venv "$venv"
install_module "$venv" "build/module-$mode" -Ccmake.define.$option=ON
cpp_tests "build/cpp-tests-$mode" -D$option=ON

C_CUDA_CHECKING_MODE=$mode "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@"
