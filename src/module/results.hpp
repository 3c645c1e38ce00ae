// Building Python results: new arrays handed to Python, result tuples, writable NumPy buffers.
#pragma once
#include <nanobind/nanobind.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "device/device_array.hpp"
#include "core/error_code.hpp"

namespace nb = nanobind;

// Hands a new DeviceArray to Python, which owns it from then on.
inline nb::object give_to_python(std::unique_ptr<DeviceArray> array) {
    return nb::cast(array.release(), nb::rv_policy::take_ownership);
}

// (array, 0) on success, (None, code) otherwise; a failed array is destroyed here.
inline nb::tuple array_result(std::unique_ptr<DeviceArray> array, ErrorCode c) {
    if (c != code::ok) return nb::make_tuple(nb::none(), c);
    return nb::make_tuple(give_to_python(std::move(array)), c);
}

inline nb::tuple none_result(ErrorCode c) { return nb::make_tuple(nb::none(), c); }

// The shape of a state's amplitudes read back: (2^n,) for a one-dimensional state, (rows, 2^n) for a batch.
inline nb::object amplitude_shape(const DeviceArray& state) {
    const int64_t cols = int64_t(state.primary.cols);
    if (state.kind == kind_vector) return nb::make_tuple(cols);
    return nb::make_tuple(state.rows(), cols);
}

// The writable buffer of a freshly made NumPy array, released when this goes out of scope.
class WritableBuffer {
public:
    explicit WritableBuffer(nb::handle array) {
        if (PyObject_GetBuffer(array.ptr(), &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) nb::raise_python_error();
    }
    WritableBuffer(const WritableBuffer&) = delete;
    WritableBuffer& operator=(const WritableBuffer&) = delete;
    ~WritableBuffer() { PyBuffer_Release(&view_); }
    void* data() const { return view_.buf; }

private:
    Py_buffer view_{};
};

// Runs fill() on the calling thread while a few helper threads fault in the pages of the fresh host
// result [data, data + bytes) in address order, ahead of the device's copies into it: the copies then
// find most pages in place instead of faulting each in turn. The helpers never write the result.
// Returns fill()'s code.
ErrorCode fill_while_faulting_in(void* data, size_t bytes, const std::function<ErrorCode()>& fill);

// The DtypeCode of a NumPy complex type object (numpy.complex64 or numpy.complex128).
int32_t dtype_of_complex_type(nb::handle type);
// The NumPy type object for an amplitude DtypeCode.
PyObject* complex_type_of(int32_t dtype);
