"""Runs the benchmarks and writes bench/results/report.md (a table per benchmark) and
bench/results/report.png (time per operation against qubit count, each beside its bandwidth limit).

Small sizes by default, so that it finishes in a few minutes; --big for the sizes the benchmarks default to.
Needs matplotlib (pip install .[bench]).

    python bench/report.py                  # 14 to 20 qubits, all threads (gates: one thread too)
    python bench/report.py --big            # 20 to 26 qubits
    python bench/report.py --only gates state --qubits 18 22
"""
import argparse
import importlib.util
import json
import os
import platform
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL, BIG = [14, 16, 18, 20], [20, 22, 24, 26]
# Each benchmark: its flags at the chosen sizes, and whether its rows plot against the qubit count.
BENCHES = {
    "gates": (lambda q: ["bench_gates.py", "--qubits", *q, "--no-per-call",
                         "--gates", "h", "cx", "ccx", "rzz", "任意U_"], True),
    "state": (lambda q: ["bench_state.py", "--qubits", *q], True),
    "layout": (lambda q: ["bench_layout.py", "--qubits", *q], True),
    "unitary": (lambda q: ["bench_unitary.py", "--qubits", *q, "--ks", "1", "2", "3", "4", "6", "--large"], True),
    "measure": (lambda q: ["bench_measure.py", "--qubits", *q, "--repeat", "3"], True),
    "circuits": (lambda q: ["bench_circuits.py", "--qubits", q[0], q[-1], "--layers", "4"], False),
    "sampling": (lambda q: ["bench_sampling.py", "--qubits", q[0], q[-1], "--shots-exponent", "5",
                            "--no-counting"], False),
}


def run(name, qubits, dtypes):
    flags, _ = BENCHES[name]
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [sys.executable, os.path.join(HERE, flags(qubits)[0]), *flags(qubits)[1:], "--dtype", *dtypes,
               "--json", out.name]
        print("$", " ".join(os.path.relpath(c) if c.startswith(HERE) else c for c in cmd[1:]), flush=True)
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL if not VERBOSE else None)
        return json.load(open(out.name))


def label(row):
    op = row["op"].replace("任意U_", "dense U")
    return f"{op} ({row['threads']} thr)" if "threads" in row else op


def markdown(results):
    lines = []
    for name, result in results.items():
        lines += [f"### {name}", "", "| operation | dtype | n | ms | limit ms | × limit |", "|---|---|---:|---:|---:|---:|"]
        for r in result["rows"]:
            limit = r["limit"]
            ratio = f"{r['seconds'] / limit:.2f}" if limit else ""
            lines.append(f"| {label(r)} | {r['dtype']} | {r['n']} | {r['seconds'] * 1e3:.3f} | "
                         f"{'' if limit is None else f'{limit * 1e3:.3f}'} | {ratio} |")
        lines.append("")
    return "\n".join(lines)


def plot(results, path, dtype):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import ticker

    panels = [(n, r) for n, r in results.items() if BENCHES[n][1]]
    fig, axes = plt.subplots(1, len(panels), figsize=(5.2 * len(panels), 4.6), squeeze=False)
    for ax, (name, result) in zip(axes[0], panels):
        series = {}
        # One thread count per panel (the fewest): the gates' floors differ between thread counts.
        fewest = min((r.get("threads", 0) for r in result["rows"]), default=0)
        for r in result["rows"]:
            if r["dtype"] == dtype and r.get("threads", 0) == fewest:
                series.setdefault(label(r), []).append(r)
        for i, (op, rows) in enumerate(series.items()):
            rows.sort(key=lambda r: r["n"])
            colour = f"C{i % 10}"
            ax.plot([r["n"] for r in rows], [r["seconds"] * 1e3 for r in rows], "o-", color=colour, label=op)
            limited = [r for r in rows if r["limit"]]
            ax.plot([r["n"] for r in limited], [r["limit"] * 1e3 for r in limited], "--", color=colour, alpha=0.6)
        ax.set_yscale("log")
        # Plain numbers on both axes: ms as 0.01, 0.1, 1, 10 and every measured qubit count.
        ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        ax.yaxis.set_minor_formatter(ticker.NullFormatter())
        ax.set_xticks(sorted({r["n"] for rows in series.values() for r in rows}))
        ax.set_xlabel("qubits")
        ax.set_ylabel("ms per operation")
        ax.set_title(f"{name} ({dtype}); dashed: bandwidth limit")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    global VERBOSE
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--big", action="store_true", help=f"qubit counts {' '.join(map(str, BIG))}")
    parser.add_argument("--qubits", type=int, nargs="+", metavar="N",
                        help=f"qubit counts (default: {' '.join(map(str, SMALL))})")
    parser.add_argument("--dtype", nargs="+", default=["complex64", "complex128"],
                        choices=["complex64", "complex128"], help="state precisions (the plot shows the last)")
    parser.add_argument("--only", nargs="+", choices=list(BENCHES), default=list(BENCHES))
    parser.add_argument("--out", default=os.path.join(HERE, "results"), help="directory (default: bench/results)")
    parser.add_argument("--verbose", action="store_true", help="show each benchmark's own output")
    args = parser.parse_args()
    if importlib.util.find_spec("matplotlib") is None:  # before any benchmark runs
        sys.exit("bench/report.py draws its plot with matplotlib, which this Python lacks: "
                 "pip install matplotlib (or pip install '.[bench]'), then run it again.")
    VERBOSE = args.verbose
    qubits = [str(q) for q in (args.qubits or (BIG if args.big else SMALL))]
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")

    results = {name: run(name, qubits, args.dtype) for name in args.only}
    os.makedirs(args.out, exist_ok=True)
    threads = {r["threads"] for r in results.values()}
    head = [f"# Benchmark report", "",
            f"`{' '.join(['python bench/report.py', *sys.argv[1:]])}`: {platform.processor() or platform.machine()}, {len(os.sched_getaffinity(0))} usable processors, engine threads "
            f"{', '.join(map(str, sorted(threads)))} (gates: one thread and all). Times are the best of a few runs; "
            "the limit is the bytes each operation must move at the measured copy bandwidth "
            "(see each script's --help); the plot shows the gates on one thread. At small sizes fixed costs dominate.",
            "", "![time per operation](report.png)", ""]
    with open(os.path.join(args.out, "report.md"), "w") as f:
        f.write("\n".join(head) + markdown(results))
    plot(results, os.path.join(args.out, "report.png"), args.dtype[-1])
    print(f"wrote {os.path.relpath(args.out)}/report.md and report.png")


VERBOSE = False
if __name__ == "__main__":
    main()
