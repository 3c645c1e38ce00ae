// Element walkers of host arrays: one member per element type, reading through the array's stride.
#pragma once
#include <cstring>
#include <type_traits>

namespace convert_detail {

// Wraps the raw bits in a type of its own, so that walk_reals can tell a half-precision element
// from a uint16_t integer.
struct Half {
    uint16_t bits;
};

// The stride counts whole elements, so an aligned first element means that the others are aligned
// too. One-byte types pass at any address.
template <class T>
bool aligned_start(const HostArray& a) {
    const auto address = reinterpret_cast<uintptr_t>(a.data());
    return sizeof(T) == 1 || address % sizeof(T) == 0;
}

// The elements of a zero- or one-dimensional host array of T: count, stride (in elements) and base; false
// for a null or misaligned start of a non-empty array.
template <class T>
struct Elements {
    int64_t n = 0;
    int64_t stride = 0;
    const T* base = nullptr;
};

template <class T>
bool elements_of(const HostArray& a, Elements<T>& e) {
    e.n = a.ndim() == 0 ? 1 : int64_t(a.shape(0));
    // An empty array succeeds before its pointer is looked at; base stays null and the walkers'
    // loops never run.
    if (e.n == 0) return true;
    if (a.data() == nullptr || !aligned_start<T>(a)) return false;
    // A zero-dimensional array has no stride to ask for, and its single element sits at index 0.
    e.stride = a.ndim() == 0 ? 0 : a.stride(0);
    e.base = static_cast<const T*>(a.data());
    return true;
}

// Calls f(value, fits) until it returns false. That early stop still returns true: false means
// only that the elements could not be read, so f must record its own reason for stopping.
template <class T, class F>
bool walk_integers(const HostArray& a, F& f) {
    Elements<T> e;
    if (!elements_of(a, e)) return false;
    const int64_t n = e.n, stride = e.stride;
    const T* base = e.base;
    for (int64_t i = 0; i < n; ++i) {
        const T v = base[i * stride];
        if constexpr (std::is_same_v<T, uint64_t>) {
            // A uint64_t above INT64_MAX arrives wrapped with fits false: 2^63 comes as INT64_MIN,
            // and f must not use the value.
            if (!f(int64_t(v), v <= uint64_t(INT64_MAX))) return true;
        } else {
            if (!f(int64_t(v), true)) return true;
        }
    }
    return true;
}

// Same contract as walk_integers, but f gets a double and no fits flag. A 64-bit integer beyond
// 2^53 may be rounded: 2^53 + 1 arrives as 2^53.
template <class T, class F>
bool walk_reals(const HostArray& a, F& f) {
    Elements<T> e;
    if (!elements_of(a, e)) return false;
    const int64_t n = e.n, stride = e.stride;
    const T* base = e.base;
    for (int64_t i = 0; i < n; ++i) {
        double v;
        if constexpr (std::is_same_v<T, Half>) {
            v = half_to_double(base[i * stride].bits);
        } else {
            v = double(base[i * stride]);
        }
        if (!f(v)) return true;
    }
    return true;
}

}  // namespace convert_detail

// False means a dtype that is not an integer or elements that cannot be read; true does not tell
// whether f stopped early.
template <class F>
bool for_each_integer(const HostArray& a, F&& f) {
    using namespace convert_detail;
    const nb::dlpack::dtype t = a.dtype();
    if (!is_integer_dtype(t)) return false;
    const bool is_signed = t.code == uint8_t(nb::dlpack::dtype_code::Int);
    switch (t.bits) {
        case 8: return is_signed ? walk_integers<int8_t>(a, f) : walk_integers<uint8_t>(a, f);
        case 16: return is_signed ? walk_integers<int16_t>(a, f) : walk_integers<uint16_t>(a, f);
        case 32: return is_signed ? walk_integers<int32_t>(a, f) : walk_integers<uint32_t>(a, f);
        // Takes whatever width is_integer_dtype accepts besides 8, 16 and 32, so a new width there
        // needs a case here.
        default: return is_signed ? walk_integers<int64_t>(a, f) : walk_integers<uint64_t>(a, f);
    }
}

template <class F>
bool for_each_real(const HostArray& a, F&& f) {
    using namespace convert_detail;
    const nb::dlpack::dtype t = a.dtype();
    // Vector dtypes are refused here because the float branch below never reaches
    // is_integer_dtype.
    if (t.lanes != 1) return false;
    if (t.code == uint8_t(nb::dlpack::dtype_code::Float)) {
        switch (t.bits) {
            case 16: return walk_reals<Half>(a, f);
            case 32: return walk_reals<float>(a, f);
            case 64: return walk_reals<double>(a, f);
            default: return false;
        }
    }
    if (!is_integer_dtype(t)) return false;
    const bool is_signed = t.code == uint8_t(nb::dlpack::dtype_code::Int);
    switch (t.bits) {
        case 8: return is_signed ? walk_reals<int8_t>(a, f) : walk_reals<uint8_t>(a, f);
        case 16: return is_signed ? walk_reals<int16_t>(a, f) : walk_reals<uint16_t>(a, f);
        case 32: return is_signed ? walk_reals<int32_t>(a, f) : walk_reals<uint32_t>(a, f);
        default: return is_signed ? walk_reals<int64_t>(a, f) : walk_reals<uint64_t>(a, f);
    }
}
