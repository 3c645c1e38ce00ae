// Zero-copy export of a state's amplitudes through DLPack: __dlpack__ and __dlpack_device__ of 显存数组.
#include "module/dlpack.hpp"

#include <nanobind/ndarray.h>

#include <complex>
#include <memory>

#include "engine/state.hpp"
#include "engine/views.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "platform/runtime.hpp"

namespace {

// The exported tensor keeps the memory block itself alive, whatever becomes of the state object.
nb::capsule memory_owner(const std::shared_ptr<DeviceBuffer>& buffer) {
    auto* held = new std::shared_ptr<DeviceBuffer>(buffer);
    return nb::capsule(held, [](void* p) noexcept { delete static_cast<std::shared_ptr<DeviceBuffer>*>(p); });
}

// The BufferError of what cannot be exported.
void refuse(engine::Unshared why) {
    switch (why) {
        case engine::Unshared::none: return;
        case engine::Unshared::work_buffer: throw nb::buffer_error("a work buffer has no DLPack form");
        case engine::Unshared::row_table:
            throw nb::buffer_error("rows chosen through a row table lie at no fixed stride");
        case engine::Unshared::spread:
            throw nb::buffer_error("a state spread over processes has no DLPack form: gather it first");
    }
}

// The amplitudes as stored, as a tensor that shares the state's memory: (2^n,) for a one-dimensional
// state, (rows, 2^n) with the rows' stride for a batch or a regular view.
nb::object amplitude_tensor(const DeviceArray& a) {
    const ArrayView& v = a.primary;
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
nb::object host_copy(DeviceArray& a, const nb::kwargs& options) {
    const rt::DeviceLocation where = rt::device_location();
    nb::object target = options.contains("dl_device") ? nb::object(options["dl_device"]) : nb::none();
    const bool to_host = target.is_none() ? where.type == 1 : target.equal(nb::make_tuple(1, 0));
    if (!to_host) throw nb::buffer_error("copies are made in host memory only");
    nb::object host = numpy_empty(amplitude_shape(a), complex_type_of(a.primary.dtype));
    if (a.rows() > 0) {
        WritableBuffer buffer(host);
        const ErrorCode c =
            on_device(MemoryLocks({&a}), [&] { return engine::read_amplitudes(a, code::ok, buffer.data()); });
        if (c != code::ok) throw nb::buffer_error("the amplitudes could not be read");
    }
    nb::dict forwarded;
    for (auto [key, value] : options) forwarded[key] = value;
    forwarded["copy"] = false;
    if (forwarded.contains("dl_device")) nb::del(forwarded["dl_device"]);
    return host.attr("__dlpack__")(**forwarded);
}

}  // namespace

nb::object export_dlpack(DeviceArray& array, nb::kwargs options) {
    // copy is read as every flag is (NumPy's booleans too); anything else goes to the tensor as given.
    bool copy = false;
    if (options.contains("copy") && convert_flag(options["copy"], copy) == code::ok) options["copy"] = copy;
    refuse(engine::share(array, copy));
    if (copy) return host_copy(array, options);
    // The tensor's own __dlpack__ reads the standard keywords (stream, max_version, dl_device, copy).
    return amplitude_tensor(array).attr("__dlpack__")(**options);
}

nb::tuple dlpack_device(const DeviceArray&) {
    const rt::DeviceLocation where = rt::device_location();
    return nb::make_tuple(where.type, where.id);
}
