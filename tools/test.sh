#!/usr/bin/env bash
# Sets up a local environment (.venv), builds the module and the C++ tests, and runs both test suites.
# Usage: bash tools/test.sh [pytest arguments...]   (PYTHON=python3.10 picks the interpreter)
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
tag=$("$python" -c 'import sys; print(f"py{sys.version_info[0]}{sys.version_info[1]}")')
venv=.venv/$tag
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir="build/module-$tag" ${C_CUDA_PIP_ARGS:-} .

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/cpp-tests -DC_CUDA_BUILD_MODULE=OFF -DC_CUDA_BUILD_TESTS=ON ${C_CUDA_CMAKE_ARGS:-} >/dev/null
cmake --build build/cpp-tests -j "$jobs" >/dev/null
ctest --test-dir build/cpp-tests --output-on-failure -j "$jobs" | tail -n 3

"$venv/bin/python" -m pytest -q tests/python "$@"
