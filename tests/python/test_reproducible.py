"""Marginals that sum out many qubits give the same bits on every call, whatever the host thread count."""
import json
import os
import subprocess
import sys


# Each case: (name, n, rows, dtype, qubits). Both sum out 9 or more qubits, so every outcome gathers
# many block totals (2^11 in the first), and both measure a low amplitude bit (outcome-minor block
# numbering): where an unordered sum of the totals showed at once.
CASES = [
    ("22 qubits, 3 measured", 22, None, "complex128", [0, 7, 21]),
    ("batch of 3, e = 15", 18, 3, "complex128", [2, 17, 9]),
]
CALLS = 30

# Run in a fresh interpreter: the host thread count is fixed when the runtime starts.
SCRIPT = """
import hashlib, json, sys
import numpy as np
import C_cuda as C
from engine import random_state, upload

digests = {}
for name, n, rows, dtype, qubits in json.loads(sys.argv[1]):
    host = random_state(np.random.default_rng(2026), n, rows, getattr(np, dtype), normalised=False)
    state, work = upload(host)
    seen = set()
    for _ in range(int(sys.argv[2])):
        out, code = C.取测量概率_内核(state, work, qubits)
        assert code == 0, code
        seen.add(hashlib.sha256(out.tobytes()).hexdigest())
    digests[name] = sorted(seen)
print(json.dumps(digests))
"""


def digests_under(threads_list):
    here = os.path.dirname(os.path.abspath(__file__))
    procs = []
    for threads in threads_list:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_WAIT_POLICY="passive",
                   PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
        procs.append(subprocess.Popen([sys.executable, "-c", SCRIPT, json.dumps(CASES), str(CALLS)], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    results = []
    for threads, proc in zip(threads_list, procs):
        out, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, f"OMP_NUM_THREADS={threads}: {err}"
        results.append((threads, json.loads(out)))
    return results


def test_marginals_are_bit_identical_across_calls_and_thread_counts():
    results = digests_under([1, 4, 15])
    differing = {}
    for name, *_ in CASES:
        seen = {threads: r[name] for threads, r in results}
        if len({d for digests in seen.values() for d in digests}) != 1:
            differing[name] = {threads: len(digests) for threads, digests in seen.items()}
    assert not differing, f"distinct results per host thread count: {differing}"
