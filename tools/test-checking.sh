#!/usr/bin/env bash
# The whole test suite on a cpu-backend build in one of its checking modes:
#   guard    device memory is closed to the host outside launches and runtime copies, with a guard page
#            after every allocation: a stray host access or a kernel running past its allocation faults
#            with a report naming the allocation and offset
#   reverse  the threads of every block, and the blocks of every grid, run last to first: a missing
#            barrier or an order dependence between threads changes a result
# Usage: bash tools/test-checking.sh guard|reverse [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  guard) option=C_CUDA_DEVICE_GUARD ;;
  reverse) option=C_CUDA_REVERSE_ORDER ;;
  *) echo "usage: bash tools/test-checking.sh guard|reverse [pytest arguments...]" >&2; exit 2 ;;
esac
shift
venv="$PWD/.venv/$mode"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir="build/module-$mode" -Ccmake.define.$option=ON .

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "build/cpp-tests-$mode" -DC_CUDA_BUILD_MODULE=OFF -DC_CUDA_BUILD_TESTS=ON -D$option=ON >/dev/null
cmake --build "build/cpp-tests-$mode" -j "$jobs" >/dev/null
ctest --test-dir "build/cpp-tests-$mode" --output-on-failure -j "$jobs" | tail -n 3

C_CUDA_CHECKING_MODE=$mode "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@"
