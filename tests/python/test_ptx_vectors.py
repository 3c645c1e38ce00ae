"""The vector-access check of the PTX (tools/ptx_vectors.py) on small made-up PTX files."""
import importlib.util
import pathlib

import pytest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "ptx_vectors.py"
spec = importlib.util.spec_from_file_location("ptx_vectors", TOOL)
ptx_vectors = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ptx_vectors)

# An instruction line, and what it counts as: (op, space, kind, vector width), or None when left out.
LINES = [
    ("ld.global.f64 \t%fd1, [%rd36];", ("ld", "global", "f64", "")),
    ("ld.global.v2.f64 \t{%fd1, %fd2}, [%rd36];", ("ld", "global", "f64", "v2")),
    ("ld.global.nc.v2.f32 \t{%f1, %f2}, [%rd3];", ("ld", "global", "f32", "v2")),
    ("@%p4 st.global.v2.f32 \t[%rd9], {%f7, %f8};", ("st", "global", "f32", "v2")),
    ("st.shared.f64 \t[%r5], %fd3;", ("st", "shared", "f64", "")),
    ("ld.v2.f64 \t{%fd7, %fd8}, [%rd40];", ("ld", "generic", "f64", "v2")),
    ("st.f64 \t[%rd2], %fd1;", ("st", "generic", "f64", "")),
    ("ld.global.v4.u32 \t{%r1, %r2, %r3, %r4}, [%rd5];", ("ld", "global", "bits", "v4")),
    ("ld.global.u32 \t%rd24, [%rd23];", None),
    ("ld.param.f64 \t%fd1, [p+8];", None),
    ("ld.param.v2.f64 \t{%fd1, %fd2}, [p+16];", None),
    ("ld.local.f64 \t%fd1, [%rd1];", None),
]


@pytest.mark.parametrize("line, counted", LINES, ids=[line.split()[0] for line, _ in LINES])
def test_what_an_instruction_counts_as(line, counted):
    found = ptx_vectors.count(f"\t{line}\n")
    assert found == ({counted: 1} if counted else {})


@pytest.mark.parametrize("scalar, vector, passes", [(3, 4, True), (4, 4, False), (0, 0, False)])
def test_vectors_must_outnumber_scalars(tmp_path, capsys, scalar, vector, passes):
    body = "\tld.global.f64 \t%fd1, [%rd1];\n" * scalar + "\tst.global.v2.f64 \t[%rd1], {%fd1, %fd2};\n" * vector
    (tmp_path / "gates.compute_80.ptx").write_text(".version 9.0\n.target sm_80\n" + body)
    (tmp_path / "gates.compute_90.ptx").write_text("\tld.global.f64 \t%fd1, [%rd1];\n" * 100)  # another arch
    assert ptx_vectors.main(tmp_path) == (0 if passes else 1)
    assert f"{scalar} scalar, {vector} vector" in capsys.readouterr().out


def test_no_ptx_fails(tmp_path):
    assert ptx_vectors.main(tmp_path) == 1
