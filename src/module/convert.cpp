// Conversions of engine inputs: integer-like and real-like scalars, qubit lists, real lists and flags.
#include "module/convert.hpp"

#include <cmath>

#include "module/numpy_objects.hpp"

namespace {
using nb::dlpack::dtype_code;

// Turns Python objects and host arrays into plain C++ values, reporting failure through codes or
// false. The two list converters try cheap exact cases first (scalars, then built-in sequences)
// and import the object as an array last. Array elements pass through for_each_integer or
// for_each_real, whose callbacks apply the range and finiteness checks and stop the walk at the
// first bad element. A scalar result is marked by count -1, a list result by its length. List
// contents mean something only when the returned code is ok, since a failed conversion can leave
// entries behind.
bool is_numpy_integer_type(PyTypeObject* t) {
    PyObject* p = reinterpret_cast<PyObject*>(t);
    const NumpyObjects& o = numpy_objects;
    return p == o.int8 || p == o.int16 || p == o.int32 || p == o.int64 || p == o.uint8 || p == o.uint16 ||
           p == o.uint32 || p == o.uint64;
}

// Types are compared by identity, without a subclass check, so a Python bool is not real-like
// although bool derives from int.
bool is_real_like(nb::handle obj) {
    PyTypeObject* t = Py_TYPE(obj.ptr());
    PyObject* p = reinterpret_cast<PyObject*>(t);
    const NumpyObjects& o = numpy_objects;
    return t == &PyFloat_Type || t == &PyLong_Type || p == o.float64 || p == o.float32 || p == o.float16 ||
           is_numpy_integer_type(t);
}

bool in_bound(int64_t v, int64_t bound) { return v >= 0 && v < bound; }

// Only sizes the list; the caller still has to fill all n entries.
void set_positions(PositionList& out, int64_t n) {
    out.count = n;
    out.positions.resize(n);
}

// The value is also stored as the one list entry, so code that reads positions handles a scalar
// like a list of length one.
void set_scalar(PositionList& out, int64_t v) {
    out.count = -1;
    out.value = v;
    out.positions.resize(1);
    out.positions[0] = v;
}

// Accepts a zero-dimensional integer, a one-dimensional integer array or, where allowed, a boolean
// mask. May fail with out.count already set, which convert_positions puts back to 0.
ErrorCode convert_position_array(const HostArray& a, int64_t bound, bool allow_mask, PositionList& out) {
    const nb::dlpack::dtype t = a.dtype();
    if (a.ndim() == 0) {
        int64_t v = 0;
        if (!read_array_int_scalar(a, v) || !in_bound(v, bound)) return code::bad_array;
        set_scalar(out, v);
        return code::ok;
    }
    if (a.ndim() > 1) return code::bad_array;
    const int64_t n = int64_t(a.shape(0));
    if (is_integer_dtype(t)) {
        set_positions(out, n);
        const bool read = read_integer_array(a, out.data(), [&](int64_t& v) { return in_bound(v, bound); });
        return read ? code::ok : code::bad_array;
    }
    // A mask must have exactly one entry per position. With bound 4, the mask [1, 0, 0, 1] gives
    // positions 0 and 3 and count 2; an all-false mask gives an empty list and still succeeds.
    if (is_bool_dtype(t) && allow_mask && n == bound) {
        if (a.data() == nullptr && n > 0) return code::bad_array;
        const auto* bytes = static_cast<const uint8_t*>(a.data());
        // DLPack strides count elements; a bool element is one byte, so the stride also serves as
        // a byte step.
        const int64_t stride = a.stride(0);
        int64_t selected = 0;
        // A first pass counts the set entries so that the list is sized once before the second
        // pass fills it.
        for (int64_t i = 0; i < n; ++i) selected += bytes[i * stride] != 0;
        set_positions(out, selected);
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (bytes[i * stride] != 0) out.positions[k++] = i;
        }
        return code::ok;
    }
    return code::bad_array;
}

}  // namespace

ArrayImport import_array(nb::handle obj, HostArray& out) {
    // Host memory is tried first; the second, unrestricted cast only serves to tell an array in
    // other memory from an object that is no array.
    if (nb::try_cast(obj, out, true)) return ArrayImport::host;
    nb::ndarray<nb::ro> anywhere;
    if (nb::try_cast(obj, anywhere, true)) return ArrayImport::elsewhere;
    return ArrayImport::none;
}

bool is_integer_dtype(nb::dlpack::dtype t) {
    return (t.code == uint8_t(dtype_code::Int) || t.code == uint8_t(dtype_code::UInt)) && t.lanes == 1 &&
           (t.bits == 8 || t.bits == 16 || t.bits == 32 || t.bits == 64);
}

bool is_bool_dtype(nb::dlpack::dtype t) { return t.code == uint8_t(dtype_code::Bool) && t.bits == 8 && t.lanes == 1; }

// bits covers both parts together: 64 means two 32-bit floats, 128 two doubles.
bool is_complex_dtype(nb::dlpack::dtype t, int bits) {
    return t.code == uint8_t(dtype_code::Complex) && t.bits == bits && t.lanes == 1;
}

// r must arrive freshly constructed, because the 128-bit path relies on its default single ==
// false.
bool complex_reader(const HostArray& a, ComplexReader& r) {
    const nb::dlpack::dtype t = a.dtype();
    if (is_complex_dtype(t, 64)) {
        r.single = true;
    } else if (!is_complex_dtype(t, 128)) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(a.data());
    // Alignment is that of one part, since ComplexReader::at reads through float or double
    // pointers. An address ending in 0x4 therefore passes for complex64 but not for complex128.
    if (address == 0 || address % (r.single ? 4 : 8) != 0) return false;
    r.base = static_cast<const char*>(a.data());
    // An absent dimension gets stride 0, so at() ignores its index and a zero-dimensional array
    // reads its single element.
    r.stride0 = a.ndim() > 0 ? a.stride(0) : 0;
    r.stride1 = a.ndim() > 1 ? a.stride(1) : 0;
    return true;
}

bool is_integer_like(nb::handle obj) {
    PyTypeObject* t = Py_TYPE(obj.ptr());
    return t == &PyLong_Type || is_numpy_integer_type(t);
}

bool read_integer(nb::handle obj, int64_t& out) {
    out = PyLong_AsLongLong(obj.ptr());
    // -1 is both a valid value and the error marker, so only a pending Python error tells the two
    // apart.
    if (out == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// True with an error pending is possible, for example for the int 10**400, which exceeds a double;
// callers must check PyErr_Occurred before using the value.
bool read_real_scalar(nb::handle obj, double& out) {
    if (!is_real_like(obj)) return false;
    PyTypeObject* t = Py_TYPE(obj.ptr());
    if (t == &PyFloat_Type) {
        out = PyFloat_AS_DOUBLE(obj.ptr());
    } else if (t == &PyLong_Type) {
        out = PyLong_AsDouble(obj.ptr());
    } else {
        out = PyFloat_AsDouble(obj.ptr());
    }
    return true;
}

bool read_array_int_scalar(const HostArray& a, int64_t& out) {
    if (a.data() == nullptr || !is_integer_dtype(a.dtype())) return false;
    // Starts false so that a walk that visits no element counts as unread; the callback stops
    // after the first one.
    bool good = false;
    const bool walked = for_each_integer(a, [&](int64_t v, bool representable) {
        out = v;
        good = representable;
        return false;
    });
    return walked && good;
}

bool read_array_real_scalar(const HostArray& a, double& out) {
    if (a.data() == nullptr) return false;
    bool read = false;
    const bool walked = for_each_real(a, [&](double v) {
        out = v;
        read = true;
        return false;
    });
    return walked && read;
}

double half_to_double(uint16_t bits) {
    const int sign = (bits >> 15) & 1;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    double v;
    if (exponent == 0) {
        // Subnormals have no implicit leading one: bits 0x0001 give 2^-24. A zero mantissa gives
        // zero, and the sign still applies, so 0x8000 becomes -0.0.
        v = std::ldexp(double(mantissa), -24);
    } else if (exponent == 31) {
        v = mantissa != 0 ? std::nan("") : INFINITY;
    } else {
        // Adding 1024 restores the implicit leading bit, and 25 is the bias 15 plus the 10
        // mantissa bits. For 0xC100 the sign is 1, the exponent 16 and the mantissa 256, so 1280 *
        // 2^-9 = 2.5 and the result is -2.5.
        v = std::ldexp(double(mantissa + 1024), exponent - 25);
    }
    return sign ? -v : v;
}

bool read_range(nb::handle r, RangeFields& out) {
    // Leaves the Python error pending on failure; the single PyErr_Clear after the three calls
    // covers a missing attribute as well as an overflow.
    auto field = [&](const char* name, int64_t& value) {
        PyObject* v = PyObject_GetAttrString(r.ptr(), name);
        if (v == nullptr) return false;
        value = PyLong_AsLongLong(v);
        Py_DECREF(v);
        return !(value == -1 && PyErr_Occurred());
    };
    if (!field("start", out.start) || !field("stop", out.stop) || !field("step", out.step)) {
        PyErr_Clear();
        return false;
    }
    // The length can fail even though all fields fit: a range from -2^63 to 2^63 - 1 with step 1
    // has more elements than Py_ssize_t can hold.
    const Py_ssize_t len = PyObject_Size(r.ptr());
    if (len < 0) {
        PyErr_Clear();
        return false;
    }
    out.length = len;
    return true;
}

// Returns ok with count 0 for empty sequences. out.form is set once the kind of input is
// recognised and stays set when the conversion then fails, so it describes the input and not
// success.
ErrorCode convert_positions(nb::handle obj, int64_t bound, bool allow_mask, PositionList& out) {
    out.count = 0;
    out.form = ListForm::none;
    out.positions.resize(0);
    if (is_integer_like(obj)) {
        out.form = ListForm::scalar;
        int64_t v = 0;
        if (!read_integer(obj, v) || !in_bound(v, bound)) return code::bad_value;
        set_scalar(out, v);
        return code::ok;
    }
    PyTypeObject* t = Py_TYPE(obj.ptr());
    if (t == &PyRange_Type) {
        out.form = ListForm::range;
        RangeFields range;
        if (!read_range(obj, range)) return code::bad_value;
        // Must come before last() and span(), which need at least one element; an empty range is
        // accepted wherever it starts.
        if (range.length == 0) return code::ok;
        const __int128 last = range.last();
        // A range is monotonic, so checking its first and last elements covers those between. For
        // range(6, 0, -2) the length is 3, last is 6 + 2 * -2 = 2 and span is 4. The span limit
        // caps the list at 1024 entries before it is allocated, and the 128-bit arithmetic keeps
        // huge steps from overflowing.
        if (range.start < 0 || range.start >= bound || range.span() >= 1024 || last < 0 || last >= bound) {
            return code::bad_value;
        }
        set_positions(out, range.length);
        for (int64_t i = 0; i < range.length; ++i) out.positions[i] = range.start + i * range.step;
        return code::ok;
    }
    // Exact types only: a subclass of list or tuple goes on to the array import, unlike in
    // convert_reals.
    if (t == &PyList_Type || t == &PyTuple_Type) {
        out.form = t == &PyList_Type ? ListForm::list : ListForm::tuple;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj.ptr());
        if (n == 0) return code::ok;
        set_positions(out, n);
        PyObject** items = PySequence_Fast_ITEMS(obj.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::handle item(items[i]);
            int64_t v = 0;
            if (!is_integer_like(item) || !read_integer(item, v) || !in_bound(v, bound)) {
                // set_positions has already stored n, so the count is put back to 0 for a rejected
                // list.
                out.count = 0;
                return code::bad_value;
            }
            out.positions[i] = v;
        }
        return code::ok;
    }
    HostArray a;
    switch (import_array(obj, a)) {
        case ArrayImport::host: {
            out.form = ListForm::host_array;
            const ErrorCode c = convert_position_array(a, bound, allow_mask, out);
            if (c != code::ok) out.count = 0;
            return c;
        }
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
    }
    return code::bad_value;
}

// Keeps a 64-bit set of the positions met. For [3, 5, 3] seen grows to 8, then 40, and the second
// 3 finds its bit set. The range check comes before the shift because shifting by 64 or more is
// undefined.
bool has_duplicate_positions(const PositionList& list) {
    uint64_t seen = 0;
    for (int64_t i = 0; i < list.entries(); ++i) {
        const int64_t p = list.data()[i];
        if (p < 0 || p >= 64) return true;  // cannot occur for qubit positions; treated as unusable
        const uint64_t bit = uint64_t(1) << p;
        if (seen & bit) return true;
        seen |= bit;
    }
    return false;
}

// count stays 0 until every value has been read and found finite, so a failure never leaves a
// non-zero count.
ErrorCode convert_reals(nb::handle obj, RealList& out) {
    out.count = 0;
    out.values.resize(0);
    double v = 0;
    if (read_real_scalar(obj, v)) {
        // Checked before the finiteness test: a failed conversion yields -1.0, which is finite and
        // would pass as a real value.
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return code::bad_value;
        }
        if (!std::isfinite(v)) return code::bad_value;
        out.count = -1;
        out.value = v;
        out.values.resize(1);
        out.values[0] = v;
        return code::ok;
    }
    PyTypeObject* t = Py_TYPE(obj.ptr());
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        (void)t;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj.ptr());
        out.values.resize(n);
        PyObject** items = PySequence_Fast_ITEMS(obj.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            double x = 0;
            const bool read = read_real_scalar(nb::handle(items[i]), x);
            // Tested for each item, so that no Python error stays pending after a return.
            if (PyErr_Occurred()) {
                PyErr_Clear();
                return code::bad_value;
            }
            if (!read || !std::isfinite(x)) return code::bad_value;
            out.values[i] = x;
        }
        out.count = n;
        return code::ok;
    }
    HostArray a;
    switch (import_array(obj, a)) {
        case ArrayImport::host: {
            if (a.ndim() == 0) {
                double x = 0;
                if (!read_array_real_scalar(a, x) || !std::isfinite(x)) return code::bad_array;
                out.count = -1;
                out.value = x;
                out.values.resize(1);
                out.values[0] = x;
                return code::ok;
            }
            if (a.ndim() > 1) return code::bad_array;
            const int64_t n = int64_t(a.shape(0));
            out.values.resize(n);
            int64_t i = 0;
            bool good = true;
            // The callback's false ends the walk early, and good records that a NaN or infinity
            // was the cause.
            const bool walked = for_each_real(a, [&](double x) {
                if (!std::isfinite(x)) {
                    good = false;
                    return false;
                }
                out.values[i++] = x;
                return true;
            });
            if (!walked || !good) {
                out.values.resize(0);
                return code::bad_array;
            }
            out.count = n;
            return code::ok;
        }
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
    }
    return code::bad_value;
}

int32_t amplitude_dtype(nb::dlpack::dtype t) {
    if (is_complex_dtype(t, 64)) return dtype_complex64;
    if (is_complex_dtype(t, 128)) return dtype_complex128;
    return 0;
}

engine::HostAmplitudes host_amplitudes(const HostArray& host) {
    engine::HostAmplitudes a;
    // Borrowed pointer: the host array must outlive the returned description.
    a.data = host.data();
    a.dtype = amplitude_dtype(host.dtype());
    a.ndim = int64_t(host.ndim());
    // Extents and strides are copied for two dimensions at most, while ndim keeps the true number,
    // so a larger array remains recognisable.
    for (size_t d = 0; d < 2 && d < host.ndim(); ++d) {
        a.shape[d] = int64_t(host.shape(d));
        a.stride[d] = int64_t(host.stride(d));
    }
    return a;
}

engine::HostAmplitudes read_host_amplitudes(nb::handle obj, HostArray& held) {
    engine::HostAmplitudes a;
    switch (import_array(obj, held)) {
        case ArrayImport::host: return host_amplitudes(held);
        case ArrayImport::elsewhere: a.read = code::not_host_memory; return a;
        case ArrayImport::none: break;
    }
    a.read = code::bad_value;
    return a;
}

// True and False, Python's or NumPy's, are matched by identity, and otherwise only a
// zero-dimensional boolean array is accepted. The integers 0 and 1 are not flags. out is left
// untouched on failure.
ErrorCode convert_flag(nb::handle obj, bool& out) {
    PyObject* p = obj.ptr();
    if (p == Py_True || p == numpy_objects.true_) {
        out = true;
        return code::ok;
    }
    if (p == Py_False || p == numpy_objects.false_) {
        out = false;
        return code::ok;
    }
    HostArray a;
    switch (import_array(obj, a)) {
        case ArrayImport::host:
            if (a.ndim() == 0 && is_bool_dtype(a.dtype()) && a.data() != nullptr) {
                out = *static_cast<const uint8_t*>(a.data()) != 0;
                return code::ok;
            }
            return code::bad_array;
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
    }
    return code::bad_value;
}
