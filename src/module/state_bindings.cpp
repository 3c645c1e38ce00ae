// Python entry points for work buffers, state creation and import, readback, copies and row selection.
#include <vector>

#include "engine/call.hpp"
#include "engine/layout.hpp"
#include "module/bindings.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

constexpr int64_t max_rows = int64_t(1) << 32;

// The shared first checks of creation and import: precision, qubit count, rows.
ErrorCode check_shape(int64_t n, int64_t rows, nb::handle precision) {
    if (!is_complex_type(precision) || n < 1 || n > 62 || rows <= 0) return code::unsuitable_arrays;
    if (rows > max_rows) return code::allocation_refused;
    return code::ok;
}

std::unique_ptr<DeviceArray> new_state(bool one_dimensional, bool default_order) {
    auto state = std::make_unique<DeviceArray>();
    state->kind = one_dimensional ? kind_vector : kind_batch;
    state->default_order = default_order;
    return state;
}

int32_t host_complex_dtype(nb::dlpack::dtype t) {
    if (is_complex_dtype(t, 64)) return dtype_complex64;
    if (is_complex_dtype(t, 128)) return dtype_complex128;
    return 0;
}

// Element-type and alignment checks of an import source: code::unsuitable_arrays for a non-complex type,
// code::bad_array if misaligned.
ErrorCode check_import_element(const HostArray& host, const void* address, int32_t& host_dtype) {
    host_dtype = host_complex_dtype(host.dtype());
    if (host_dtype == 0) return code::unsuitable_arrays;
    const uintptr_t align = host_dtype == dtype_complex64 ? 4 : 8;
    if (reinterpret_cast<uintptr_t>(address) % align != 0) return code::bad_array;
    return code::ok;
}

ErrorCode import_into(DeviceArray& state, const DeviceArray& work, const HostArray& host, int n, int64_t rows) {
    const int64_t cols = int64_t(1) << n;
    const char* address = static_cast<const char*>(host.data());
    int32_t host_dtype = 0;
    if (host.ndim() == 1) {
        if (rows != 1 || int64_t(host.shape(0)) != cols) return code::unsuitable_arrays;
        if (host.stride(0) != 1 || address == nullptr) return code::bad_array;
        if (ErrorCode c = check_import_element(host, address, host_dtype)) return c;
        return import_state_contiguous(state, work, address, host_dtype);
    }
    if (host.ndim() != 2) return code::unsuitable_arrays;
    if (int64_t(host.shape(0)) != rows || int64_t(host.shape(1)) != cols) return code::unsuitable_arrays;
    if (host.stride(1) != 1 || address == nullptr) return code::bad_array;
    int64_t stride = host.stride(0);
    if (stride < 0) {
        host_dtype = host_complex_dtype(host.dtype());
        if (host_dtype == 0) return code::unsuitable_arrays;
        // Copy the host rows in memory order; the new view reads them back to front.
        address += (rows - 1) * int64_t(host.itemsize()) * stride;
        stride = -stride;
        state.primary.offset = cols * (rows - 1);
        state.primary.row_stride = -cols;
    }
    if (rows != 1 && stride == 0) return code::internal;
    if (ErrorCode c = check_import_element(host, address, host_dtype)) return c;
    return import_state(state, work, address, stride, host_dtype);
}

}  // namespace

nb::tuple allocate_work_buffer(int64_t n, int64_t rows, PyInput precision, int64_t extra) {
    if (ErrorCode c = cuda_ready_check()) return none_result(c);
    if (!is_complex_type(precision) || n < 1 || n > 62 || rows <= 0 || extra < 0) {
        return none_result(code::unsuitable_arrays);
    }
    if (rows > max_rows) return none_result(code::allocation_refused);
    auto work = std::make_unique<DeviceArray>();
    const ErrorCode c = build_work_buffer(*work, int(n), rows, dtype_of_complex_type(precision), extra);
    return array_result(std::move(work), c);
}

nb::tuple create_initial_state(int64_t n, int64_t rows, PyInput precision, bool one_dimensional,
                               bool default_order) {
    if (ErrorCode c = check_shape(n, rows, precision)) return none_result(c);
    // A one-dimensional state holds exactly one vector.
    if (one_dimensional && rows != 1) return none_result(code::unsuitable_arrays);
    auto state = new_state(one_dimensional, default_order);
    const int32_t dtype = dtype_of_complex_type(precision);
    const ErrorCode c = on_device(MemoryLocks({}, is_large_state(int(n), rows)),
                                  [&] { return create_zero_state(*state, int(n), rows, dtype); });
    return array_result(std::move(state), c);
}

nb::tuple array_parameters(PyInput array) {
    HostArray host;
    switch (import_array(array, host)) {
        case ArrayImport::host: {
            nb::list extents;
            for (size_t i = 0; i < host.ndim(); ++i) extents.append(host.shape(i));
            const int32_t dtype = host_complex_dtype(host.dtype());
            nb::object type = dtype == 0 ? nb::none() : nb::borrow(complex_type_of(dtype));
            return nb::make_tuple(host.ndim(), extents, type, 0);
        }
        case ArrayImport::elsewhere: return nb::make_tuple(nb::none(), nb::none(), nb::none(), code::not_host_memory);
        case ArrayImport::none: break;
    }
    return nb::make_tuple(nb::none(), nb::none(), nb::none(), code::bad_value);
}

nb::tuple import_initial_state(int64_t n, int64_t rows, PyInput precision, bool one_dimensional,
                               bool default_order, DeviceArray& work, HostArray host) {
    if (ErrorCode c = check_shape(n, rows, precision)) return none_result(c);
    if (one_dimensional && rows != 1) return none_result(code::unsuitable_arrays);
    const int32_t dtype = dtype_of_complex_type(precision);
    if (!fits_work_buffer_for(work, int(n), rows, dtype)) return none_result(code::unsuitable_arrays);
    auto state = new_state(one_dimensional, default_order);
    const ErrorCode c = on_device(MemoryLocks({&work}, is_large_state(int(n), rows)), [&] {
        if (ErrorCode a = allocate_state(*state, int(n), rows, dtype)) return a;
        return import_into(*state, work, host, int(n), rows);
    });
    return array_result(std::move(state), c);
}

nb::tuple copy_state_vector(DeviceArray& state, DeviceArray& work) {
    ErrorCode read = engine::check_work(state, work);
    if (read == code::ok && state.rows() == 0) read = code::bad_value;
    auto copy = std::make_unique<DeviceArray>();
    const ErrorCode c = on_device(MemoryLocks({&state, &work}), [&] { return engine::copy(state, work, read, *copy); });
    return array_result(std::move(copy), c);
}

nb::tuple read_state_vector(DeviceArray& state, DeviceArray& work) {
    if (!fits_work_buffer(state, work)) return none_result(code::unsuitable_arrays);
    if (state.rows() == 0) return none_result(code::bad_value);
    const int64_t cols = int64_t(state.primary.cols);
    nb::object shape = state.kind == kind_vector ? nb::object(nb::make_tuple(cols))
                                                 : nb::object(nb::make_tuple(state.rows(), cols));
    nb::object array = numpy_empty(shape, complex_type_of(state.primary.dtype));
    ErrorCode c;
    {
        WritableBuffer buffer(array);
        c = on_device(MemoryLocks({&state}), [&] { return read_state(state, buffer.data()); });
    }
    if (c != code::ok) return none_result(c);
    return nb::make_tuple(array, 0);
}

// ---- row selection -------------------------------------------------------------------------------

namespace {

bool resolve_row(int64_t& u, int64_t rows) {
    if (u < 0) u += rows;
    return u >= 0 && u < rows;
}

ErrorCode select_by_range(const DeviceArray& source, DeviceArray& view, nb::handle index, int64_t rows) {
    RangeFields range;
    if (!read_range(index, range)) return code::bad_value;
    const int64_t start = range.start, step = range.step, length = range.length;
    if (length == 0) {
        select_strided(source, view, 0, 1, 0);
        return code::ok;
    }
    const __int128 last128 = range.last();
    auto inside = [&](__int128 v) { return v >= -__int128(rows) && v < __int128(rows); };
    if (!inside(start) || !inside(last128) || range.span() >= (__int128(1) << 33)) return code::bad_value;
    const int64_t last = int64_t(last128);
    if ((start >= 0) == (last >= 0)) {
        const int64_t first = start >= 0 ? start : start + rows;
        select_strided(source, view, first, step, length);
        return code::ok;
    }
    // Mixed signs: every index resolves by itself, and may then name a row twice.
    if (length > rows) return code::repeated_entry;
    std::vector<int64_t> resolved(static_cast<size_t>(length));
    for (Py_ssize_t j = 0; j < length; ++j) {
        int64_t u = start + int64_t(j) * step;
        resolve_row(u, rows);
        resolved[size_t(j)] = u;
    }
    return select_rows(source, view, resolved.data(), length);
}

ErrorCode select_by_sequence(const DeviceArray& source, DeviceArray& view, nb::handle index, int64_t rows) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(index.ptr());
    PyObject** items = PySequence_Fast_ITEMS(index.ptr());
    std::vector<int64_t> resolved(static_cast<size_t>(n));
    for (Py_ssize_t j = 0; j < n; ++j) {
        int64_t u = 0;
        if (!is_integer_like(nb::handle(items[j])) || !read_integer(nb::handle(items[j]), u) || !resolve_row(u, rows)) {
            return code::bad_value;
        }
        resolved[size_t(j)] = u;
    }
    return select_rows(source, view, resolved.data(), n);
}

ErrorCode select_by_array(const DeviceArray& source, DeviceArray& view, const HostArray& a, int64_t rows) {
    if (a.ndim() == 0) {
        int64_t u = 0;
        if (!read_array_int_scalar(a, u) || !resolve_row(u, rows)) return code::bad_array;
        select_row(source, view, u);
        return code::ok;
    }
    if (a.ndim() != 1) return code::bad_array;
    const int64_t n = int64_t(a.shape(0));
    if (is_integer_dtype(a.dtype())) {
        std::vector<int64_t> resolved(static_cast<size_t>(n));
        if (!read_integer_array(a, resolved.data(), [&](int64_t& u) { return resolve_row(u, rows); })) {
            return code::bad_value;
        }
        return select_rows(source, view, resolved.data(), n);
    }
    if (is_bool_dtype(a.dtype()) && n == rows) {
        if (a.data() == nullptr && rows > 0) return code::bad_array;
        const auto* bytes = static_cast<const uint8_t*>(a.data());
        std::vector<int64_t> selected;
        for (int64_t r = 0; r < n; ++r) {
            if (bytes[r * a.stride(0)] != 0) selected.push_back(r);
        }
        return select_rows(source, view, selected.data(), int64_t(selected.size()));
    }
    return code::bad_array;
}

ErrorCode select_by_index(const DeviceArray& source, DeviceArray& view, nb::handle index) {
    const int64_t rows = source.rows();
    if (is_integer_like(index)) {
        int64_t u = 0;
        if (!read_integer(index, u) || !resolve_row(u, rows)) return code::bad_value;
        select_row(source, view, u);
        return code::ok;
    }
    if (PySlice_Check(index.ptr())) {
        Py_ssize_t start = 0, stop = 0, step = 0;
        if (PySlice_Unpack(index.ptr(), &start, &stop, &step) != 0) {
            PyErr_Clear();
            return code::bad_value;
        }
        const Py_ssize_t count = PySlice_AdjustIndices(rows, &start, &stop, step);
        select_strided(source, view, start, step, count);
        return code::ok;
    }
    if (Py_TYPE(index.ptr()) == &PyRange_Type) return select_by_range(source, view, index, rows);
    if (PyList_Check(index.ptr()) || PyTuple_Check(index.ptr())) return select_by_sequence(source, view, index, rows);
    HostArray a;
    switch (import_array(index, a)) {
        case ArrayImport::host: return select_by_array(source, view, a, rows);
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: break;
    }
    return code::bad_value;
}

}  // namespace

nb::tuple select_rows_view(DeviceArray& state, PyInput index) {
    if (state.kind == kind_vector) return nb::make_tuple(nb::none(), code::bad_value, 0);
    if (!state.is_state()) return nb::make_tuple(nb::none(), code::unsuitable_arrays, 0);
    auto view = std::make_unique<DeviceArray>();
    begin_view(state, *view);
    const ErrorCode c = select_by_index(state, *view, index);
    if (c != code::ok) return nb::make_tuple(nb::none(), c, 0);
    const int64_t rows = view->rows();
    return nb::make_tuple(give_to_python(std::move(view)), 0, rows);
}
