// Readers of the gate parameters that are not qubits or angles; failures answer codes, never raise.
#include "module/gate_params.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "gates/unitarity.hpp"
#include "measure/worker_pool.hpp"
#include "module/device_work.hpp"


namespace {

// Mostly applied to squared magnitudes, where a modulus off by d shifts the square by about 2d; a
// diagonal entry may therefore miss modulus 1 by only about 5e-13.
constexpr double unit_tolerance = 1e-12;

double squared_magnitude(Coeff c) { return c.re * c.re + c.im * c.im; }

// A complex128 host array may lie 8 bytes off the alignment of Coeff (NumPy promises only its parts'):
// such an array is copied, not used in place.
bool aligned_as_coefficients(const char* base) { return reinterpret_cast<uintptr_t>(base) % alignof(Coeff) == 0; }

ErrorCode import_code(ArrayImport kind) {
    return kind == ArrayImport::elsewhere ? code::not_host_memory : code::bad_value;
}

// The UTF-8 bytes of a str. A str without a UTF-8 form (a lone surrogate) raises the interpreter's
// encoding error out of the call, as the gate interface documents, instead of answering a code.
bool utf8_of(nb::handle obj, const char*& text, Py_ssize_t& length) {
    // The bytes belong to the str object, so `text` is valid only while that object lives. The
    // length counts bytes, not characters: a two-byte letter passes a length test for k = 2 and is
    // refused by the caller's character test.
    text = PyUnicode_AsUTF8AndSize(obj.ptr(), &length);
    if (text == nullptr) nb::raise_python_error();
    return true;
}

}  // namespace

ErrorCode read_bit_value(nb::handle obj, int k, uint64_t& out) {
    // The largest value of k bits, 7 for k = 3. With k at most 62 the shift is defined and the
    // limit fits a signed 64-bit integer.
    const uint64_t limit = (uint64_t(1) << k) - 1;
    if (is_integer_like(obj)) {
        int64_t v = 0;
        if (!read_integer(obj, v) || v < 0 || uint64_t(v) > limit) return code::bad_value;
        out = uint64_t(v);
        return code::ok;
    }
    if (PyUnicode_Check(obj.ptr())) {
        const char* text = nullptr;
        Py_ssize_t length = 0;
        if (!utf8_of(obj, text, length) || length != k) return code::bad_value;
        uint64_t v = 0;
        for (Py_ssize_t i = 0; i < length; ++i) {
            if (text[i] != '0' && text[i] != '1') return code::bad_value;
            // The first character ends up most significant: '110' gives 1, then 3, then 6.
            v = (v << 1) | uint64_t(text[i] == '1');
        }
        out = v;
        return code::ok;
    }
    // Whatever is neither integer-like nor a str is tried as an array. An imported array with a
    // wrong shape, type or value answers bad_array, while the same out-of-range value as a plain
    // integer answers bad_value.
    HostArray a;
    const ArrayImport kind = import_array(obj, a);
    if (kind != ArrayImport::host) return import_code(kind);
    int64_t v = 0;
    if (a.ndim() != 0 || !read_array_int_scalar(a, v) || v < 0 || uint64_t(v) > limit) return code::bad_array;
    out = uint64_t(v);
    return code::ok;
}

ErrorCode read_matrix_2x2(nb::handle obj, Matrix2x2& out) {
    HostArray a;
    const ArrayImport kind = import_array(obj, a);
    if (kind != ArrayImport::host) return import_code(kind);
    ComplexReader r;
    if (a.ndim() != 2 || a.shape(0) != 2 || a.shape(1) != 2 || !complex_reader(a, r)) return code::bad_array;
    const Matrix2x2 m{r.at(0, 0), r.at(0, 1), r.at(1, 0), r.at(1, 1)};
    // For two columns, two norms and one overlap are enough, since the other overlap is the
    // conjugate of this one. The diagonal matrix (1, 2) has column norms 1 and 4 and fails on the
    // second.
    const double column0 = squared_magnitude(m.m00) + squared_magnitude(m.m10);
    const double column1 = squared_magnitude(m.m01) + squared_magnitude(m.m11);
    // conj(m01) m00 + conj(m11) m10: the overlap of the two columns.
    const double overlap_re = (m.m01.re * m.m00.re + m.m01.im * m.m00.im) + (m.m11.re * m.m10.re + m.m11.im * m.m10.im);
    // The real and imaginary parts are bounded separately here, while read_unitary bounds their
    // distance: parts of 0.8e-12 each pass here but would fail there at about 1.13e-12.
    const double overlap_im = (m.m01.re * m.m00.im - m.m01.im * m.m00.re) + (m.m11.re * m.m10.im - m.m11.im * m.m10.re);
    // Written as "within" tests so that a NaN anywhere fails them.
    const bool unitary = std::fabs(column0 - 1) <= unit_tolerance && std::fabs(column1 - 1) <= unit_tolerance &&
                         std::fabs(overlap_re) <= unit_tolerance && std::fabs(overlap_im) <= unit_tolerance;
    if (!unitary) return code::bad_array;
    // Written only after all checks, so a refused matrix leaves `out` unchanged.
    out = m;
    return code::ok;
}

ErrorCode read_qubit_list(nb::handle obj, int n, int64_t min_count, PositionList& list) {
    if (ErrorCode e = convert_positions(obj, n, true, list)) return e;
    if (list.count < min_count || list.count > 62) return code::bad_value;
    if (has_duplicate_positions(list)) return code::repeated_entry;
    return code::ok;
}

ErrorCode read_pauli_string(nb::handle obj, int64_t k, SmallList<Pauli>& out) {
    if (!PyUnicode_Check(obj.ptr())) return code::bad_value;
    const char* text = nullptr;
    Py_ssize_t length = 0;
    if (!utf8_of(obj, text, length) || length != k) return code::bad_value;
    // Sized before the letters are checked, so a bad letter leaves a partly filled list behind;
    // the contents count only when the result is ok.
    out.resize(k);
    for (int64_t i = 0; i < k; ++i) {
        switch (text[i]) {
            case 'X': case 'x': out[i] = Pauli::X; break;
            case 'Y': case 'y': out[i] = Pauli::Y; break;
            case 'Z': case 'z': out[i] = Pauli::Z; break;
            case 'I': case 'i': out[i] = Pauli::I; break;
            default: return code::bad_value;
        }
    }
    return code::ok;
}

ErrorCode read_diagonal(nb::handle obj, int64_t k, HostCoefficients& out) {
    const ArrayImport kind = import_array(obj, out.array_);
    if (kind != ArrayImport::host) return import_code(kind);
    const HostArray& a = out.array_;
    const int64_t entries = int64_t(1) << k;
    ComplexReader r;
    if (a.ndim() != 1 || int64_t(a.shape(0)) != entries || !complex_reader(a, r)) return code::bad_array;
    for (int64_t j = 0; j < entries; ++j) {
        if (!(std::fabs(squared_magnitude(r.at(j)) - 1) <= unit_tolerance)) return code::bad_array;
    }
    if (!r.single && (r.stride0 == 1 || entries == 1) && aligned_as_coefficients(r.base)) {
        out.data_ = reinterpret_cast<const Coeff*>(r.base);
        return code::ok;
    }
    out.copy_.resize(size_t(entries));
    for (int64_t j = 0; j < entries; ++j) out.copy_[size_t(j)] = r.at(j);
    out.data_ = out.copy_.data();
    return code::ok;
}

ErrorCode read_unitary(nb::handle obj, int64_t k, HostCoefficients& out) {
    const ArrayImport kind = import_array(obj, out.array_);
    if (kind != ArrayImport::host) return import_code(kind);
    const HostArray& a = out.array_;
    const int64_t dim = int64_t(1) << k;
    ComplexReader r;
    if (a.ndim() != 2 || int64_t(a.shape(0)) != dim || int64_t(a.shape(1)) != dim || !complex_reader(a, r)) {
        return code::bad_array;
    }
    // Checked through the strides before anything is copied, so a crafted view fails without a copy; a
    // large matrix is checked on the worker threads without the interpreter lock.
    const HostMatrixView view{r.base, r.stride0, r.stride1, dim, r.single};
    const auto on_workers = [](int parts, const std::function<void(int)>& part) {
        WorkerPool::instance().run(parts, [&](int p, int) { part(p); });
    };
    std::optional<nb::gil_scoped_release> unlocked;
    if (is_large_state(int(2 * k), 1)) unlocked.emplace();
    if (!columns_orthonormal(view, unit_tolerance, rt::host_threads(), on_workers)) return code::bad_array;
    unlocked.reset();
    if (!r.single && r.stride1 == 1 && r.stride0 == dim && aligned_as_coefficients(r.base)) {
        out.data_ = reinterpret_cast<const Coeff*>(r.base);
        return code::ok;
    }
    out.copy_.resize(size_t(dim * dim));
    for (int64_t i = 0; i < dim; ++i) {
        for (int64_t j = 0; j < dim; ++j) out.copy_[size_t(i * dim + j)] = r.at(i, j);
    }
    out.data_ = out.copy_.data();
    return code::ok;
}
