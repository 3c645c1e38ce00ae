#!/usr/bin/env bash
# Sets up a local environment (.venv), builds the module and the C++ tests, and runs both test suites.
# Usage: bash tools/test.sh [pytest arguments...]
#   PYTHON=python3.10      the interpreter (default python3)
#   C_CUDA_PIP_ARGS=...    extra arguments to the module's pip install (e.g. -Ccmake.define.C_CUDA_NATIVE=ON)
#   C_CUDA_CMAKE_ARGS=...  extra CMake arguments for the C++ tests' build
#   C_CUDA_JOBS=N          build and test parallelism (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
python=${PYTHON:-python3}
tag=$("$python" -c 'import sys; print(f"py{sys.version_info[0]}{sys.version_info[1]}")')
venv=.venv/$tag
make_venv "$venv" "$python"
# shellcheck disable=SC2086  # the argument lists split on spaces
install_module "$venv" "build/module-$tag" ${C_CUDA_PIP_ARGS:-}
# The Python tests run even when the C++ tests fail; the exit status is non-zero if either failed.
cpp_status=0
# shellcheck disable=SC2086
cpp_tests build/cpp-tests ${C_CUDA_CMAKE_ARGS:-} || cpp_status=$?

echo "-- Python tests"
py_status=0
"$venv/bin/python" -m pytest -q tests/python "$@" || py_status=$?
if [ "$cpp_status" != 0 ]; then echo "-- the C++ tests FAILED (above)"; fi
if [ "$cpp_status" != 0 ] || [ "$py_status" != 0 ]; then exit 1; fi
