#!/usr/bin/env bash
# The whole test suite on a cpu-backend build with AddressSanitizer and UndefinedBehaviorSanitizer:
# an out-of-bounds access or undefined behaviour in any kernel or conversion fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
venv="$PWD/.venv/asan"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation -Cbuild-dir=build/module-asan \
  -Ccmake.build-type=RelWithDebInfo -Ccmake.define.C_CUDA_SANITIZE=ON .

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/cpp-tests-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DC_CUDA_BUILD_MODULE=OFF \
  -DC_CUDA_BUILD_TESTS=ON -DC_CUDA_SANITIZE=ON >/dev/null
cmake --build build/cpp-tests-asan -j "$jobs" >/dev/null
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Requests too large for memory must fail as they do without the sanitizer (MemoryError, out of memory).
export ASAN_OPTIONS=allocator_may_return_null=1
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1 ctest --test-dir build/cpp-tests-asan --output-on-failure -j "$jobs" | tail -n 3

# The interpreter is not instrumented: preload the runtime, and leave leak reports to the C++ tests.
# The C++ runtime is preloaded too: the sanitizer binds its exception interceptor at start-up, so a
# std::bad_alloc thrown by the module would otherwise abort the process.
asan_runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
C_CUDA_SANITIZED=1 ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0:alloc_dealloc_mismatch=0 LD_PRELOAD="$asan_runtime" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@"
