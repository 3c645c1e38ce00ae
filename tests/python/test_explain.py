"""The code catalogue: __explain__ knows every code, the committed docs/errors.md is the catalogue's
page, and help() of an installed module shows the pages."""
import os
import subprocess
import sys

import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
GENERATOR = os.path.join(ROOT, "tools", "errors_page.py")


def test_every_code_of_the_catalogue_is_explained():
    catalogue = C.__errors__()
    engine = {row["code"] for row in catalogue["codes"]}
    assert engine == {v for k, v in vars(Code).items() if not k.startswith("_") and v < 0}
    for row in catalogue["codes"]:
        text = C.__explain__(row["code"])
        assert text.startswith(f"−{-row['code']} ({row['name']}): "), text
    for row in catalogue["runtime"]:
        assert C.__explain__(row["number"]).startswith(f"{row['number']} ({row['name']}): ")
    assert C.__explain__(0) == "0: success."
    assert "not a code" in C.__explain__(-77)
    assert "runtime" in C.__explain__(4242)


@pytest.mark.parametrize("code, operation, meaning", [
    (error_with_detail(Code.equal_basis_states, Detail.equal_bases(True)), "子空间_u_", "a, the first basis state"),
    (error_with_detail(Code.bad_array, Detail.basis_b(3)), 47, "b, the second basis state (the qubit list has k = 3"),
    (error_with_detail(Code.bad_value, Detail.control_values(4)), "c_x_", "the control value"),
    (error_with_detail(Code.bad_value, Detail.pauli_string(2)), "r_p_", "the Pauli string"),
    (error_with_detail(Code.bad_value, 2), "cx_", "item 2 of the parameter tuple"),
    (error_with_detail(Code.bad_value, 1), "重复测量_内核", "the merge flag"),
    (error_with_detail(Code.bad_value, 2), "初始化方法_内核", "φ"),
    (error_with_detail(Code.bad_value, 2), "取态矢_内核", "no input of this operation carries"),
])
def test_details_are_explained_per_operation(code, operation, meaning):
    text = C.__explain__(code, operation)
    assert f"is {C.错码(code)}".replace("-", "−") in text and meaning in text, text


def test_a_detail_of_the_gate_functions_lists_the_gate_families():
    text = C.__explain__(error_with_detail(Code.bad_value, 3), "量子门_内核")
    assert "depends on the gate" in text and "c_p_" in text and "item 3 of the parameter tuple" in text
    assert "__explain__(code, operation)" in C.__explain__(error_with_detail(Code.bad_value, 3))


def test_explain_rejects_an_operation_of_another_type():
    with pytest.raises(TypeError):
        C.__explain__(-100, 1.5)


def test_the_committed_page_is_the_catalogues_and_an_edited_copy_fails(tmp_path):
    assert subprocess.run([sys.executable, GENERATOR, "--check"]).returncode == 0
    with open(os.path.join(ROOT, "docs", "errors.md"), encoding="utf-8") as f:
        edited = f.read().replace("shots overflow", "shots overflowed")
    copy = tmp_path / "errors.md"
    copy.write_text(edited, encoding="utf-8")
    assert subprocess.run([sys.executable, GENERATOR, "--check", str(copy)], capture_output=True).returncode == 1


def test_help_leads_to_the_pages_inside_the_module():
    with open(os.path.join(ROOT, "docs", "errors.md"), encoding="utf-8") as f:
        assert f.read().strip() in C.__explain__.__doc__
    with open(os.path.join(ROOT, "docs", "gates.md"), encoding="utf-8") as f:
        assert f.read().strip() in C.量子门_内核.__doc__
    engine = [n for n in dir(C) if n.endswith("_内核") and n != "设置采样随机种子_内核"]
    assert len(engine) > 20
    for name in engine:
        doc = getattr(C, name).__doc__
        assert f'__explain__(code, "{name}")' in doc and "help(C_cuda.__explain__)" in doc, name
