// Zero-copy export of a state's amplitudes through DLPack: __dlpack__ and __dlpack_device__ of 显存数组.
#include "module/dlpack.hpp"

#include <nanobind/ndarray.h>

#include <complex>
#include <memory>

#include "platform/runtime.hpp"

namespace {

// The exported tensor keeps the memory block itself alive, whatever becomes of the state object.
nb::capsule memory_owner(const std::shared_ptr<DeviceBuffer>& buffer) {
    auto* held = new std::shared_ptr<DeviceBuffer>(buffer);
    return nb::capsule(held, [](void* p) noexcept { delete static_cast<std::shared_ptr<DeviceBuffer>*>(p); });
}

// The amplitudes as stored, as a tensor that shares the state's memory: (2^n,) for a one-dimensional
// state, (rows, 2^n) with the rows' stride for a batch or a regular view.
nb::object amplitude_tensor(const DeviceArray& a) {
    if (!a.is_state()) throw nb::buffer_error("a work buffer has no DLPack form");
    if (a.row_table) throw nb::buffer_error("rows chosen through a row table lie at no fixed stride");
    const ArrayView& v = a.primary;
    rt::share_with_host(v.data);
    const nb::dlpack::dtype type = a.single_precision() ? nb::dtype<std::complex<float>>()
                                                        : nb::dtype<std::complex<double>>();
    const rt::DeviceLocation where = rt::device_location();
    const bool vector = a.kind == kind_vector;
    const size_t shape[2] = {vector ? size_t(v.cols) : size_t(v.rows), size_t(v.cols)};
    const int64_t strides[2] = {vector ? 1 : v.row_stride, 1};
    const size_t ndim = vector ? 1 : 2;
    nb::ndarray<nb::array_api> tensor(v.origin(), ndim, shape + (vector ? 1 : 0), memory_owner(v.buffer),
                                      strides + (vector ? 1 : 0), type, where.type, where.id);
    return tensor.cast();
}

}  // namespace

nb::object export_dlpack(const DeviceArray& array, nb::kwargs options) {
    // The tensor's own __dlpack__ reads the standard keywords (stream, max_version, dl_device, copy).
    return amplitude_tensor(array).attr("__dlpack__")(**options);
}

nb::tuple dlpack_device(const DeviceArray&) {
    const rt::DeviceLocation where = rt::device_location();
    return nb::make_tuple(where.type, where.id);
}
