"""The module surface: registration, signatures, argument matching, decoders and constants."""
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import C_cuda as C

REGISTRATION_ORDER = [
    "错码", "误码", "输入错误", "设置采样随机种子_内核", "设置位序_内核", "分配缓存_内核",
    "创建初始量子态_内核", "数组参数", "导入初始量子态_内核",
    "含检查的态矢归一化_内核", "复制量子态_内核", "getitem方法_内核", "拼接各量子态_内核", "添加量子比特_内核",
    "取态矢_内核", "重复测量_内核", "塌缩测量_内核", "取测量概率_内核", "取密度矩阵元_内核", "归一化检查_内核",
    "取泡利期望_内核",
    "归一化方法_内核", "初始化方法_内核", "初始化_方法_内核", "颠倒方法_内核", "重排方法_内核", "量子门_内核",
    "量子线路_内核", "分布量子态_内核", "收集分布量子态_内核",
]


def registered_functions():
    return [k for k, v in vars(C).items() if callable(v) and not isinstance(v, type) and not k.startswith("__")]


def test_functions_are_registered_in_order():
    assert registered_functions() == REGISTRATION_ORDER


def test_gate_constants_in_registration_order():
    ints = [(k, v) for k, v in vars(C).items() if isinstance(v, int) and not isinstance(v, bool)]
    assert len(ints) == 51
    assert [v for _, v in ints] == list(range(28)) + [29, 30, 28] + list(range(31, 51))
    assert (C.x_, C.rzz_, C.rxx_, C.ryy_, C.任意U_, C.子空间_U_) == (1, 28, 29, 30, 50, 47)


def test_engine_functions_advertise_star_inputs():
    for name in registered_functions():
        doc = getattr(C, name).__doc__.splitlines()[0]
        if name.endswith("_内核") and name != "设置采样随机种子_内核":
            assert doc.startswith(f"{name}(*输入)"), doc
    assert "错误码" in C.错码.__doc__ and "种子" in C.设置采样随机种子_内核.__doc__ and "数组" in C.数组参数.__doc__


def test_array_class_has_no_constructor_and_read_only_properties():
    with pytest.raises(TypeError):
        C.显存数组()
    work, _ = C.分配缓存_内核(3, 2, np.complex128, 0)
    assert (work.一维态矢, work.默认位序, work.是规则的, work.显存字节) == (False, True, True, 8 * 16 + 4 * 2)
    with pytest.raises(AttributeError):
        work.默认位序 = False


@pytest.mark.parametrize("call, message", [
    (lambda: C.创建初始量子态_内核(3, 1, np.complex64, 1, True), r"input 4 must be bool, not int"),
    (lambda: C.创建初始量子态_内核(3, 1.0, np.complex64, True, True), r"input 2 must be int, not float"),
    (lambda: C.设置位序_内核(None, True), r"input 1 must be 显存数组, not NoneType"),
    (lambda: C.取态矢_内核(C, C), r"input 1 must be 显存数组, not module"),
    (lambda: C.量子门_内核(C.x_, None, None, (0,)), r"input 2 must be 显存数组"),
])
def test_engine_functions_name_the_input_of_the_wrong_type(call, message):
    with pytest.raises(TypeError, match=message) as raised:
        call()
    assert "help(C_cuda." in str(raised.value)


@pytest.mark.parametrize("call", [
    lambda: C.创建初始量子态_内核(3, 1, np.complex64, True),             # too few inputs
    lambda: C.设置采样随机种子_内核(-1),
    lambda: C.设置采样随机种子_内核(2 ** 32),
    lambda: C.错码(2 ** 63),
])
def test_argument_matching_raises_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_int_inputs_accept_int_subclasses_and_numpy_integers():
    state, code = C.创建初始量子态_内核(np.int64(2), True, np.complex64, True, True)
    assert code == 0 and state.一维态矢
    C.设置采样随机种子_内核(4294967295)
    assert C.错码(错误码=-100) == -100


@pytest.mark.parametrize("c, proper, detail, input_error", [
    (-(65536 + 100), -100, 1, True),
    (2, 2, 0, False),
    (0, 0, 0, False),
    (-99, -99, 0, False),
    (-999, -999, 0, True),
    (-1000, -1000, 0, False),
    (-2147483648, 0, 32768, False),
    (4294967196, -100, 0, True),     # only the low 32 bits are decoded
    (2 ** 32 - 100, -100, 0, True),
    (-((1004 << 16) | 105), -105, 1004, True),
])
def test_decoders(c, proper, detail, input_error):
    assert C.错码(c) == proper
    assert C.误码(c) == detail
    assert C.输入错误(c) is input_error


def test_version_and_backend():
    pyproject = (pathlib.Path(__file__).parents[2] / "pyproject.toml").read_text(encoding="utf-8")
    assert C.__version__ == re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1)
    assert C.__backend__ in ("cpu", "cuda")


def test_repr_shows_kind_precision_qubits_rows_bit_order_and_bytes():
    work, _ = C.分配缓存_内核(3, 2, np.complex128, 0)
    batch, _ = C.创建初始量子态_内核(3, 3, np.complex64, False, False)
    vector, _ = C.创建初始量子态_内核(1, 1, np.complex128, True, True)
    view, _, _ = C.getitem方法_内核(batch, [0, 2, 1])
    empty, _, _ = C.getitem方法_内核(batch, [])
    assert [repr(a) for a in (batch, vector, view, empty, work)] == [
        "<显存数组 batch (kind 2), complex64, 3 qubits, 3 rows, qubit 0 least significant, 192 bytes>",
        "<显存数组 vector (kind 1), complex128, 1 qubit, 1 row, qubit 0 most significant, 32 bytes>",
        f"<显存数组 batch (kind 2), complex64, 3 qubits, 3 rows, qubit 0 least significant, row table, "
        f"{view.显存字节} bytes>",
        "<显存数组 batch (kind 2), complex64, 3 qubits, 0 rows, qubit 0 least significant, 0 bytes>",
        f"<显存数组 work buffer (kind 3), 16 words for up to 2 rows, {work.显存字节} bytes>",
    ]


def test_distributed_functions_without_a_communicator():
    """A plain state has no spread; objects that are not communicators answer -100 (or -1000 without MPI)."""
    state, _ = C.创建初始量子态_内核(3, 1, np.complex128, True, True)
    work, _ = C.分配缓存_内核(3, 1, np.complex128, 0)
    assert state.__distribution__ is None
    assert C.收集分布量子态_内核(state, work, 0, None, None) == (None, -1000)
    assert C.分布量子态_内核(3, np.complex128, True, "comm", None, None)[1] in (-100, -1000)


def test_exit_while_a_daemon_thread_holds_a_state_is_quiet():
    script = ("import threading, time, numpy as np, C_cuda as C\n"
              "S, _ = C.创建初始量子态_内核(3, 1, np.complex128, True, True)\n"
              "threading.Thread(target=lambda s=S: time.sleep(60), daemon=True).start()\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and "leaked" not in done.stderr, done.stderr
