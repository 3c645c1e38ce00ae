"""Pauli expectation values of a random observable against read sweeps of the same state and against peers.

Usage: python bench/bench_pauli.py [--qubits 24] [--terms 100] [--masks 10] [--repeat 5] [--peers]
Run it under .venv/peers/bin/python with --peers for PennyLane Lightning's expval of the same Hamiltonian
and Qulacs's Observable.get_expectation_value; OMP_NUM_THREADS sets the threads of all three.

The observable has --terms terms over --masks distinct flip masks (X/Y positions, each on about half the
qubits), the same number of terms on each, random Z positions and random coefficients (seeded). A read
sweep is the engine's row norm (归一化检查_内核: reads the state once, writes nothing), measured in the
same run; a read+write sweep is a copy of the state's bytes between NumPy arrays on the same threads.
"per mask" times the terms of one mask alone. The per-call cost is one string over 2 of 4 qubits.
"""
import os
import sys
import time

import numpy as np

import C_cuda as C

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_time, copy_bandwidth, engine_threads, parse_args, record  # noqa: E402


def observable(rng, n, terms, masks):
    """(strings over qubits 0 .. n-1, coefficients): qubit q's letter is string character q."""
    strings = []
    for m in range(masks):
        flipped = rng.random(n) < 0.5
        flipped[rng.integers(n)] = True
        for _ in range(terms // masks):
            letters = np.where(flipped, rng.choice(["X", "Y"], n), rng.choice(["I", "Z"], n))
            strings.append("".join(letters))
    return strings, rng.standard_normal(len(strings))


def lightning_expval(host, strings, coefficients):
    from pennylane_lightning.lightning_qubit_ops import MeasurementsC128, StateVectorC128
    from pennylane_lightning.lightning_qubit_ops.observables import HamiltonianC128, NamedObsC128, TensorProdObsC128
    n = host.size.bit_length() - 1
    sv = StateVectorC128(n)
    sv.updateData(host)              # wire w is amplitude bit n - 1 - w, as qubit w under the default order
    names = {"X": "PauliX", "Y": "PauliY", "Z": "PauliZ"}
    ops = [TensorProdObsC128([NamedObsC128(names[c], [q]) for q, c in enumerate(s) if c != "I"]) for s in strings]
    H = HamiltonianC128(np.asarray(coefficients), ops)
    m = MeasurementsC128(sv)
    return lambda: m.expval(H), sv


def qulacs_expval(host, strings, coefficients):
    from qulacs import Observable, QuantumState
    n = host.size.bit_length() - 1
    state = QuantumState(n)
    state.load(host)
    obs = Observable(n)
    for s, c in zip(strings, coefficients):   # qulacs qubit j is amplitude bit j: our qubit n - 1 - j
        obs.add_operator(float(c), " ".join(f"{ch} {n - 1 - q}" for q, ch in enumerate(s) if ch != "I"))
    return lambda: obs.get_expectation_value(state), state


def per_call_seconds(calls=20000):
    state, work = C.创建初始量子态_内核(4, 1, np.complex128, True, True)[0], C.分配缓存_内核(4, 1, np.complex128, 0)[0]
    f = C.取泡利期望_内核
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(calls):
            f(state, work, [0, 1], "XZ", None)
        best = min(best, (time.perf_counter() - t0) / calls)
    return best


def main():
    def options(parser):
        parser.add_argument("--terms", type=int, default=100)
        parser.add_argument("--masks", type=int, default=10)
        parser.add_argument("--repeat", type=int, default=5)
        parser.add_argument("--peers", action="store_true")

    args = parse_args(__doc__, (24,), ("complex128",), options)
    threads = engine_threads()
    print(f"Pauli expectations, {args.terms} terms over {args.masks} flip masks, best of {args.repeat}, "
          f"{threads} host threads")
    for dtype in args.dtypes:
        for n in args.qubits:
            rng = np.random.default_rng(20270101 + n)
            host = rng.standard_normal(1 << n) + 1j * rng.standard_normal(1 << n)
            host = (host / np.linalg.norm(host)).astype(dtype)
            work = C.分配缓存_内核(n, 1, dtype, 0)[0]
            state, code = C.导入初始量子态_内核(n, 1, dtype, True, True, work, host)
            assert code == 0, code
            strings, coefficients = observable(rng, n, args.terms, args.masks)
            qubits = list(range(n))
            call = lambda: C.取泡利期望_内核(state, work, qubits, strings, list(coefficients))  # noqa: E731
            value, code = call()
            assert code == 0, code
            state_bytes = host.nbytes
            read = best_time(lambda: C.归一化检查_内核(state, work, None), repeat=args.repeat)
            read_write = 2 * state_bytes / copy_bandwidth(max(state_bytes, 64 << 20), threads)
            t = best_time(call, repeat=args.repeat)
            per = args.terms // args.masks
            per_mask = max(best_time(lambda s=strings[m * per:(m + 1) * per]: C.取泡利期望_内核(state, work, qubits, s, None),
                                     repeat=args.repeat) for m in range(args.masks))
            name = np.dtype(dtype).name
            record("pauli observable", dtype, n, t, read, read_sweeps=t / read, read_write_sweeps=t / read_write)
            record("pauli one mask (worst)", dtype, n, per_mask, read, read_sweeps=per_mask / read)
            print(f"{name} n={n}: read sweep {read * 1e3:.2f} ms, read+write sweep {read_write * 1e3:.2f} ms")
            print(f"  observable   {t * 1e3:9.2f} ms = {t / read:5.2f} read sweeps = {t / read_write:5.2f} read+write sweeps")
            print(f"  worst mask   {per_mask * 1e3:9.2f} ms = {per_mask / read:5.2f} read sweeps")
            if args.peers and dtype == np.complex128:
                for peer, make in (("Lightning", lightning_expval), ("Qulacs", qulacs_expval)):
                    f, keep = make(host, strings, coefficients)
                    got = f()
                    assert abs(got - value) <= 1e-9 * max(1.0, abs(value)), (peer, got, value)
                    tp = best_time(f, repeat=args.repeat)
                    record(f"pauli observable, {peer}", dtype, n, tp, read, ours=t)
                    print(f"  {peer:<12} {tp * 1e3:9.2f} ms: ours {tp / t:5.1f}x faster")
                    del keep
            del state, work
    per_call = per_call_seconds()
    record("pauli per call", np.complex128, 4, per_call)
    print(f"per call at n = 4 (one string over 2 qubits): {per_call * 1e6:.2f} us")


if __name__ == "__main__":
    main()
