# Steps shared by the test and build scripts of tools/ (sourced, not run).
# C_CUDA_JOBS sets the build and test parallelism (default: every processor).
jobs=${C_CUDA_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# C_CUDA_WERROR=1 (set by CI): the host compiler's warnings on our own targets fail the build.
werror=OFF
if [ "${C_CUDA_WERROR:-0}" = 1 ]; then werror=ON; fi

# make_venv VENV [PYTHON]: a virtual environment with the build and test tools.
make_venv() {
  if [ ! -x "$1/bin/python" ]; then
    echo "-- creating $1"
    "${2:-python3}" -m venv "$1"
    "$1/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
  fi
  "$1/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
}

# install_module VENV BUILD_DIR [pip arguments...]: builds and installs the module incrementally, printing
# the build's progress lines; the whole log is kept in BUILD_DIR/pip.log and shown on failure.
install_module() {
  local venv=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  echo "-- building the module in $dir ($jobs jobs)"
  : > "$dir/pip.log"  # before the build starts writing it: tail must find it
  "$venv/bin/python" -m pip install -v --disable-pip-version-check --no-build-isolation \
    -Cbuild-dir="$dir" -Ccmake.define.C_CUDA_WERROR=$werror "$@" . > "$dir/pip.log" 2>&1 < /dev/null &
  local pid=$!
  tail -n +1 -f "$dir/pip.log" --pid="$pid" | { grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\]' || true; } \
    | sed -u -E 's/^ *//'
  if ! wait "$pid"; then
    echo "-- module build failed; the end of $dir/pip.log:"
    tail -n 80 "$dir/pip.log"
    return 1
  fi
}

# cpp_tests BUILD_DIR [cmake arguments...]: builds and runs the C++ tests. Without GoogleTest they are
# skipped with a message; a failing test's output is shown in full.
cpp_tests() {
  local dir=$1
  shift
  echo "-- C++ tests in $dir"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DC_CUDA_BUILD_MODULE=OFF -DC_CUDA_BUILD_TESTS=ON -DC_CUDA_WERROR=$werror "$@" > "$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; return 1; }
  if ! grep -q '^C_CUDA_CPP_TESTS:INTERNAL=ON' "$dir/CMakeCache.txt"; then
    echo "-- C++ tests SKIPPED: GoogleTest not found (Debian: apt-get install libgtest-dev, or point"
    echo "   CMAKE_PREFIX_PATH at an installation in C_CUDA_CMAKE_ARGS)"
    return 0
  fi
  cmake --build "$dir" -j "$jobs" 2>&1 \
    | { grep --line-buffered -v -E '^(Consolidate|Scanning|make)|Built target|^\[ *[0-9]+%\] Linking' || true; } \
    || return 1
  local log="$dir/ctest.log"
  if ctest --test-dir "$dir" --output-on-failure -j "$jobs" > "$log" 2>&1; then
    sed -n '/tests passed/,$p' "$log"
  else
    grep -v -E 'Test +#[0-9]+: .* Passed' "$log"
    return 1
  fi
}
