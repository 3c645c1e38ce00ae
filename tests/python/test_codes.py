"""The tests' names for codes and detail values (codes.py) are the engine's own: every name of
src/core/error_code.hpp with its value, and codes composed with a detail as the module decodes them."""
import os
import re

import pytest

import C_cuda as C
from codes import Code, Detail, error_with_detail

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "src", "core", "error_code.hpp")


def header():
    with open(HEADER, encoding="utf-8") as f:
        return f.read()


def python_expression(cpp):
    """The return expression of a detail function in Python: `c ? a : b` becomes `(a if c else b)`."""
    return re.sub(r"^(\w+) \? (\w+) : (\w+)$", r"(\2 if \1 else \3)", cpp)


def test_every_code_of_the_header_is_mirrored():
    named = dict(re.findall(r"inline constexpr ErrorCode (\w+) = (-?\d+);", header()))
    assert len(named) > 10
    mirrored = {k: v for k, v in vars(Code).items() if not k.startswith("_")}
    assert mirrored == {k: int(v) for k, v in named.items()}


def test_every_detail_function_of_the_header_is_mirrored():
    body = header().split("namespace error_detail {")[1]
    functions = re.findall(r"constexpr int64_t (\w+)\((int64_t|bool) (\w+)\) \{ return (.+?); \}", body)
    assert len(functions) > 5
    assert sorted(f[0] for f in functions) == sorted(k for k in vars(Detail) if not k.startswith("_"))
    for name, kind, argument, expression in functions:
        for value in ((False, True) if kind == "bool" else (1, 2, 3, 7, 62)):
            expected = eval(python_expression(expression), {argument: value})  # noqa: S307  (our own header)
            assert getattr(Detail, name)(value) == expected, (name, value)


@pytest.mark.parametrize("c, detail", [(Code.bad_value, 1), (Code.bad_array, Detail.basis_b(62)),
                                       (Code.equal_basis_states, Detail.equal_bases(True)),
                                       (Code.unsuitable_arrays, 0), (Code.ok, 3)])
def test_composed_codes_decode_to_their_parts(c, detail):
    composed = error_with_detail(c, detail)
    assert (C.错码(composed), C.误码(composed)) == (c, detail if c < 0 else 0)


def of_k(detail):
    """A list gate's detail value as the pages write it: "k", "k − 1", "k + 1", "1000 + k"."""
    c = detail(0)
    return "k" if c == 0 else f"{c} + k" if c >= 1000 else f"k + {c}" if c > 0 else f"k − {-c}"


def test_the_error_page_shows_the_named_detail_values():
    with open(os.path.join(os.path.dirname(HEADER), "..", "..", "docs", "errors.md"), encoding="utf-8") as f:
        rows = {line.split("|")[1].strip(): line for line in f if line.startswith("| ")}
    assert of_k(Detail.control_values) in rows["gates 40, 41 (`c_x_`, `c_z_`)"]
    assert of_k(Detail.pattern) in rows["gate 42 (`c_p_`)"]
    assert f"{of_k(Detail.basis_a)}, {of_k(Detail.basis_b)}" in rows["gates 43–47 (`子空间_*`)"]
    assert of_k(Detail.pauli_string) in rows["gate 48 (`r_p_`)"]
    assert of_k(Detail.coefficients) in rows["gates 49, 50 (`任意对角_`, `任意U_`)"]
    assert f"{Detail.equal_bases(True)} if a was given, else {Detail.equal_bases(False)}" in rows["−105"]
