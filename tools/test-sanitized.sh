#!/usr/bin/env bash
# The whole test suite on a cpu-backend build with AddressSanitizer and UndefinedBehaviorSanitizer:
# an out-of-bounds access or undefined behaviour in any kernel or conversion fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
venv="$PWD/.venv/asan"
make_venv "$venv"
install_module "$venv" build/module-asan -Ccmake.build-type=RelWithDebInfo -Ccmake.define.C_CUDA_SANITIZE=ON

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Requests too large for memory must fail as they do without the sanitizer (MemoryError, out of memory).
export ASAN_OPTIONS=allocator_may_return_null=1
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1 cpp_tests build/cpp-tests-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DC_CUDA_SANITIZE=ON

# The interpreter is not instrumented: preload the runtime, and leave leak reports to the C++ tests.
# The C++ runtime is preloaded too: the sanitizer binds its exception interceptor at start-up, so a
# std::bad_alloc thrown by the module would otherwise abort the process.
asan_runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
C_CUDA_SANITIZED=1 ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0:alloc_dealloc_mismatch=0 LD_PRELOAD="$asan_runtime" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@"
