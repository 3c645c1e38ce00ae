// Python entry points for work buffers, state creation and import, readback, copies and row selection.
#include <vector>

#include "engine/call.hpp"
#include "engine/layout.hpp"
#include "engine/state.hpp"
#include "engine/views.hpp"
#include "module/bindings.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"

namespace {

// Creates, imports, copies and reads back states for Python, and selects rows of them. Each entry
// point gathers its checks into one code, `read`, and passes it to the engine, which is called
// even when a check failed; the engine's code is what Python receives. Calls that create, import,
// copy or fetch a valid state run through on_device under memory locks, while work buffers and row
// views are made directly. For selection, choose_rows first reduces an integer, slice, range,
// sequence or array to a RowChoice with resolved row numbers, which engine::select then applies.
engine::NewState shape_of(int64_t n, int64_t rows, nb::handle precision, bool one_dimensional, bool default_order) {
    return {n, rows, is_complex_type(precision) ? dtype_of_complex_type(precision) : 0, one_dimensional, default_order};
}

// The locks of a call that makes a state or work buffer of that shape (checked: `read`).
MemoryLocks new_memory(std::initializer_list<const DeviceArray*> arrays, const engine::NewState& shape, ErrorCode read) {
    // The short circuit matters: n is narrowed to int after the shape has passed its check, so an
    // oversized n is not truncated here.
    return MemoryLocks(arrays, read == code::ok && is_large_state(int(shape.n), shape.rows));
}

}  // namespace

nb::tuple allocate_work_buffer(int64_t n, int64_t rows, PyInput precision, int64_t extra) {
    const engine::NewState shape = shape_of(n, rows, precision, false, true);
    // A negative extra is refused before the shape is looked at, so its code wins when both are
    // wrong.
    const ErrorCode read = extra < 0 ? code::unsuitable_arrays : engine::check_new_state(shape);
    std::unique_ptr<DeviceArray> work;
    const ErrorCode c = engine::make_work_buffer(shape, extra, read, work);
    return array_result(std::move(work), c);
}

nb::tuple create_initial_state(int64_t n, int64_t rows, PyInput precision, bool one_dimensional,
                               bool default_order) {
    const engine::NewState shape = shape_of(n, rows, precision, one_dimensional, default_order);
    const ErrorCode read = engine::check_new_state(shape);
    std::unique_ptr<DeviceArray> state;
    const ErrorCode c = on_device(new_memory({}, shape, read), [&] { return engine::create_state(shape, read, state); });
    return array_result(std::move(state), c);
}

nb::tuple array_parameters(PyInput array) {
    HostArray host;
    switch (import_array(array, host)) {
        case ArrayImport::host: {
            nb::list extents;
            for (size_t i = 0; i < host.ndim(); ++i) extents.append(host.shape(i));
            // An element type that is no amplitude type is not an error here: the type is reported
            // as None, with code 0. A 2 by 8 array gives 2 dimensions and the extents [2, 8].
            const int32_t dtype = amplitude_dtype(host.dtype());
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
    const engine::NewState shape = shape_of(n, rows, precision, one_dimensional, default_order);
    const ErrorCode read = engine::check_new_state(shape);
    const engine::HostAmplitudes amplitudes = host_amplitudes(host);
    std::unique_ptr<DeviceArray> state;
    // The new state does not exist yet, so the work buffer is the one array that can be locked.
    const ErrorCode c = on_device(new_memory({&work}, shape, read),
                                  [&] { return engine::import_state(shape, work, amplitudes, read, state); });
    return array_result(std::move(state), c);
}

nb::tuple copy_state_vector(DeviceArray& state, DeviceArray& work) {
    ErrorCode read = engine::check_work(state, work);
    // Tested after the work check has passed, so that an earlier code is not overwritten by this
    // one.
    if (read == code::ok && state.rows() == 0) read = code::bad_value;
    auto copy = std::make_unique<DeviceArray>();
    const ErrorCode c = on_device(MemoryLocks({&state, &work}), [&] { return engine::copy(state, work, read, *copy); });
    return array_result(std::move(copy), c);
}

nb::tuple read_state_vector(DeviceArray& state, DeviceArray& work) {
    ErrorCode read = engine::check_whole_work(state, work);
    if (read == code::ok && state.rows() == 0) read = code::bad_value;
    // Leaves before a NumPy array is allocated; the engine gets the failure code and no
    // destination.
    if (read != code::ok) return none_result(engine::read_amplitudes(state, read, nullptr));
    nb::object array = numpy_empty(amplitude_shape(state), complex_type_of(state.primary.dtype));
    ErrorCode c;
    {
        // The buffer must be closed before the array is handed to Python, so it lives in its own
        // scope.
        WritableBuffer buffer(array);
        c = on_device(MemoryLocks({&state}), [&] { return engine::read_amplitudes(state, read, buffer.data()); });
    }
    if (c != code::ok) return none_result(c);
    return nb::make_tuple(array, 0);
}

// ---- row selection -------------------------------------------------------------------------------

namespace {

using engine::RowChoice;

// Among 5 rows, -1 becomes 4, while -6 becomes -1 and is refused. With no rows every index fails.
// `u` is changed even on failure, so callers must not use it then.
bool resolve_row(int64_t& u, int64_t rows) {
    if (u < 0) u += rows;
    return u >= 0 && u < rows;
}

RowChoice strided(int64_t first, int64_t step, int64_t count) {
    RowChoice c;
    c.form = RowChoice::Form::strided;
    c.first = first;
    c.step = step;
    c.count = count;
    return c;
}

// Sets the row alone and leaves form, step and count at their defaults.
RowChoice one_row(int64_t u) {
    RowChoice c;
    c.first = u;
    return c;
}

RowChoice listed(std::vector<int64_t> rows) {
    RowChoice c;
    c.form = RowChoice::Form::listed;
    c.rows = std::move(rows);
    return c;
}

ErrorCode choose_by_range(nb::handle index, int64_t rows, RowChoice& out) {
    RangeFields range;
    if (!read_range(index, range)) return code::bad_value;
    const int64_t start = range.start, step = range.step, length = range.length;
    // An empty range selects nothing and is accepted wherever it starts, so range(100, 100) passes
    // for any number of rows.
    if (length == 0) {
        out = strided(0, 1, 0);
        return code::ok;
    }
    const __int128 last128 = range.last();
    // Testing the two ends is enough, as the values between them lie in the same interval. The
    // wide type keeps the last value from overflowing before it is tested.
    auto inside = [&](__int128 v) { return v >= -__int128(rows) && v < __int128(rows); };
    if (!inside(start) || !inside(last128) || range.span() >= (__int128(1) << 33)) return code::bad_value;
    const int64_t last = int64_t(last128);
    // With one sign throughout, adding `rows` shifts all indices equally and the step survives:
    // among 5 rows, range(-1, -4, -1) becomes first 4, step -1, count 3, which is rows 4, 3, 2.
    if ((start >= 0) == (last >= 0)) {
        out = strided(start >= 0 ? start : start + rows, step, length);
        return code::ok;
    }
    // Mixed signs: every index resolves by itself, and may then name a row twice.
    if (length > rows) return code::repeated_entry;
    std::vector<int64_t> resolved(static_cast<size_t>(length));
    for (Py_ssize_t j = 0; j < length; ++j) {
        int64_t u = start + int64_t(j) * step;
        // The result can be ignored, because both ends were found to be inside.
        resolve_row(u, rows);
        resolved[size_t(j)] = u;
    }
    out = listed(std::move(resolved));
    return code::ok;
}

// Needs a real list or tuple, as choose_rows ensures: the item macros do not check the type. One
// bad entry refuses the whole index, and an empty sequence gives an empty list of rows.
ErrorCode choose_by_sequence(nb::handle index, int64_t rows, RowChoice& out) {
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
    out = listed(std::move(resolved));
    return code::ok;
}

ErrorCode choose_by_array(const HostArray& a, int64_t rows, RowChoice& out) {
    // An array without dimensions acts as a plain integer and names one row, but its failures give
    // code::bad_array.
    if (a.ndim() == 0) {
        int64_t u = 0;
        if (!read_array_int_scalar(a, u) || !resolve_row(u, rows)) return code::bad_array;
        out = one_row(u);
        return code::ok;
    }
    if (a.ndim() != 1) return code::bad_array;
    const int64_t n = int64_t(a.shape(0));
    if (is_integer_dtype(a.dtype())) {
        std::vector<int64_t> resolved(static_cast<size_t>(n));
        if (!read_integer_array(a, resolved.data(), [&](int64_t& u) { return resolve_row(u, rows); })) {
            return code::bad_value;
        }
        out = listed(std::move(resolved));
        return code::ok;
    }
    // A mask must have one entry per row; any other length falls through to code::bad_array. The
    // mask 1, 0, 1 selects rows 0 and 2.
    if (is_bool_dtype(a.dtype()) && n == rows) {
        if (a.data() == nullptr && rows > 0) return code::bad_array;
        const auto* bytes = static_cast<const uint8_t*>(a.data());
        std::vector<int64_t> selected;
        for (int64_t r = 0; r < n; ++r) {
            // The stride is applied because the mask may be a view that skips elements or runs
            // backwards.
            if (bytes[r * a.stride(0)] != 0) selected.push_back(r);
        }
        out = listed(std::move(selected));
        return code::ok;
    }
    return code::bad_array;
}

// The rows an index names among `rows`, resolved (negatives count from the end).
ErrorCode choose_rows(nb::handle index, int64_t rows, RowChoice& out) {
    if (is_integer_like(index)) {
        int64_t u = 0;
        if (!read_integer(index, u) || !resolve_row(u, rows)) return code::bad_value;
        out = one_row(u);
        return code::ok;
    }
    if (PySlice_Check(index.ptr())) {
        Py_ssize_t start = 0, stop = 0, step = 0;
        // Fails for bounds that are not integers and for a step of zero; the Python error is
        // replaced by the code.
        if (PySlice_Unpack(index.ptr(), &start, &stop, &step) != 0) {
            PyErr_Clear();
            return code::bad_value;
        }
        // Bounds are clipped as Python does, so unlike a range a slice can't be out of bounds:
        // among 5 rows, slice(2, 100) gives 3 rows from row 2, and a full slice with step -1
        // starts at row 4.
        const Py_ssize_t count = PySlice_AdjustIndices(rows, &start, &stop, step);
        out = strided(start, step, count);
        return code::ok;
    }
    if (Py_TYPE(index.ptr()) == &PyRange_Type) return choose_by_range(index, rows, out);
    if (PyList_Check(index.ptr()) || PyTuple_Check(index.ptr())) return choose_by_sequence(index, rows, out);
    HostArray a;
    switch (import_array(index, a)) {
        case ArrayImport::host: return choose_by_array(a, rows, out);
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: break;
    }
    return code::bad_value;
}

}  // namespace

nb::tuple select_rows_view(DeviceArray& state, PyInput index) {
    RowChoice choice;
    const ErrorCode read = choose_rows(index, state.rows(), choice);
    std::unique_ptr<DeviceArray> view;
    const ErrorCode c = engine::select(state, choice, read, view);
    // The tuple's order differs from the other entry points: the code comes second and the row
    // count last, 0 on failure.
    if (c != code::ok) return nb::make_tuple(nb::none(), c, 0);
    // Read before the view is moved from, since the order in which call arguments are evaluated is
    // not fixed.
    const int64_t rows = view->rows();
    return nb::make_tuple(give_to_python(std::move(view)), 0, rows);
}
