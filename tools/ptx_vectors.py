"""Counts the loads and stores of amplitude data in the engine's PTX, vector (ld.global.v2.f64, ...)
against scalar (ld.global.f64, ...), and fails unless vector ones outnumber scalar ones: an amplitude
should move as one 8- or 16-byte access, not as two halves.

Usage: python3 tools/ptx_vectors.py PTX_DIR [ARCH]
PTX_DIR holds the PTX nvcc kept for a build (tools/check-ptxas.sh keeps it); ARCH (default compute_80)
picks the files `*.ARCH.ptx`.

Counted: accesses of global, shared and generic memory (a generic address is either, known at run time)
of f32 and f64 values, scalar or vector, and vectors of 32- or 64-bit integers (amplitudes copied as
bits). Integer scalars are indices, tables and counts, not amplitude parts, and are left out.
"""
import collections
import pathlib
import re
import sys

SPACES = ("global", "shared", "generic")
# [@p] op[.space][.qualifiers][.vN].type: ld.global.nc.v2.f64, st.shared.f32, ld.v4.u32, ...
ACCESS = re.compile(r"^\s*(?:@!?%\w+\s+)?(ld|st)(?!\.(?:param|local|const)\b)(?:\.(global|shared))?"
                    r"(?:\.[\w:]+?)*?(?:\.(v[248]))?\.([fubs](?:32|64))\s", re.M)


def count(text):
    """{(op, space, kind, vector width or ''): instructions}; kind is f32, f64 or bits."""
    found = collections.Counter()
    for op, space, width, kind in ACCESS.findall(text):
        if kind[0] == "f" or width:
            found[(op, space or "generic", kind if kind[0] == "f" else "bits", width)] += 1
    return found


def split(c, keep):
    """(scalar, vector) counts of the entries of c that keep(op, space, kind) selects."""
    scalar = sum(v for (o, s, k, w), v in c.items() if keep(o, s, k) and not w)
    vector = sum(v for (o, s, k, w), v in c.items() if keep(o, s, k) and w)
    return scalar, vector


def main(ptx_dir, arch="compute_80"):
    files = sorted(pathlib.Path(ptx_dir).rglob(f"*.{arch}.ptx"))
    if not files:
        print(f"no {arch} PTX in {ptx_dir}")
        return 1
    per_file = {str(f.relative_to(ptx_dir)).removesuffix(f".{arch}.ptx"): count(f.read_text(errors="replace"))
                for f in files}
    total = sum(per_file.values(), collections.Counter())
    columns = [(op, space) for space in SPACES for op in ("ld", "st")]

    def cells(c, kind=None):
        return "  ".join(f"{'%d / %d' % split(c, lambda o, s, k: (o, s) == col and kind in (None, k)):>14}"
                         for col in columns)

    width = max(len(name) for name in per_file)
    print(f"\n{arch}: loads and stores of amplitude data, scalar / vector")
    print(f"{'':<{width}}  " + "  ".join(f"{op + '.' + space:>14}" for op, space in columns))
    for name, c in per_file.items():
        if c:
            print(f"{name:<{width}}  {cells(c)}")
    for kind in ("f32", "f64", "bits"):
        print(f"{'all ' + kind:<{width}}  {cells(total, kind)}")
    print(f"{'all':<{width}}  {cells(total)}")
    scalar, vector = split(total, lambda o, s, k: True)
    if vector > scalar:
        print(f"{scalar} scalar, {vector} vector: vector accesses outnumber scalar ones")
        return 0
    print(f"{scalar} scalar, {vector} vector: FAIL, vector accesses must outnumber scalar ones")
    return 1


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
