// Zero-copy export of a state's amplitudes through DLPack: __dlpack__ and __dlpack_device__ of 显存数组.
#include "module/dlpack.hpp"

#include <nanobind/ndarray.h>

#include <complex>
#include <memory>

#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "platform/runtime.hpp"
#include "state/readback.hpp"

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

// copy=True: the amplitudes read into a new host array, any state's (a row-table view's too). A device
// other than the host makes none unless the host is asked for.
nb::object host_copy(const DeviceArray& a, const nb::kwargs& options) {
    if (!a.is_state()) throw nb::buffer_error("a work buffer has no DLPack form");
    const rt::DeviceLocation where = rt::device_location();
    nb::object target = options.contains("dl_device") ? nb::object(options["dl_device"]) : nb::none();
    const bool to_host = target.is_none() ? where.type == 1 : target.equal(nb::make_tuple(1, 0));
    if (!to_host) throw nb::buffer_error("copies are made in host memory only");
    const int64_t cols = int64_t(a.primary.cols);
    nb::object shape = a.kind == kind_vector ? nb::object(nb::make_tuple(cols)) : nb::object(nb::make_tuple(a.rows(), cols));
    nb::object host = numpy_empty(shape, complex_type_of(a.primary.dtype));
    if (a.rows() > 0) {
        WritableBuffer buffer(host);
        const ErrorCode c = on_device(MemoryLocks({&a}), [&] { return read_state(a, buffer.data()); });
        if (c != code::ok) throw nb::buffer_error("the amplitudes could not be read");
    }
    nb::dict forwarded;
    for (auto [key, value] : options) forwarded[key] = value;
    forwarded["copy"] = false;
    if (forwarded.contains("dl_device")) nb::del(forwarded["dl_device"]);
    return host.attr("__dlpack__")(**forwarded);
}

bool copy_requested(const nb::kwargs& options) {
    return options.contains("copy") && options["copy"].ptr() == Py_True;
}

}  // namespace

nb::object export_dlpack(const DeviceArray& array, nb::kwargs options) {
    if (copy_requested(options)) return host_copy(array, options);
    // The tensor's own __dlpack__ reads the standard keywords (stream, max_version, dl_device, copy).
    return amplitude_tensor(array).attr("__dlpack__")(**options);
}

nb::tuple dlpack_device(const DeviceArray&) {
    const rt::DeviceLocation where = rt::device_location();
    return nb::make_tuple(where.type, where.id);
}
