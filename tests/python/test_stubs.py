"""The installed typing stubs: present, complete, and accepted by mypy for a typed program using them."""
import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import C_cuda as C
from gate_reference import ALL_GATES, random_case

HERE = pathlib.Path(__file__).parent

pytestmark = pytest.mark.skipif(os.environ.get("C_CUDA_SANITIZED") == "1",
                                reason="the sanitizer build makes no stubs (its module cannot be imported at build time)")


def stub_text():
    origin = pathlib.Path(importlib.util.find_spec("C_cuda").origin)
    stub = origin.parent / "C_cuda.pyi"
    assert stub.is_file(), f"no stub beside {origin}"
    assert (origin.parent / "C_cuda-stubs" / "__init__.pyi").read_text(encoding="utf-8") == stub.read_text(encoding="utf-8")
    return stub.read_text(encoding="utf-8")


def test_stub_names_every_public_name_with_positional_signatures():
    text = stub_text()
    names = [k for k in vars(C) if not k.startswith("__")] + ["__version__", "__backend__"]
    missing = [k for k in names if f"\n{k}: " not in text and f"def {k}(" not in text and f"class {k}:" not in text]
    assert missing == []
    # One overload per parameter-tuple type: together their Literal IDs are every gate's, once each.
    overloads = re.findall(r"@overload\ndef 量子门_内核\(gate: Literal\[([0-9, ]+)\]", text)
    ids = sorted(int(x) for group in overloads for x in group.split(","))
    assert len(overloads) > 1 and ids == sorted([C.i_] + ALL_GATES)
    assert "*输入" not in text  # every engine function has its typed signature


def run_mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(source, encoding="utf-8")
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                           str(script)], capture_output=True, text=True, cwd=tmp_path)


def source_of(item):
    """An item of a parameter tuple as source text of the same type."""
    if isinstance(item, np.ndarray):
        return f"np.zeros({item.shape}, np.{item.dtype})"
    if isinstance(item, np.generic):
        return f"np.{type(item).__name__}({item!r})"
    return repr(item)


def every_gate_program():
    """A call of every gate with a tuple of each form its reference builder gives (both bit orders)."""
    rng = np.random.default_rng(5)
    lines = ["import numpy as np", "import C_cuda as C", "w, _ = C.分配缓存_内核(4, 1, np.complex128, 0)",
             "assert w is not None", f"C.量子门_内核({C.i_}, w, w, (0,))"]
    for gate in ALL_GATES:
        for order in (True, False):
            params, _ = random_case(gate, rng, 4, order)
            items = ", ".join(source_of(p) for p in params) + ("," if len(params) == 1 else "")
            lines.append(f"C.量子门_内核({gate}, w, w, ({items}))")
    return "\n".join(lines) + "\n"


def error_lines(result):
    return {int(line.split(":")[1]) for line in result.stdout.splitlines() if ": error:" in line}


def test_mypy_accepts_a_typed_program_and_every_gate_tuple(tmp_path):
    pytest.importorskip("mypy")
    ok = run_mypy(tmp_path, (HERE / "typed_usage.py").read_text(encoding="utf-8"))
    assert ok.returncode == 0, ok.stdout + ok.stderr
    import typed_usage  # and the program runs: what the stubs accept, the engine does
    assert typed_usage.bell_probabilities(2) == pytest.approx([0.5, 0, 0, 0.5])
    every = run_mypy(tmp_path, every_gate_program())
    assert every.returncode == 0, every.stdout + every.stderr


# Each line of the misuse program that mypy must reject, after a preamble of three lines.
MISUSE = [
    "C.量子门_内核(C.x_, w, w, [0])",                 # a list where the tuple goes
    "C.取态矢_内核(w)",                                # an input missing
    "C.复制量子态_内核(S=w, W=w)",                     # inputs are positional
    "C.量子门_内核(C.cx_, w, w, (0, 1))",             # the control value left out, not None
    "C.量子门_内核(C.rx_, w, w, (0, 0.5, None))",     # an item too many
    "C.量子门_内核(C.rx_, w, w, (0, 'half'))",        # an angle that is a str
    "C.量子门_内核(C.c_x_, w, w, (3, None))",          # a single int is not a qubit list
    "C.量子门_内核(52, w, w, (0, 0.5))",              # the ID without a constant has its tuple too
    "C.重复测量_内核(w, w, 3, None, '样品', False)",   # a mode that is not one of the engine's
]


def test_mypy_rejects_misuse_line_by_line(tmp_path):
    pytest.importorskip("mypy")
    preamble = ["import C_cuda as C", "w, _ = C.分配缓存_内核(3, 1, complex, 0)", "assert w is not None"]
    bad = run_mypy(tmp_path, "\n".join(preamble + MISUSE) + "\n")
    assert bad.returncode == 1 and error_lines(bad) == set(range(4, 4 + len(MISUSE))), bad.stdout


def test_mode_literal_names_exactly_the_modes_the_engine_takes():
    line = next(x for x in stub_text().splitlines() if x.startswith("_Mode: TypeAlias = Literal["))
    modes = [m.strip().strip('"') for m in line.split("[", 1)[1].rstrip("]").split(",")]
    work, _ = C.分配缓存_内核(2, 1, np.complex128, 0)
    state, _ = C.创建初始量子态_内核(2, 1, np.complex128, True, True)
    assert [C.重复测量_内核(state, work, 1, None, m, False)[1] for m in modes] == [0] * 4
    assert C.重复测量_内核(state, work, 1, None, modes[0] + " ", False)[1] != 0
