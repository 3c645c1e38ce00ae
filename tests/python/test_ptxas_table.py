"""The ptxas resource check (tools/ptxas_table.py) on a small made-up build log and its PTX."""
import importlib.util
import pathlib

import pytest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "ptxas_table.py"
spec = importlib.util.spec_from_file_location("ptxas_table", TOOL)
ptxas_table = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ptxas_table)

# name, registers, stack, spill stores, spill loads, .maxntid (None: no bound), expected failure
KERNELS = [
    ("fine", 64, 0, 0, 0, "1024, 1, 1", None),
    ("small_block", 128, 0, 0, 0, "256", None),
    ("spills", 40, 0, 8, 12, "1024, 1, 1", "spills 8 bytes stored, 12 bytes loaded"),
    ("framed", 30, 16, 0, 0, "1024, 1, 1", "16 bytes stack frame"),
    ("too_wide", 72, 0, 0, 0, "1024, 1, 1", "72 registers x 1024 threads"),
    ("unbounded", 72, 0, 0, 0, None, "72 registers x 1024 threads"),
    # 85 x 768 = 65280 fits, but each warp takes 88 x 32 registers: 24 warps need 67584
    ("rounded_up", 85, 0, 0, 0, "768, 1, 1", "85 registers x 768 threads take 67584"),
]


def mangled(name):
    return f"_ZN2rt11cuda_detail11block_entryIN12_GLOBAL__N_1{len(name)}{name}IN2kd9complex64EEEEEvT_"


def ptxas_report(name, regs, stack, stores, loads, arch="sm_80"):
    return (f"ptxas info    : Compiling entry function '{mangled(name)}' for '{arch}'\n"
            f"ptxas info    : Function properties for {mangled(name)}\n"
            f"    {stack} bytes stack frame, {stores} bytes spill stores, {loads} bytes spill loads\n"
            f"ptxas info    : Used {regs} registers, used 1 barriers, 2048 bytes smem, 400 bytes cmem[0]\n")


def ptx_entry(name, bound):
    directive = f".maxntid {bound}\n" if bound else ""
    return f".visible .entry {mangled(name)}(\n\t.param .align 8 .b8 p[64]\n)\n{directive}{{\n\tret;\n}}\n"


def run(tmp_path, log, ptx, capsys):
    (tmp_path / "build.log").write_text(log)
    (tmp_path / "engine.compute_80.ptx").write_text(".version 9.0\n.target sm_80\n" + ptx)
    code = ptxas_table.main(tmp_path / "build.log", tmp_path)
    out = capsys.readouterr().out
    return code, out, out.split("failures")[-1]


def test_each_fault_fails_and_sound_kernels_pass(tmp_path, capsys):
    log = "[1/2] Building CUDA object a.o\nptxas info    : 0 bytes gmem\n"
    log += "".join(ptxas_report(*k[:5]) for k in KERNELS)
    code, out, failures = run(tmp_path, log, "".join(ptx_entry(k[0], k[5]) for k in KERNELS), capsys)
    assert code == 1
    assert "sm_80: 7 kernels" in out and "small_block<complex64>" in out and "2048" in out
    for name, *_, expected in KERNELS:
        lines = [line for line in failures.splitlines() if f" {name}<complex64>:" in line]
        assert len(lines) == (1 if expected else 0) and all(expected in line for line in lines), (name, lines)


@pytest.mark.parametrize("log, ptx, message", [
    ("ptxas info    : 0 bytes gmem\n", "", "no kernel found"),
    (ptxas_report("fine", 20, 0, 0, 0), "", "no PTX entry found"),
    (ptxas_report("fine", 20, 0, 0, 0), ptx_entry("fine", "1024") + ptx_entry("lost", "1024"),
     "lost<complex64>: in the PTX but not in the ptxas output"),
    (ptxas_report("fine", 20, 0, 0, 0).rsplit("ptxas info    : Used", 1)[0], ptx_entry("fine", "1024"),
     "incomplete ptxas report"),
])
def test_a_broken_parse_fails(tmp_path, capsys, log, ptx, message):
    code, _, failures = run(tmp_path, log, ptx, capsys)
    assert code == 1 and message in failures


def test_a_clean_build_passes(tmp_path, capsys):
    code, out, _ = run(tmp_path, ptxas_report("fine", 64, 0, 0, 0), ptx_entry("fine", "1024, 1, 1"), capsys)
    assert code == 0 and "0 failures" in out
