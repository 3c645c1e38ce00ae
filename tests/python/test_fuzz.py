"""Seeded random calls of all 26 functions with inputs they accept and inputs they must refuse.

Every call has to come back with its documented result shape and an integer code (or nanobind's
TypeError for an argument of the wrong type, or MemoryError when a result cannot be built); a call
that fails must leave every state unchanged, and a failed sampling call must leave the draw counter
where it was. A crash ends the process, a hang is ended by faulthandler after a generous timeout.

The normal run makes a few seconds' worth of calls with a fixed seed. For a longer run set
C_CUDA_FUZZ_CALLS (calls per function, default 40) and optionally C_CUDA_FUZZ_SEED, e.g.
    C_CUDA_FUZZ_CALLS=3000 C_CUDA_FUZZ_SEED=7 bash tools/test.sh -k fuzz
"""
import faulthandler
import os
import re

import numpy as np
import pytest

import C_cuda as C
from codes import Code

CALLS = int(os.environ.get("C_CUDA_FUZZ_CALLS", "40"))
SEED = int(os.environ.get("C_CUDA_FUZZ_SEED", "20260401"))
DA = C.显存数组

DTYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
          np.float16, np.float32, np.float64, np.complex64, np.complex128, np.longdouble, np.clongdouble]
# No valid-but-huge values (2^31 shots would really be drawn): sizes past 2^32 fail fast by design.
INT_BOUNDS = [2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 63 - 1, 2 ** 64, 2 ** 62, 2 ** 40, 2 ** 32, 2 ** 32 + 1,
              -2 ** 31, 40, 62, 63, 64, 65, 1024]
REALS = [0.0, -0.0, 0.5, -1.25, 3.0, 1e308, 5e-324, float("nan"), float("inf"), -float("inf"),
         np.float16(np.inf), np.float32(0.25), np.float64(np.nan), 10 ** 400, True, 2]
STRINGS = ["", "样本", "计数", "计数int", "双向量", "X", "XYZ", "ZZI", "01", "10", "1" * 70, "a\x00b", "样本 "]


class Pool:
    """States of every kind, precision, bit order and layout, each with a work buffer that fits."""

    def __init__(self, rng):
        self.entries = []  # (array, work, n)
        self.rows = {}     # id(array) -> rows
        self.fitted = {}   # (n, rows, dtype) -> a work buffer made for exactly that
        for n in (1, 2, 3):
            for dtype in (np.complex64, np.complex128):
                for default_order in (True, False):
                    rows = int(rng.integers(1, 4))
                    host = rng.standard_normal((rows, 1 << n)) + 1j * rng.standard_normal((rows, 1 << n))
                    host /= np.linalg.norm(host, axis=1, keepdims=True)
                    work, code = C.分配缓存_内核(n, 4, dtype, 0)
                    assert code == 0
                    one = rows == 1 and default_order
                    state, code = C.导入初始量子态_内核(n, rows, dtype, one, default_order,
                                                    C.分配缓存_内核(n, rows, dtype, 0)[0],
                                                    host[0] if one else host.astype(dtype))
                    assert code == 0
                    self.entries.append((state, work, n))
                    self.rows[id(state)] = rows
                    if rows > 1:
                        for index in (slice(0, 0), [rows - 1, 0], slice(None, None, -1), 1):
                            view, code, count = C.getitem方法_内核(state, index)
                            assert code == 0
                            self.entries.append((view, work, n))
                            self.rows[id(view)] = count
        self.works = [w for _, w, _ in self.entries] + [C.分配缓存_内核(3, 1, np.complex64, 0)[0],
                                                         C.分配缓存_内核(1, 1, np.complex128, 0)[0],
                                                         C.分配缓存_内核(3, 1, np.complex128, 0)[0]]
        self.probe = (C.导入初始量子态_内核(3, 1, np.complex128, True, True, self.works[-1],
                                           np.full(8, 8 ** -0.5, np.complex128))[0], self.works[-1])

        state, work = self.entries[0][:2]
        self.arity = [[k for k in range(8) if C.量子门_内核(g, state, work, (0,) * k) != Code.unsuitable_arrays]
                      for g in range(53)]

    def work(self, n, rows, dtype):
        key = (n, rows, dtype)
        if key not in self.fitted:
            self.fitted[key] = C.分配缓存_内核(n, rows, dtype, 0)[0]
        return self.fitted[key]

    def snapshot(self):
        return [C.取态矢_内核(s, w) for s, w, _ in self.entries]


def same(before, after):
    return all(a[1] == b[1] and (a[0] is None) == (b[0] is None) and
               (a[0] is None or (a[0].dtype == b[0].dtype and np.array_equal(a[0], b[0], equal_nan=True)))
               for a, b in zip(before, after))


def pick(r, seq):
    return seq[r.integers(len(seq))]


def host_array(r, n):
    """Arrays of every dtype and 0 to 3 dimensions, with odd memory layouts."""
    dtype = DTYPES[r.integers(len(DTYPES))]
    ndim = int(r.integers(0, 4))
    shape = tuple(int(pick(r, [0, 1, 2, n, 1 << n])) for _ in range(ndim))
    a = (r.integers(-1, n + 1, size=shape) + (1j if np.issubdtype(dtype, np.complexfloating) else 0)).astype(dtype)
    layout = r.integers(6)
    if layout == 1 and ndim:
        a = np.repeat(a, 2, axis=-1)[..., ::2]                          # non-contiguous
    elif layout == 2:
        a.setflags(write=False)                                          # read-only
    elif layout == 3:
        raw = np.zeros(a.nbytes + a.itemsize, np.uint8)[1:1 + a.nbytes]  # misaligned
        a = raw.view(dtype).reshape(shape) if a.itemsize > 1 or a.nbytes else a
    elif layout == 4 and ndim:
        a = np.broadcast_to(a[..., :1], shape)                           # zero stride
    elif layout == 5 and ndim:
        a = a[..., ::-1]                                                 # negative stride
    return a


def complex_vectors(r, n):
    """Amplitude vectors and matrices: right and wrong lengths, unnormalisable, non-finite."""
    k = int(pick(r, [0, 1, 2, n, n + 1]))
    shape = pick(r, [[2], [k, 2], [1 << k], [int(r.integers(0, 4)), 1 << n], [1 << k, 1 << k], [2, 2], [4, 4]])
    v = r.standard_normal(shape) + 1j * r.standard_normal(shape)
    q, _ = np.linalg.qr(v) if v.ndim == 2 and v.shape[0] == v.shape[1] and v.size else (v, None)
    v = q.astype(pick(r, [np.complex64, np.complex128]))
    special = r.integers(5)
    if special == 1:
        v[...] = 0
    elif special == 2 and v.size:
        v.flat[0] = np.nan
    elif special == 3 and v.ndim:
        v = v[..., ::-1]
    return v


def mask(r, n):
    return r.integers(0, 2, size=int(pick(r, [0, n - 1, n, n + 1, 1 << n]))).astype(bool)


def int_list(r, n):
    length = int(pick(r, [0, 1, 2, n, n + 1, 64, 65, 1025]))
    values = r.integers(-1, n + 1, size=length) if r.random() < 0.3 else r.permutation(max(n, length))[:length]
    out = [int(v) for v in values]
    if out and r.random() < 0.2:
        out[int(r.integers(len(out)))] = pick(r, [True, 1.0, None, 2 ** 64, np.int8(1), "0"])
    return out if r.random() < 0.7 else tuple(out)


def state_list(r, n, pool):
    """Mostly stackable states (same size and bit order), sometimes not."""
    like = [e[0] for e in pool.entries if e[2] == n]
    items = [pick(r, like) if r.random() < 0.9 else pick(r, pool.entries)[0] for _ in range(int(r.integers(0, 4)))]
    if items and r.random() < 0.8:
        items = [a for a in items if a.默认位序 == items[0].默认位序 and pool.rows[id(a)] > 0] or items
    if items and r.random() < 0.1:
        items[-1] = pick(r, [None, 3, pool.works[0]])
    return items if r.random() < 0.8 else tuple(items)


# One table of value kinds; every input slot draws from a few of them, and now and then from all.
KINDS = {
    "n": lambda r, n, p: n,
    "small": lambda r, n, p: int(r.integers(-2, n + 3)),
    "bound": lambda r, n, p: INT_BOUNDS[r.integers(len(INT_BOUNDS))],
    "npint": lambda r, n, p: DTYPES[r.integers(1, 9)](r.integers(0, n + 1)),
    "bool": lambda r, n, p: bool(r.integers(2)),
    "npbool": lambda r, n, p: pick(r, [np.True_, np.False_, np.array(True), np.array(False)]),
    "real": lambda r, n, p: REALS[r.integers(len(REALS))],
    "reals": lambda r, n, p: [REALS[i] if r.random() < 0.2 else float(r.random()) for i in
                              r.integers(len(REALS), size=int(pick(r, [0, 1, n, n + 1])))],
    "none": lambda r, n, p: None,
    "str": lambda r, n, p: STRINGS[r.integers(len(STRINGS))],
    "mode": lambda r, n, p: STRINGS[r.integers(1, 5)],
    "ints": lambda r, n, p: int_list(r, n),
    "range": lambda r, n, p: pick(r, [range(0), range(n), range(n - 1, -1, -1), range(-1, 2), range(0, n, 2),
                                       range(0, 2 ** 62, 2 ** 60), range(2 ** 63 - 2, 2 ** 63 - 1), range(2000),
                                       range(0, 1, 2 ** 62), range(-1, -2, -2 ** 62)]),
    "slice": lambda r, n, p: pick(r, [slice(None), slice(0, 0), slice(None, None, -1), slice(0, 2 ** 63),
                                       slice(-2 ** 70, 2 ** 70, 3), slice(1, None, 2), slice(None, None, 0),
                                       slice(None, None, 2 ** 62), slice(2 ** 62, None, -2 ** 62)]),
    "array": lambda r, n, p: host_array(r, n),
    "mask": lambda r, n, p: mask(r, n),
    "vectors": lambda r, n, p: complex_vectors(r, n),
    "precision": lambda r, n, p: pick(r, [np.complex64, np.complex128, np.complex128, np.float64,
                                           np.dtype(np.complex64), complex, "complex64"]),
    "device": lambda r, n, p: (p.entries[r.integers(len(p.entries))][0] if r.random() < 0.7
                               else p.works[r.integers(len(p.works))]),
    "states": state_list,
    "other": lambda r, n, p: pick(r, [object(), {0: 1}, {1, 2}, b"01", 1j, Ellipsis, [[0, 1]], [[]]]),
}
SLOTS = {
    "i64": ["small", "small", "bound", "npint", "bool"],
    "nq": ["n", "n", "small", "small", "bound"],
    "bool": ["bool"],
    "prec": ["precision"],
    "nd": ["vectors", "array", "array", "mask"],
    "obj": list(KINDS),
    "index": ["small", "ints", "range", "slice", "mask", "array", "bound", "npint", "other"],
    "states": ["states"],
    "qubits": ["small", "ints", "range", "mask", "array", "none", "npint", "bound", "other"],
    "flag": ["bool", "npbool", "none", "small", "array"],
    "real": ["real", "reals", "array", "none", "none", "none", "npint"],
    "amps": ["vectors", "vectors", "none", "none", "array", "reals"],
    "mode": ["mode", "mode", "mode", "str"],
    "gate": ["gate"],
    "param": ["small", "small", "ints", "range", "mask", "real", "reals", "vectors", "str", "npint", "array", "none"],
}
RESULT_FORMS = {"code": int, "S": DA, "nd": np.ndarray}

# name, input slots, result: "code", "int", "bool", None, or a tuple of forms with one "code"
FUNCTIONS = [
    ("错码", ["i64"], "int"),
    ("误码", ["i64"], "int"),
    ("输入错误", ["i64"], "bool"),
    ("设置采样随机种子_内核", ["i64"], None),
    ("设置位序_内核", ["S", "bool"], "code"),
    ("分配缓存_内核", ["nq", "nq", "prec", "i64"], ("S", "code")),
    ("创建初始量子态_内核", ["nq", "nq", "prec", "bool", "bool"], ("S", "code")),
    ("数组参数", ["obj"], ("any", "any", "any", "code")),
    ("导入初始量子态_内核", ["nq", "nq", "prec", "bool", "bool", "W", "nd"], ("S", "code")),
    ("含检查的态矢归一化_内核", ["S", "W"], ("any", "code")),
    ("复制量子态_内核", ["S", "W"], ("S", "code")),
    ("getitem方法_内核", ["S", "index"], ("S", "code", int)),
    ("拼接各量子态_内核", ["W", "states", "prec"], ("S", "code")),
    ("添加量子比特_内核", ["S", "W", "nq", "qubits", "flag"], ("S", "code", "any")),
    ("取态矢_内核", ["S", "W"], ("nd", "code")),
    ("重复测量_内核", ["S", "W", "i64", "qubits", "mode", "flag"], ("any", "code")),
    ("塌缩测量_内核", ["S", "W", "qubits", "mode", "flag"], ("any", "code")),
    ("取测量概率_内核", ["S", "W", "qubits"], ("nd", "code")),
    ("取密度矩阵元_内核", ["S", "W", "qubits", "qubits"], ("nd", "code")),
    ("归一化检查_内核", ["S", "W", "real"], ("any", "code")),
    ("归一化方法_内核", ["S", "W"], "code"),
    ("初始化方法_内核", ["S", "W", "qubits", "real", "real", "amps"], "code"),
    ("初始化_方法_内核", ["S", "W", "qubits", "amps"], "code"),
    ("颠倒方法_内核", ["S", "W"], "code"),
    ("重排方法_内核", ["S", "W", "qubits"], "code"),
    ("量子门_内核", ["gate", "S", "W", "params"], "code"),
    ("量子线路_内核", ["S", "W", "circuit"], ("k", "code")),
]
MUTATING = {"设置位序_内核", "含检查的态矢归一化_内核", "塌缩测量_内核", "归一化方法_内核", "初始化方法_内核",
            "初始化_方法_内核", "颠倒方法_内核", "重排方法_内核", "量子门_内核", "量子线路_内核"}
SAMPLING = {"重复测量_内核", "塌缩测量_内核", "初始化方法_内核", "初始化_方法_内核"}


def draw_inputs(r, slots, pool):
    state, work, n = pool.entries[r.integers(len(pool.entries))]
    if r.random() < 0.25:
        work = pool.works[r.integers(len(pool.works))]

    def value(slot):
        if slot == "S":
            return state if r.random() < 0.95 else KINDS["device"](r, n, pool)
        if slot == "W":
            return work if r.random() < 0.95 else KINDS["device"](r, n, pool)
        if slot == "gate":
            return int(r.integers(-1, 52)) if r.random() < 0.95 else INT_BOUNDS[r.integers(len(INT_BOUNDS))]
        if slot == "params":
            length = pick(r, pool.arity[gate] or [0]) if 0 <= gate < 53 and r.random() < 0.9 else r.integers(8)
            return tuple(value("param") for _ in range(int(length)))
        if slot == "circuit":
            return circuit(r)
        names = SLOTS[slot] if r.random() < 0.92 else list(KINDS)
        return KINDS[names[r.integers(len(names))]](r, n, pool)

    def circuit(r):
        """Lists and tuples of (gate, parameter tuple) items, some of them malformed."""
        nonlocal gate
        items = []
        for _ in range(int(r.integers(0, 5))):
            gate = value("gate")
            item = (gate, value("params"))
            if r.random() < 0.1:
                item = pick(r, [item[:1], item + (0,), list(item), (float(gate), item[1]), (gate, list(item[1]))])
            items.append(item)
        if r.random() < 0.1:
            return KINDS[pick(r, list(KINDS))](r, n, pool)
        return items if r.random() < 0.7 else tuple(items)

    gate = None
    inputs = []
    for s in slots:
        inputs.append(value(s))
        if s == "gate":
            gate = inputs[-1]
    return inputs


def fit_work(r, name, inputs, pool):
    """Import and stacking want a work buffer made for exactly their rows: give one most of the time."""
    if r.random() < 0.2:
        return
    if name == "导入初始量子态_内核" and all(type(v) is int and 0 < v < 5 for v in inputs[:2]) \
            and (inputs[2] is np.complex64 or inputs[2] is np.complex128):
        inputs[5] = pool.work(*inputs[:3])
        if r.random() < 0.5:
            n, rows = inputs[:2]
            host = complex_vectors(r, n)
            inputs[6] = np.resize(host, (rows, 1 << n) if rows > 1 or r.random() < 0.5 else 1 << n)
    if name == "拼接各量子态_内核" and type(inputs[1]) is list and inputs[1] \
            and all(id(a) in pool.rows for a in inputs[1]) and (inputs[2] is np.complex64 or inputs[2] is np.complex128):
        n = next(e[2] for e in pool.entries if e[0] is inputs[1][0])
        inputs[0] = pool.work(n, sum(pool.rows[id(a)] for a in inputs[1]), inputs[2])


def check_result(name, form, result):
    if form is None:
        assert result is None
        return 0
    if form in ("int", "code"):
        assert type(result) is int
        return result
    if form == "bool":
        assert type(result) is bool
        return 0
    assert type(result) is tuple and len(result) == len(form), result
    code = result[form.index("code")]
    assert type(code) is int
    for f, item in zip(form, result):
        if f in ("S", "nd") and (code == 0 or name != "含检查的态矢归一化_内核"):
            assert isinstance(item, RESULT_FORMS[f]) if code == 0 else item is None, (name, result)
        elif isinstance(f, type):
            assert type(item) is f
    return code


def probe(pool):
    """A few samples that depend on the draw counter (from a state outside the pool)."""
    state, work = pool.probe
    out, code = C.重复测量_内核(state, work, 8, None, "样本", False)
    assert code == 0
    return out.tolist()


@pytest.mark.parametrize("name, slots, form", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_fuzz(name, slots, form):
    r = np.random.default_rng([SEED, FUNCTIONS.index((name, slots, form))])
    pool = Pool(r)
    fn = getattr(C, name)
    C.设置采样随机种子_内核(99)
    fresh_probe = probe(pool)
    faulthandler.dump_traceback_later(120 + CALLS, exit=True)
    try:
        for i in range(CALLS):
            inputs = draw_inputs(r, slots, pool)
            fit_work(r, name, inputs, pool)
            before = pool.snapshot()
            C.设置采样随机种子_内核(99)
            try:
                result = fn(*inputs)
            except TypeError as e:
                # argument matching: nanobind's own message, or the engine functions' naming the input
                assert re.search(r"incompatible function arguments|\(\): input \d+ must be",
                                 str(e)), (i, inputs, e)
                code = None
            except MemoryError:
                code = None
            else:
                code = check_result(name, form, result)
            failed = code is None or code != 0
            if name not in MUTATING or failed and code != Code.not_normalisable:
                assert same(before, pool.snapshot()), (i, inputs, code)
            if name in SAMPLING and failed:
                assert probe(pool) == fresh_probe, (i, inputs, code)
    finally:
        faulthandler.cancel_dump_traceback_later()
    # The engine still works afterwards.
    state, code = C.创建初始量子态_内核(2, 1, np.complex128, True, True)
    work = C.分配缓存_内核(2, 1, np.complex128, 0)[0]
    assert code == 0 and C.量子门_内核(C.x_, state, work, (0,)) == 0
    assert C.取态矢_内核(state, work)[0].tolist() == [0, 0, 1, 0]
