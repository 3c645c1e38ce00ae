#!/usr/bin/env bash
# Builds the module with C_CUDA_MPI=ON into .venv/mpi (with mpi4py built against the same MPI) and runs
# the distributed checks under mpirun with 1, 2, 4 and 8 processes, then with 2 and 4 on the device guard
# build (device memory staged through host buffers); with --large [n] instead the check of one
# large state (28 qubits by default, about 9 GiB at its peak, minutes) over 8 processes. Installs Open MPI through apt when
# mpicc is missing and apt is there (as root); without either it says so and skips.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
large=
if [ "${1:-}" = --large ]; then large=${2:-28}; fi
if ! command -v mpicc >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get install -y -q openmpi-bin libopenmpi-dev >/dev/null
  else
    echo "== no MPI and no apt as root: distributed checks skipped"
    exit 0
  fi
fi
venv=.venv/mpi
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
# From source, so that it links the MPI found here.
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-binary mpi4py "mpi4py>=3.1"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/module-mpi -Ccmake.define.C_CUDA_WERROR=$werror -Ccmake.define.C_CUDA_MPI=ON .
# Open MPI refuses root without these; 8 processes on fewer cores need oversubscription.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-1} OMP_WAIT_POLICY=passive
if [ -n "$large" ]; then
  # Two threads a process: the one-process reference at the end runs on rank 0 alone.
  OMP_NUM_THREADS=${C_CUDA_LARGE_THREADS:-2} mpirun --oversubscribe -n 8 "$venv/bin/python" tests/mpi/check_large.py "$large"
  exit 0
fi
for p in 1 2 4 8; do
  mpirun --oversubscribe -n "$p" "$venv/bin/python" tests/mpi/check_distributed.py
done
# On the device guard build MPI cannot reach device memory, as a library that is not CUDA-aware cannot:
# the exchanges stage it through host buffers (the module beside the environment's, which mpi4py shares).
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps --upgrade \
  --target build/mpi-guard-site -Cbuild-dir=build/module-mpi-guard -Ccmake.define.C_CUDA_WERROR=$werror -Ccmake.define.C_CUDA_MPI=ON \
  -Ccmake.define.C_CUDA_DEVICE_GUARD=ON .
for p in 2 4; do
  PYTHONPATH=build/mpi-guard-site mpirun --oversubscribe -x PYTHONPATH -n "$p" "$venv/bin/python" tests/mpi/check_distributed.py
done
