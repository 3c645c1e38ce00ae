"""Writes docs/errors.md from the engine's code catalogue (src/module/error_catalogue.cpp, read through
C_cuda.__errors__()), so that the page, the module's __explain__ and help() say the same.

    python tools/errors_page.py            # rewrite docs/errors.md
    python tools/errors_page.py --check    # exit 1 when the committed page differs from the catalogue
    python tools/errors_page.py --check PAGE
"""
import argparse
import os
import sys
import textwrap

import C_cuda

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "errors.md")

INTRO = """# Error codes

Generated from the engine's code catalogue (`src/module/error_catalogue.cpp`) by `tools/errors_page.py`; do
not edit. In Python, `C_cuda.__explain__(code, operation)` gives the text of any code and, with the operation
named (a function's name, a gate constant's name or a gate ID), what its detail means there; for example
`C_cuda.__explain__(-65798249, "子空间u_")`. `help(C_cuda.__explain__)` shows this page.

Every engine function answers a signed 32-bit code: the last element of its result tuple, or its whole
result for the functions that answer an int. Nothing raises for a failed check, allocation or kernel; only
argument matching raises `TypeError` (a wrong Python type for an int, bool, str, tuple or `显存数组` input,
or a wrong number of inputs), and its message names the input and the type it needs.
The DLPack methods of `显存数组` are not engine functions and follow the protocol instead: `__dlpack__`
raises `BufferError` for what it cannot share (a row-table view, a work buffer, a state spread over
processes, another device) and `TypeError` for a positional or unknown keyword argument.

- `0`: success.
- Positive: a device-runtime error number, passed through unchanged from the failing allocation, copy,
  launch or synchronisation (table below).
- Negative: an engine code. Its magnitude holds the code proper in bits 0–15 and a detail value above them:
  c = −(detail × 65536 + |code|). `错码(c)` gives the code proper, `误码(c)` the detail (0 when absent),
  `输入错误(c)` is True for −100 … −999. For example −((1004 << 16) | 105) = −65798249 is −105 with detail
  1004.

## Engine codes

S is a state, W a work buffer. "Every S, W function" means every function that takes a state and a work
buffer: `设置位序_内核` takes no W but still answers −1000 for a work buffer.
"""

UNSUITABLE = """### −1000: "this request does not suit the operation"

One code for many different requests that are well-typed but do not fit, found before any input is
converted:
"""

DETAILS = "### Detail values\n"

CIRCUIT = """In `量子线路_内核` the failing item's index is the first element of the result, its code (with the detail
above) the second.
"""

RUNTIME = """## Device-runtime numbers

Positive codes are the runtime's own numbers; no engine code is made of them. The cpu backend answers 1,
2, 9, 12, 17 and 701; the cuda backend passes on whatever the real runtime answers, in the same numbering
(35, 100 and 801 are what a machine without a usable GPU gives, from `分配缓存_内核` on).
"""


def minus(v):
    return f"−{-v}" if v < 0 else str(v)


def table(head, rows):
    return "\n".join([f"| {' | '.join(head)} |", "|" + "---|" * len(head)] + [f"| {' | '.join(r)} |" for r in rows])


def render():
    c = C_cuda.__errors__()
    parts = [
        INTRO,
        table(["code", "name", "meaning", "returned by", "detail"],
              [[minus(e["code"]), e["name"], e["meaning"], e["returned_by"], e["detail"]] for e in c["codes"]]),
        "",
        UNSUITABLE,
        "\n".join(textwrap.fill(u, width=110, initial_indent="- ", subsequent_indent="  ",
                                break_on_hyphens=False) for u in c["unsuitable"]),
        "",
        DETAILS,
        table(["function", "detail", "meaning"], [[d["operation"], d["detail"], d["meaning"]] for d in c["details"]]),
        "",
        CIRCUIT,
        RUNTIME,
        table(["number", "name", "when"], [[str(r["number"]), r["name"], r["when"]] for r in c["runtime"]]),
    ]
    return "\n".join(parts) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    parser.add_argument("page", nargs="?", default=PAGE)
    args = parser.parse_args()
    text = render()
    if args.check:
        with open(args.page, encoding="utf-8") as f:
            if f.read() != text:
                print(f"{args.page} differs from the code catalogue: run python tools/errors_page.py", file=sys.stderr)
                return 1
        return 0
    with open(args.page, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
