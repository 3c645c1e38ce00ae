// Conversion of Python and NumPy inputs into positions, reals and flags; never raises, answers codes.
#pragma once
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>

#include "core/error_code.hpp"
#include "core/value_lists.hpp"
#include "engine/state.hpp"
#include "platform/complex.hpp"

namespace nb = nanobind;

using HostArray = nb::ndarray<nb::ro, nb::device::cpu>;

enum class ArrayImport { host, elsewhere, none };

// Imports obj as a host array (read-only allowed); tells whether it is an array in other memory instead.
ArrayImport import_array(nb::handle obj, HostArray& out);

bool is_integer_like(nb::handle obj);
// Reads an integer-like object as int64; false (error cleared) when it does not fit.
bool read_integer(nb::handle obj, int64_t& out);
// False when obj is not real-like; a Python error from the conversion is left pending.
bool read_real_scalar(nb::handle obj, double& out);
bool read_array_int_scalar(const HostArray& a, int64_t& out);
bool read_array_real_scalar(const HostArray& a, double& out);
double half_to_double(uint16_t bits);

// The fields of a Python range object as 64-bit values, and where its elements reach (length >= 1).
struct RangeFields {
    int64_t start = 0, stop = 0, step = 0, length = 0;
    __int128 span() const { return __int128(length - 1) * (step < 0 ? -__int128(step) : __int128(step)); }
    __int128 last() const { return __int128(start) + __int128(length - 1) * step; }
};
// Reads a range object; false (error cleared) when a field or the length does not fit.
bool read_range(nb::handle r, RangeFields& out);

ErrorCode convert_positions(nb::handle obj, int64_t bound, bool allow_mask, PositionList& out);
bool has_duplicate_positions(const PositionList& list);
ErrorCode convert_reals(nb::handle obj, RealList& out);
ErrorCode convert_flag(nb::handle obj, bool& out);

// Element type tests on DLPack types.
bool is_integer_dtype(nb::dlpack::dtype t);
bool is_bool_dtype(nb::dlpack::dtype t);
bool is_complex_dtype(nb::dlpack::dtype t, int bits);

// The amplitude DtypeCode of a DLPack type: dtype_complex64, dtype_complex128, or 0 for any other.
int32_t amplitude_dtype(nb::dlpack::dtype t);
// A host array of amplitudes as the engine checks it: its element kind, dimensions, extents and strides.
engine::HostAmplitudes host_amplitudes(const HostArray& host);
// The same of any object, imported into `held` (which keeps it alive); for one that is no host array,
// `read` says why (code::not_host_memory for an array in other memory, code::bad_value otherwise).
engine::HostAmplitudes read_host_amplitudes(nb::handle obj, HostArray& held);

// Reads complex element (i, j) of a complex64 or complex128 host array through its strides, widened.
struct ComplexReader {
    const char* base = nullptr;
    int64_t stride0 = 0, stride1 = 0;  // in elements
    bool single = false;

    kd::Coeff at(int64_t i, int64_t j = 0) const {
        const int64_t offset = i * stride0 + j * stride1;
        if (single) {
            const float* p = reinterpret_cast<const float*>(base) + 2 * offset;
            return {double(p[0]), double(p[1])};
        }
        const double* p = reinterpret_cast<const double*>(base) + 2 * offset;
        return {p[0], p[1]};
    }
};

// Sets up a reader for a complex64 or complex128 array with a non-null address aligned to its parts;
// false for any other array.
bool complex_reader(const HostArray& a, ComplexReader& r);

// Walks a one-dimensional integer host array: f(value, representable) for each element, stopping when
// f returns false. Fails (false) on a misaligned or null address or a non-integer element type.
// `representable` is false for unsigned 64-bit values of 2^63 or more.
template <class F>
bool for_each_integer(const HostArray& a, F&& f);

// Reads a one-dimensional integer host array into out[0, n): every value must be representable and pass
// accept(value), which may rewrite it in place; false at the first that does not, or where
// for_each_integer fails.
template <class Accept>
bool read_integer_array(const HostArray& a, int64_t* out, Accept&& accept) {
    int64_t i = 0;
    bool good = true;
    const bool walked = for_each_integer(a, [&](int64_t v, bool representable) {
        if (!representable || !accept(v)) {
            good = false;
            return false;
        }
        out[i++] = v;
        return true;
    });
    return walked && good;
}

// Walks a one-dimensional real (integer or floating) host array: f(value) as double, stopping at false.
template <class F>
bool for_each_real(const HostArray& a, F&& f);

#include "module/convert_walk.hpp"
