"""Seeded random circuits on a grid of qubits, in the moment format (moment_format.py).

Qubit r·cols + c sits at row r, column c. Moment 0 puts h on every qubit; each cycle then takes one of
eight coupler patterns in turn (horizontal couplers from even or odd columns, on even or odd rows; the
vertical ones likewise) and puts a two-qubit gate on each of its couplers; a qubit that was in a coupler
in the cycle before and is idle now gets a random one-qubit gate in the same moment (t at its first, as
the published circuits do); the last moment puts h on every qubit again.

    python examples/random_circuit.py --rows 4 --cols 6 --cycles 40 --seed 1 > circuit.txt
    python examples/random_circuit.py --rows 3 --cols 3 --cycles 8 --two fs --one x_1_2 y_1_2 rz
"""
import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import moment_format  # noqa: E402
from moment_format import Gate  # noqa: E402

PUBLISHED_ONE = ("x_1_2", "y_1_2", "t")


def couplers(rows, cols, pattern):
    """The couplers of pattern 0 .. 7 as qubit pairs."""
    vertical, row_parity, col_parity = pattern >= 4, (pattern >> 1) & 1, pattern & 1
    pairs = []
    for r in range(rows - (1 if vertical else 0)):
        for c in range(cols - (0 if vertical else 1)):
            if (c if not vertical else r) % 2 == col_parity and (r if not vertical else c) % 2 == row_parity:
                q = r * cols + c
                pairs.append((q, q + (cols if vertical else 1)))
    return pairs


def random_grid_circuit(rows, cols, cycles, seed, one=PUBLISHED_ONE, two="cz"):
    """(qubit count, [Gate, ...]): the circuit described above; angles of rz, fs are drawn in [0, 2π)."""
    rng = np.random.default_rng(seed)
    n = rows * cols
    gates = [Gate(0, "h", (q,)) for q in range(n)]
    busy_before, had = set(), set()
    for cycle in range(cycles):
        moment = cycle + 1
        pairs = couplers(rows, cols, cycle % 8)
        busy = {q for pair in pairs for q in pair}
        for q in sorted(busy_before - busy):
            name = "t" if q not in had and "t" in one else str(rng.choice(one))
            had.add(q)
            params = (float(rng.uniform(0, 2 * math.pi)),) if moment_format.MATRICES[name][1] else ()
            gates.append(Gate(moment, name, (q,), params))
        for pair in pairs:
            params = tuple(float(a) for a in rng.uniform(0, 2 * math.pi, moment_format.MATRICES[two][1]))
            gates.append(Gate(moment, two, pair, params))
        busy_before = busy
    gates += [Gate(cycles + 1, "h", (q,)) for q in range(n)]
    return n, gates


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=4)
    parser.add_argument("--cols", type=int, default=6)
    parser.add_argument("--cycles", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--one", nargs="+", default=list(PUBLISHED_ONE),
                        choices=[k for k, v in moment_format.MATRICES.items() if v[0] == 1])
    parser.add_argument("--two", default="cz", choices=[k for k, v in moment_format.MATRICES.items() if v[0] == 2])
    args = parser.parse_args()
    n, gates = random_grid_circuit(args.rows, args.cols, args.cycles, args.seed, tuple(args.one), args.two)
    sys.stdout.write(moment_format.format_circuit(n, gates))


if __name__ == "__main__":
    main()
