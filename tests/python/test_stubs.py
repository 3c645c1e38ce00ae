"""The installed typing stubs: present, complete, and accepted by mypy for a typed program using them."""
import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

import C_cuda as C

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
    assert "def 量子门_内核(gate: int, S: 显存数组, W: 显存数组, parameters: tuple[Any, ...], /) -> int:" in text
    assert "*输入" not in text  # every engine function has its typed signature


def run_mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(source, encoding="utf-8")
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                           str(script)], capture_output=True, text=True, cwd=tmp_path)


def test_mypy_accepts_a_typed_program_and_rejects_misuse(tmp_path):
    pytest.importorskip("mypy")
    ok = run_mypy(tmp_path, (HERE / "typed_usage.py").read_text(encoding="utf-8"))
    assert ok.returncode == 0, ok.stdout + ok.stderr
    bad = run_mypy(tmp_path, "import C_cuda as C\n"
                             "w, _ = C.分配缓存_内核(3, 1, complex, 0)\n"
                             "assert w is not None\n"
                             "C.量子门_内核(C.x_, w, w, [0])\n"          # a list where the tuple goes
                             "C.取态矢_内核(w)\n"                         # an input missing
                             "C.复制量子态_内核(S=w, W=w)\n")             # inputs are positional
    error_lines = {line.split(":")[1] for line in bad.stdout.splitlines() if ": error:" in line}
    assert bad.returncode == 1 and error_lines == {"4", "5", "6"}, bad.stdout
