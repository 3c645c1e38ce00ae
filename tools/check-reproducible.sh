#!/usr/bin/env bash
# Results must be bit-identical across host thread counts and the cpu backend's checking modes: runs the
# seeded workload of tools/result_digest.py on the normal build under 1, 4 and all threads (and with the
# portable kernels only, where the processor would run the x86-64-v4 clones), and on the device-guard,
# reverse-order and warp-model builds, and fails on any difference.
# Needs the environments that tools/test.sh and tools/test-checking.sh guard|reverse|warp set up.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
tag=$("$python" -c 'import sys; print(f"py{sys.version_info[0]}{sys.version_info[1]}")')
export OMP_WAIT_POLICY=passive
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {  # name, interpreter, thread count, then VAR=value settings
  env OMP_NUM_THREADS="$3" "${@:4}" "$2" tools/result_digest.py > "$out/$1"
}
run normal-1 ".venv/$tag/bin/python" 1
run normal-4 ".venv/$tag/bin/python" 4
run normal-all ".venv/$tag/bin/python" "$(nproc)"
run portable ".venv/$tag/bin/python" "$(nproc)" C_CUDA_PORTABLE_ONLY=1
run guard ".venv/guard/bin/python" "$(nproc)"
run reverse ".venv/reverse/bin/python" "$(nproc)"
run warp ".venv/warp/bin/python" "$(nproc)"
status=0
for name in normal-4 normal-all portable guard reverse warp; do
  if ! diff -u "$out/normal-1" "$out/$name" > "$out/diff"; then
    echo "results differ between normal-1 and $name:"; cat "$out/diff"; status=1
  fi
done
[ $status -eq 0 ] && echo "results bit-identical: $(wc -l < "$out/normal-1") sections, 1/4/$(nproc) threads, portable kernels only, guard, reverse, warp"
exit $status
