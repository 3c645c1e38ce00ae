"""Tabulates the kernel resources of a verbose ptxas build and fails on spills, stack frames or blocks
whose registers exceed the register file.

Usage: python3 tools/ptxas_table.py BUILD_LOG PTX_DIR
BUILD_LOG holds the `-Xptxas -v` output of one build, each compile's lines kept together (ninja does);
PTX_DIR holds the PTX nvcc kept for it, whose `.maxntid` is each kernel's largest block.
"""
import math
import pathlib
import re
import shutil
import subprocess
import sys

REGISTER_FILE = 65536   # 32-bit registers per SM (and per block) on 7.5, 8.0 and 9.0
REGISTER_UNIT = 256     # registers are allocated per warp in units of this many
WARP = 32
DEVICE_MAX_BLOCK = 1024  # the block a kernel without a bound may still be launched with

ENTRY = re.compile(r"Compiling entry function '([^']+)' for '(sm_\d+a?)'")
FRAME = re.compile(r"(\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads")
USED = re.compile(r"Used (\d+) registers")
SMEM = re.compile(r"(\d+) bytes smem")
PTX_TARGET = re.compile(r"^\.target\s+(sm_\d+a?)", re.M)
PTX_ENTRY = re.compile(r"\.entry\s+([\w$]+)\s*\(([^{]*)\{")
PTX_BOUND = re.compile(r"\.(?:maxntid|reqntid)\s+([\d,\s]+)")


def read_ptxas(log):
    """{(arch, mangled): {regs, stack, stores, loads, smem}} from the entries ptxas reported."""
    kernels, current = {}, None
    for line in log.splitlines():
        if m := ENTRY.search(line):
            current = {"regs": None, "stack": None, "stores": None, "loads": None, "smem": 0}
            kernels[(m.group(2), m.group(1))] = current
        elif current is None:
            continue
        elif m := FRAME.search(line):
            current["stack"], current["stores"], current["loads"] = map(int, m.groups())
        elif m := USED.search(line):
            current["regs"] = int(m.group(1))
            if s := SMEM.search(line):
                current["smem"] = int(s.group(1))
            current = None   # the register line closes an entry's report
    return kernels


def read_bounds(ptx_dir):
    """{(arch, mangled): largest block or None} for every entry of the kept PTX."""
    bounds = {}
    for path in sorted(pathlib.Path(ptx_dir).rglob("*.ptx")):
        text = path.read_text(errors="replace")
        target = PTX_TARGET.search(text)
        for m in PTX_ENTRY.finditer(text):
            bound = PTX_BOUND.search(m.group(2))
            threads = math.prod(int(n) for n in bound.group(1).replace(",", " ").split()) if bound else None
            bounds[(target.group(1) if target else "?", m.group(1))] = threads
    return bounds


def demangle(names):
    tool = shutil.which("cu++filt") or shutil.which("c++filt")
    if not tool:
        return {n: n for n in names}
    out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True, check=True)
    return dict(zip(names, out.stdout.splitlines()))


def short_name(demangled):
    """`void rt::cuda_detail::block_entry<ns::k<kd::complex64, ns::Rows> >(...)` -> `k<complex64, Rows>`."""
    name = demangled
    if (start := name.find("_entry<")) >= 0:   # the trampoline's template argument: the kernel struct
        opening, depth = start + len("_entry"), 0
        for end in range(opening, len(name)):
            depth += {"<": 1, ">": -1}.get(name[end], 0)
            if depth == 0:
                break
        name = name[opening + 1:end]
    name = name.replace("(anonymous namespace)::", "")
    name = re.sub(r"\b\w+::", "", name)
    return re.sub(r"\s*>", ">", name).strip()


def registers_needed(regs, threads):
    """Registers a block takes from the register file: whole warps, each rounded to the unit."""
    warps = -(-threads // WARP)
    per_warp = -(-regs * WARP // REGISTER_UNIT) * REGISTER_UNIT
    return warps * per_warp


def problems(k, threads):
    if None in k.values():
        return ["incomplete ptxas report"]
    found = []
    if k["stores"] or k["loads"]:
        found.append(f"spills {k['stores']} bytes stored, {k['loads']} bytes loaded")
    if k["stack"]:
        found.append(f"{k['stack']} bytes stack frame")
    if (need := registers_needed(k["regs"], threads)) > REGISTER_FILE:
        found.append(f"{k['regs']} registers x {threads} threads take {need} of {REGISTER_FILE} registers")
    return found


def main(log_path, ptx_dir):
    kernels = read_ptxas(pathlib.Path(log_path).read_text(errors="replace"))
    bounds = read_bounds(ptx_dir)
    names = demangle(sorted({name for _, name in kernels.keys() | bounds.keys()}))
    failures = [] if kernels else ["no kernel found in the ptxas output"]
    failures += [f"{arch} {short_name(names[n])}: in the PTX but not in the ptxas output"
                 for arch, n in sorted(bounds.keys() - kernels.keys())]

    for arch in sorted({arch for arch, _ in kernels}):
        rows = sorted((short_name(names[n]), n, k) for (a, n), k in kernels.items() if a == arch)
        width = max(len(r[0]) for r in rows)
        print(f"\n{arch}: {len(rows)} kernels")
        print(f"{'kernel':<{width}}  {'regs':>4}  {'stack':>5}  {'spill st/ld':>11}  {'smem':>6}  {'bound':>5}")
        for short, mangled, k in rows:
            if (arch, mangled) not in bounds:
                failures.append(f"{arch} {short}: no PTX entry found for its launch bound")
            bound = bounds.get((arch, mangled))
            spills = f"{k['stores']}/{k['loads']}"
            print(f"{short:<{width}}  {k['regs']!s:>4}  {k['stack']!s:>5}  {spills:>11}  {k['smem']:>6}  "
                  f"{bound or '-':>5}")
            failures += [f"{arch} {short}: {p}" for p in problems(k, bound or DEVICE_MAX_BLOCK)]

    print(f"\n{len(failures)} failures" + (":" if failures else ""))
    for f in failures:
        print("  " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
