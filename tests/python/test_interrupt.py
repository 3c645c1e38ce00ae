"""Ctrl-C during a long circuit: the call stops at a tile-group boundary soon after the signal, raises
KeyboardInterrupt saying how many gates it applied, and the state holds exactly those; a handler that does
not raise lets the circuit finish."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

# Run in a child: a circuit of many one-sweep groups on a 22-qubit state (uninterrupted, seconds), then the
# gates it applied, as a circuit of their own (itself bit-identical to them one by one), on a copy.
LONG_CIRCUIT = """
import json, signal, sys, time
import numpy as np
import C_cuda as C
n = 22
# The interpreter's own handler, also where the child was started with SIGINT ignored (a background job).
signal.signal(signal.SIGINT, signal.default_int_handler if sys.argv[1] == "default"
              else lambda *_: print("handled", flush=True))
host = (np.arange(1 << n) % 7 + 1j).astype(np.complex128)
host /= np.linalg.norm(host)
work, _ = C.分配缓存_内核(n, 1, np.complex128, 0)
pair = [C.创建初始量子态_内核(n, 1, np.complex128, False, False)[0] for _ in range(2)]
for s in pair:
    assert C.初始化_方法_内核(s, work, list(range(n)), host) == 0
# Six high qubits fill a tile: every sixth gate opens a new group, one sweep each.
circuit = [(C.h_, (5 + i % 17,)) if i % 2 else (C.rx_, (5 + i % 17, 0.1 * i)) for i in range(2400)]
print("ready", flush=True)
applied, answer = len(circuit), None
try:
    answer = C.量子线路_内核(pair[0], work, circuit)
except KeyboardInterrupt as e:
    applied = e.__gates_applied__
stopped = time.monotonic()
assert C.量子线路_内核(pair[1], work, circuit[:applied]) == (applied, 0)
same = bool(np.array_equal(C.取态矢_内核(pair[0], work)[0], C.取态矢_内核(pair[1], work)[0]))
print(json.dumps({"applied": applied, "answer": answer, "stopped": stopped, "same": same, "gates": len(circuit)}))
"""


def interrupted_child(script, handler):
    """Runs `script` in a child with the SIGINT handler named, sends SIGINT half a second after it says
    "ready" (well inside its long call), and gives its output lines, its last line read as JSON, and when
    the signal was sent."""
    env = dict(os.environ, OMP_NUM_THREADS="2")
    child = subprocess.Popen([sys.executable, "-c", script, handler], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=600)
    finally:
        child.kill()
    assert child.returncode == 0, err
    lines = out.strip().splitlines()
    return lines, json.loads(lines[-1]), sent


@pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")), reason="seconds of sweeps under the sanitizer")
@pytest.mark.parametrize("handler", ["default", "ignoring"])
def test_ctrl_c_stops_a_circuit_at_a_group_boundary(handler):
    lines, result, sent = interrupted_child(LONG_CIRCUIT, handler)
    assert result["same"], result
    if handler == "default":
        assert 0 < result["applied"] < result["gates"] and result["answer"] is None, result
        # A group is one sweep of 64 MiB (milliseconds): the stop comes long before the rest of the
        # circuit (seconds) would end.
        assert result["stopped"] - sent < 1.0, result
    else:
        assert lines[0] == "handled" and result["answer"] == [result["gates"], 0], result


# Run in a child: 2^23 draws from a 22-qubit state (uninterrupted, seconds), then draws that show where
# the draw counter stands, or (where the handler does not raise and the draw starts again) the same draw
# from the same seed.
LONG_SAMPLING = """
import json, signal, sys, time
import numpy as np
import C_cuda as C
n, shots = 22, 1 << 23
signal.signal(signal.SIGINT, signal.default_int_handler if sys.argv[1] == "default"
              else lambda *_: print("handled", flush=True))
state, _ = C.创建初始量子态_内核(n, 1, np.complex128, False, False)
work, _ = C.分配缓存_内核(n, 1, np.complex128, 0)
for q in range(n):
    assert C.量子门_内核(C.h_, state, work, (q,)) == 0
C.设置采样随机种子_内核(5)
print("ready", flush=True)
interrupted, outcomes = False, None
try:
    outcomes, code = C.重复测量_内核(state, work, shots, None, "样本", False)
except KeyboardInterrupt:
    interrupted = True
stopped = time.monotonic()
if interrupted:  # the counter stands where it stood: the next draws are the seed's first
    outcomes = C.重复测量_内核(state, work, 1000, None, "样本", False)[0]
C.设置采样随机种子_内核(5)
again = C.重复测量_内核(state, work, 1000 if interrupted else shots, None, "样本", False)[0]
print(json.dumps({"interrupted": interrupted, "stopped": stopped, "same": bool(np.array_equal(outcomes, again))}))
"""


@pytest.mark.skipif(bool(os.environ.get("C_CUDA_SANITIZED")), reason="seconds of draws under the sanitizer")
@pytest.mark.parametrize("handler", ["default", "ignoring"])
def test_ctrl_c_stops_sampling_between_launches(handler):
    """An interrupted draw moves no counter: the next draw takes the outcomes it would have taken."""
    lines, result, sent = interrupted_child(LONG_SAMPLING, handler)
    assert result["same"], result
    assert result["interrupted"] == (handler == "default"), result
    if handler == "default":
        assert result["stopped"] - sent < 2.0, result
    else:
        assert lines[0] == "handled", lines
