"""What a GPU's memory system would see of the engine's kernels, from the warp model of the cpu backend.

The module must be built with -Ccmake.define.C_CUDA_WARP_MODEL=ON (tools/gpu-model.sh builds it): that
build records the device- and shared-memory accesses of a few sampled blocks of every launch and replays
them warp by warp (C_cuda.__warp_model__()). This script runs a representative set of calls (every gate
kind on low and high index bits, in both precisions and bit orders, tiled circuits, probabilities,
sampling, collapse, layout changes) and prints, per kernel:
  sectors   bytes the lanes asked for / (32-byte sectors touched x 32), per warp instruction
  banks     shared-memory wavefronts / the minimum for the access width (1.0: no conflict)
  busy      share of a warp's 32 lanes that take part in its instructions
  moved     bytes moved (sectors x 32) / the state's own read + write bytes
  flop/amp  floating-point operations per state amplitude, conversions between precisions included
The worst call of a kernel is shown beside its total. Bulk kernels (whose work grows with the state) are
held to the thresholds below unless docs/gpu-model.md lists them as exceptions, with the reason.

    python tools/gpu_model.py                 # the table
    python tools/gpu_model.py --check         # exits 1 when a bulk kernel misses a threshold
    python tools/gpu_model.py --device A100   # predicted device times: gate by gate and tiled circuits
    python tools/gpu_model.py --device A100 --check   # exits 1 when tiled falls short of TILED_TARGETS
"""
import argparse
import os
import re
import sys
from collections import defaultdict

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import C_cuda as C  # noqa: E402
from bench_circuits import layered  # noqa: E402  (the layered circuit the circuit benchmark times)
from gate_reference import ALL_GATES, case, gate_name  # noqa: E402

SECTOR_MIN, BANK_MAX, BUSY_MIN = 0.80, 2.0, 0.90
SIZES = (12, 14)
# Predicted speed-up of the tiled layered circuit over its gates one by one that --device --check holds.
TILED_TARGETS = {"complex128": 5.0, "complex64": 2.0}  # a kernel is bulk when its traffic grows from the first to the second
EXCEPTIONS_PAGE = os.path.join(ROOT, "docs", "gpu-model.md")

# Device figures, each from its maker's public datasheet or architecture paper. Shared-memory bandwidth is
# 32 banks x 4 bytes a clock on every SM at the boost clock. The launch cost (a launch and the synchronise
# the engine makes after it) is an assumption of a few microseconds, not a datasheet figure.
DEVICES = {
    # A100 SXM4 80 GB: 2039 GB/s HBM2e, 9.7 TFLOP/s FP64 (non-tensor); 108 SMs at 1410 MHz.
    "A100": dict(bandwidth=2039e9, fp64=9.7e12, shared=108 * 128 * 1.410e9, launch=5e-6),
    # H100 SXM5: 3.35 TB/s HBM3, 34 TFLOP/s FP64 (non-tensor); 132 SMs at 1980 MHz.
    "H100": dict(bandwidth=3.35e12, fp64=34e12, shared=132 * 128 * 1.980e9, launch=5e-6),
}


def records():
    """The model's records of the launches since the last call (the model forgets them)."""
    return C.__warp_model__()


def new_state(rng, n, dtype, order, rows=1):
    work, code = C.分配缓存_内核(n, rows, dtype, 0)
    assert code == 0, code
    host = rng.standard_normal((rows, 1 << n)) + 1j * rng.standard_normal((rows, 1 << n))
    host /= np.linalg.norm(host, axis=1, keepdims=True)
    state, code = C.导入初始量子态_内核(n, rows, dtype, rows == 1, order, work, host.astype(dtype).reshape(
        (1 << n,) if rows == 1 else (rows, 1 << n)))
    assert code == 0, code
    return state, work


def qubits_on(bits, n, order):
    """The qubits that own the given index bits under the bit order."""
    return [n - 1 - b if order else b for b in bits]


def calls(n, dtype, order):
    """(name, function) pairs: each call runs on a fresh seeded state of n qubits."""
    rng = np.random.default_rng(20261231)
    angles = rng.uniform(-np.pi, np.pi, 3)
    for gate in ALL_GATES:
        for where, bits in (("low", range(4)), ("high", range(n - 1, n - 5, -1))):
            params, _ = case(gate, n, order, qubits_on(list(bits), n, order), angles, np.random.default_rng(gate))
            yield f"gate {gate_name(gate)} {where}", lambda s, w, p=params, g=gate: C.量子门_内核(g, s, w, p)
    yield "circuit layered", lambda s, w: C.量子线路_内核(s, w, layered(n, 2))
    mixed = [(g, case(g, n, order, list(np.random.default_rng(g).permutation(n)), angles,
                      np.random.default_rng(g))[0]) for g in ALL_GATES]
    yield "circuit all gates", lambda s, w: C.量子线路_内核(s, w, mixed)
    yield "probabilities full", lambda s, w: C.取测量概率_内核(s, w, None)
    yield "probabilities 3 qubits", lambda s, w: C.取测量概率_内核(s, w, [0, n // 2, n - 1])
    yield "norm check", lambda s, w: C.归一化检查_内核(s, w, None)
    for masks, per in ((4, 8), (10, 10)):
        flips = rng.random((masks, n)) < 0.5
        strings = ["".join(np.where(f, rng.choice(["X", "Y"], n), rng.choice(["I", "Z"], n))) for f in flips
                   for _ in range(per)]
        yield f"pauli {masks} masks", lambda s, w, p=strings: C.取泡利期望_内核(s, w, range(n), p, None)
    signs = ["".join(rng.choice(["I", "Z"], n)) for _ in range(16)]
    yield "pauli signs only", lambda s, w: C.取泡利期望_内核(s, w, range(n), signs, None)
    pairs = rng.integers(0, 1 << n, (2, 256))
    yield "density elements", lambda s, w: C.取密度矩阵元_内核(s, w, pairs[0], pairs[1])
    yield "sample", lambda s, w: (C.设置采样随机种子_内核(7), C.重复测量_内核(s, w, 4096, None, "样本", False))
    yield "sample counts", lambda s, w: C.重复测量_内核(s, w, 4096, [1, 4], "计数int", False)
    yield "collapse", lambda s, w: C.塌缩测量_内核(s, w, [2, n - 3], "样本", False)
    yield "initialise qubits high", lambda s, w: C.初始化方法_内核(s, w, qubits_on([n - 2, n - 4], n, order), 0.3, 1.1, None)
    yield "normalise", lambda s, w: C.归一化方法_内核(s, w)
    yield "permute", lambda s, w: C.重排方法_内核(s, w, list(np.random.default_rng(3).permutation(n)))
    yield "reverse", lambda s, w: C.颠倒方法_内核(s, w)
    yield "copy", lambda s, w: C.复制量子态_内核(s, w)
    yield "read back", lambda s, w: C.取态矢_内核(s, w)


def run_calls(n, dtype, order):
    """{call name: [record, ...]} for the calls on n qubits."""
    out = {}
    rng = np.random.default_rng(1)
    for name, fn in calls(n, dtype, order):
        state, work = new_state(rng, n, dtype, order)
        records()
        fn(state, work)
        out[name] = records()
    # Calls that make their own state: import, a batch and its reversed view.
    records()
    new_state(rng, n, dtype, order, rows=4)
    out["import batch"] = records()
    batch, work = new_state(rng, n, dtype, order, rows=4)
    view, _, _ = C.getitem方法_内核(batch, [3, 1])
    records()
    C.量子门_内核(C.h_, view, work, (qubits_on([0], n, order)[0],))
    out["gate h low on a row view"] = records()
    return out


class Figures:
    """Sums over launches, weighted by each launch's share of its grid (records cover sampled blocks)."""
    KEYS = ("requested_bytes", "sectors", "wavefronts", "min_wavefronts", "lane_slots", "lane_instructions",
            "uniform_sectors", "flops", "conversions", "accesses")

    def __init__(self):
        self.sum = dict.fromkeys(self.KEYS, 0.0)
        self.launches = 0
        self.empty = 0

    def add(self, record):
        self.launches += 1
        self.empty += record["accesses"] == 0
        for key in self.KEYS:
            self.sum[key] += record[key] * record["scale"]

    def sector_efficiency(self):
        s = self.sum["sectors"]
        return self.sum["requested_bytes"] / (32 * s) if s else None

    def bank_ratio(self):
        m = self.sum["min_wavefronts"]
        return self.sum["wavefronts"] / m if m else None

    def busy(self):
        i = self.sum["lane_instructions"]
        return self.sum["lane_slots"] / (32 * i) if i else None

    def moved(self):
        return 32 * (self.sum["sectors"] + self.sum["uniform_sectors"])

    def misses(self):
        """The thresholds this set of launches misses, by name."""
        out = []
        if self.empty:
            out.append("recorded")
        e, b, u = self.sector_efficiency(), self.bank_ratio(), self.busy()
        if e is not None and e < SECTOR_MIN:
            out.append("sectors")
        if b is not None and b > BANK_MAX:
            out.append("banks")
        if u is not None and u < BUSY_MIN:
            out.append("busy")
        return out


def exceptions():
    """[(kernel patterns, figures, call pattern, reason)] from the table of docs/gpu-model.md: a row's first
    cell lists patterns of kernel names, its second the figures it excuses, its third a pattern of calls."""
    table = []
    with open(EXCEPTIONS_PAGE, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Exceptions", 1)[1].split("\n## ", 1)[0]
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 4 and cells[0].startswith("`"):
            kernels = re.findall(r"`([^`]+)`", cells[0])
            figures = {f.strip() for f in cells[1].split(",")}
            table.append((kernels, figures, cells[2].strip("`"), cells[3]))
    return table


def excused(kernel, figure, call, table):
    return any(figure in figures and any(re.search(k, kernel) for k in kernels) and re.search(c, call)
               for kernels, figures, c, _ in table)


def short(kernel):
    return kernel.replace("kd::", "").replace("complex128", "c128").replace("complex64", "c64")


def fmt(value, spec, scale=1.0):
    return "-" if value is None else format(value * scale, spec)


def measure(args):
    """Per kernel: the total Figures and those of each call; and which kernels are bulk."""
    total = defaultdict(Figures)
    per_call = defaultdict(lambda: defaultdict(Figures))
    state_bytes = {}
    grows = defaultdict(list)
    for dtype in args.dtypes:
        for order in (True, False):
            traffic = []
            for n in SIZES:
                result = run_calls(n, dtype, order)
                traffic.append(defaultdict(float))
                for call, recs in result.items():
                    for r in recs:
                        traffic[-1][(call, r["kernel"])] += r["requested_bytes"] * r["scale"]
                        if n == SIZES[-1]:
                            key = f"{call} {np.dtype(dtype).name} {'default' if order else 'other'}"
                            total[r["kernel"]].add(r)
                            per_call[r["kernel"]][key].add(r)
                            state_bytes[key] = 2 * np.dtype(dtype).itemsize << n
            for key, after in traffic[1].items():
                grows[key[1]].append(after >= 2 * traffic[0].get(key, 0.0))
    bulk = {kernel for kernel, flags in grows.items() if any(flags)}
    return total, per_call, state_bytes, bulk


def table(args):
    total, per_call, state_bytes, bulk = measure(args)
    allowed = exceptions()
    failures = []
    head = f"{'kernel':<58} {'bulk':>4} {'calls':>5} {'sectors':>13} {'banks':>11} {'busy':>11} {'moved':>6} {'flop/amp':>8}"
    print(head)
    print("-" * len(head))
    for kernel in sorted(total, key=short):
        t = total[kernel]
        calls_of = per_call[kernel]
        worst_e = min((f.sector_efficiency() for f in calls_of.values() if f.sector_efficiency() is not None), default=None)
        worst_b = max((f.bank_ratio() for f in calls_of.values() if f.bank_ratio() is not None), default=None)
        worst_u = min((f.busy() for f in calls_of.values() if f.busy() is not None), default=None)
        moved = sum(f.moved() / state_bytes[c] for c, f in calls_of.items()) / len(calls_of)
        amps = sum(state_bytes[c] / 2 / (8 if "complex64" in c else 16) for c in calls_of)
        flops = (t.sum["flops"] + t.sum["conversions"]) / amps if amps else 0
        print(f"{short(kernel):<58} {'yes' if kernel in bulk else '':>4} {len(calls_of):>5} "
              f"{fmt(t.sector_efficiency(), '5.0%')}/{fmt(worst_e, '<6.0%')} "
              f"{fmt(t.bank_ratio(), '4.1f')}/{fmt(worst_b, '<6.1f')} "
              f"{fmt(t.busy(), '4.0%')}/{fmt(worst_u, '<6.0%')} {moved:>6.2f} {flops:>8.1f}")
        for call, f in sorted(calls_of.items()):
            if args.kernel and re.search(args.kernel, kernel):
                print(f"    {call:<54} {fmt(f.sector_efficiency(), '5.0%')} {fmt(f.bank_ratio(), '4.1f')} "
                      f"{fmt(f.busy(), '5.0%')} {f.moved() / state_bytes[call]:6.2f}")
            for miss in f.misses():
                if miss == "recorded" or (kernel in bulk and not excused(kernel, miss, call, allowed)):
                    failures.append(f"{short(kernel)}: {miss} in '{call}'")
    print("(total/worst call; moved: bytes moved per call / the state's read+write bytes)")
    return failures


def launch_time(record, device):
    d = DEVICES[device]
    s = record["scale"]
    memory = 32 * (record["sectors"] + record["uniform_sectors"]) * s / d["bandwidth"]
    compute = (record["flops"] + record["conversions"]) * s / d["fp64"]
    shared = 128 * record["wavefronts"] * s / d["shared"]
    return max(memory, compute, shared) + d["launch"]


def predict(args):
    """Predicted device times of a layered circuit, gate by gate and as one tiled call."""
    n = args.predict_qubits
    print(f"layered circuit, {args.layers} layers, {n} qubits, {args.device} model "
          "(largest of memory, FP64 and shared-memory time per launch, plus launch cost)")
    C.__warp_model__(dry_run=True)  # launches run their sampled blocks only: nothing is computed
    short_of = []
    try:
        for dtype in args.dtypes:
            work, code = C.分配缓存_内核(n, 1, dtype, 0)
            assert code == 0, code
            state, code = C.创建初始量子态_内核(n, 1, dtype, True, True)
            assert code == 0, code
            circuit = layered(n, args.layers)
            records()
            for g, p in circuit:
                C.量子门_内核(g, state, work, p)
            one = sum(launch_time(r, args.device) for r in records())
            C.量子线路_内核(state, work, circuit)
            tiled_records = records()
            tiled = sum(launch_time(r, args.device) for r in tiled_records)
            name = np.dtype(dtype).name
            print(f"  {name:>10}: {len(circuit)} gates, gate by gate {one * 1e3:9.1f} ms, "
                  f"tiled {tiled * 1e3:8.1f} ms in {len(tiled_records)} launches: {one / tiled:5.1f}x "
                  f"(target {TILED_TARGETS[name]}x)")
            if one / tiled < TILED_TARGETS[name]:
                short_of.append(name)
            del state, work
    finally:
        C.__warp_model__(dry_run=False)
    return short_of


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when a bulk kernel misses a threshold (with --device: a tiled circuit its target)")
    parser.add_argument("--kernel", metavar="PATTERN", help="also print each call of the kernels matching PATTERN")
    parser.add_argument("--device", choices=sorted(DEVICES), help="predict device times of a layered circuit")
    parser.add_argument("--predict-qubits", type=int, default=30, help="its qubit count (default 30)")
    parser.add_argument("--layers", type=int, default=10, help="its layers (default 10)")
    parser.add_argument("--dtype", nargs="+", default=["complex64", "complex128"], choices=["complex64", "complex128"])
    args = parser.parse_args()
    args.dtypes = [getattr(np, d) for d in args.dtype]
    if not hasattr(C, "__warp_model__"):
        sys.exit("this C_cuda build has no warp model: build it with -Ccmake.define.C_CUDA_WARP_MODEL=ON")
    if args.device:
        short_of = predict(args)
        if args.check and short_of:
            sys.exit(f"tiled circuits predicted short of their target: {', '.join(short_of)}")
        return
    failures = table(args)
    print(f"thresholds for bulk kernels: sectors >= {SECTOR_MIN:.0%}, banks <= {BANK_MAX}, busy >= {BUSY_MIN:.0%}")
    for line in failures:
        print("MISS", line)
    if args.check and failures:
        sys.exit(f"{len(failures)} kernel figures miss the thresholds (exceptions: docs/gpu-model.md)")


if __name__ == "__main__":
    main()
