// Checks and result building of the stacking, qubit-addition, normalisation, reverse and reorder entry points.
#include "module/layout_bindings.hpp"

#include <algorithm>
#include <vector>

#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/distributed_bindings.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "state/normalize.hpp"
#include "state/reorder.hpp"
#include "state/stack.hpp"

nb::tuple normalize_with_flags(DeviceArray& state, DeviceArray& work) {
    if (state.distribution) {
        // The distributed path reports one flag for the whole state, so it is returned as an int
        // and never as an array.
        uint8_t flag = 0;
        const ErrorCode c =
            under_interpreter_lock({&state, &work}, [&] { return distributed_normalize_call(state, work, true, flag); });
        if (c == code::not_normalisable) return nb::make_tuple(int(flag), c);
        return none_result(c);
    }
    if (!fits_work_buffer(state, work)) return none_result(code::unsuitable_arrays);
    const int64_t rows = state.rows();
    // With no rows there is nothing to normalise and no flag to report, so the kernel is not
    // called.
    if (rows == 0) return none_result(code::ok);
    std::vector<uint8_t> flags(static_cast<size_t>(rows));
    const ErrorCode c = on_device(MemoryLocks({&state, &work}), [&] { return normalize_rows(state, work, flags.data()); });
    // Flags reach the caller only with not_normalisable; success and every other failure go
    // through none_result and drop them.
    if (c != code::not_normalisable) return none_result(c);
    // A vector gives its flag as a plain int. flags[0] exists because zero rows returned earlier.
    if (state.kind == kind_vector) return nb::make_tuple(int(flags[0]), c);
    nb::object out = numpy_empty(nb::make_tuple(rows), numpy_objects.uint8);
    {
        // The inner scope ends the buffer's lifetime before the array is handed out in the tuple.
        WritableBuffer buffer(out);
        std::copy(flags.begin(), flags.end(), static_cast<uint8_t*>(buffer.data()));
    }
    return nb::make_tuple(out, c);
}

nb::tuple stack_state_list(DeviceArray& work, PyInput states, PyInput precision) {
    if (!is_complex_type(precision) || !PyList_Check(states.ptr())) return none_result(code::unsuitable_arrays);
    const Py_ssize_t length = PyList_GET_SIZE(states.ptr());
    // An empty list has no first state to take the qubit count and bit order from.
    if (length == 0) return none_result(code::unsuitable_arrays);
    // Held references keep every item alive for the whole call.
    std::vector<nb::object> held;
    // Raw pointers into the objects that `held` keeps alive, in list order; the result's rows are
    // counted over the same order.
    std::vector<const DeviceArray*> items;
    held.reserve(size_t(length));
    items.reserve(size_t(length));
    int64_t total_rows = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        nb::handle item(PyList_GET_ITEM(states.ptr(), i));
        if (!nb::isinstance<DeviceArray>(item)) return none_result(code::unsuitable_arrays);
        const DeviceArray* a = nb::inst_ptr<DeviceArray>(item);
        if (!a->is_state() || a->rows() <= 0 || a->distribution) return none_result(code::unsuitable_arrays);
        // Every later state must match the first in column count and bit order. Row counts may
        // differ: states of 1, 3 and 2 rows give 6 in total.
        if (i > 0 && (a->primary.cols != items[0]->primary.cols || a->default_order != items[0]->default_order)) {
            return none_result(code::unsuitable_arrays);
        }
        // The builtin reports a sum that does not fit 64 bits instead of wrapping, so the work
        // buffer is never tested against a wrapped total.
        if (__builtin_add_overflow(total_rows, a->rows(), &total_rows)) return none_result(code::unsuitable_arrays);
        held.push_back(nb::borrow(item));
        items.push_back(a);
    }
    const int32_t dtype = dtype_of_complex_type(precision);
    // The work buffer is measured against the stacked result, with its total rows and requested
    // precision, not against any one input.
    if (!fits_work_buffer_for(work, items[0]->qubits(), total_rows, dtype)) return none_result(code::unsuitable_arrays);
    auto out = std::make_unique<DeviceArray>();
    // A separate list, so that the locks cover the work buffer too while `items` still holds just
    // the states to stack.
    std::vector<const DeviceArray*> touched(items);
    touched.push_back(&work);
    const ErrorCode c = on_device(MemoryLocks(touched, is_large_state(items[0]->qubits(), total_rows)), [&] {
        return stack_states(items.data(), int64_t(items.size()), total_rows, dtype, work, *out);
    });
    return array_result(std::move(out), c);
}

nb::tuple add_qubits_to_state(DeviceArray& state, DeviceArray& work, int64_t a, PyInput position, PyInput flag) {
    // Failures keep the three-part shape of a success, with None for the array and False for the
    // flag, so callers can always unpack three values.
    auto failed = [](ErrorCode c) { return nb::make_tuple(nb::none(), c, false); };
    if (!fits_work_buffer(state, work)) return failed(code::unsuitable_arrays);
    const int n = state.qubits();
    // Keeps the result within 62 qubits: a state of 60 takes at most 2 more. Subtracting from 62
    // avoids overflow for a huge `a`, and once this passes, the casts of `a` to int lose nothing.
    if (a <= 0 || a > 62 - n) return failed(code::unsuitable_arrays);
    bool flag_value = false;
    if (ErrorCode c = convert_flag(flag, flag_value)) return failed(mark_detail_1(c));
    if (state.rows() == 0) return failed(code::bad_value);
    PositionList p;
    // Converted against n + 1, not n, since the new block can also go after the last qubit: a
    // state of 3 qubits has 4 places.
    if (ErrorCode c = convert_positions(position, n + 1, true, p)) return failed(c);
    if (p.count != -1) return failed(code::bad_value);
    // The new qubits' lowest index bit: the bit that position p owns among n + 1 qubits.
    const int e = int(BitOrder(n + 1, state.default_order).bit_of(p.value));
    auto out = std::make_unique<DeviceArray>();
    const ErrorCode c = on_device(MemoryLocks({&state, &work}, is_large_state(n + int(a), state.rows())),
                                  [&] { return add_qubits(state, work, int(a), e, *out); });
    if (c != code::ok) return failed(c);
    // The converted flag plays no part in the computation here; it is handed back beside the new
    // array.
    return nb::make_tuple(give_to_python(std::move(out)), c, flag_value);
}

int normalize_state(DeviceArray& state, DeviceArray& work) {
    if (state.distribution) {
        uint8_t flag = 0;
        return under_interpreter_lock({&state, &work}, [&] { return distributed_normalize_call(state, work, false, flag); });
    }
    if (!fits_work_buffer(state, work)) return code::unsuitable_arrays;
    if (state.rows() == 0) return code::ok;
    // normalize_rows needs a byte per row to write to, though this entry point returns the code
    // alone and drops the flags.
    std::vector<uint8_t> flags(static_cast<size_t>(state.rows()));
    return on_device(MemoryLocks({&state, &work}), [&] { return normalize_rows(state, work, flags.data()); });
}

int reverse_state_qubits(DeviceArray& state, DeviceArray& work) {
    if (state.distribution) {
        // A null order stands for full reversal; permute_state_qubits passes its order through the
        // same function.
        return under_interpreter_lock({&state, &work}, [&] { return distributed_permute(state, work, nullptr); });
    }
    if (!fits_work_buffer(state, work)) return code::unsuitable_arrays;
    if (state.rows() == 0) return code::ok;
    return on_device(MemoryLocks({&state, &work}), [&] { return reverse_qubits(state, work); });
}

int permute_state_qubits(DeviceArray& state, DeviceArray& work, PyInput order) {
    if (state.distribution) {
        // The order goes on unconverted, so the checks below cover only states that are not
        // distributed.
        return under_interpreter_lock({&state, &work}, [&] { return distributed_permute(state, work, &order); });
    }
    if (!fits_work_buffer(state, work)) return code::unsuitable_arrays;
    const int n = state.qubits();
    PositionList p;
    if (ErrorCode c = convert_positions(order, n, false, p)) return c;
    // Exactly n entries without a repeat, each converted against n, make a permutation. For n = 3,
    // [2, 0, 1] passes, [0, 1] is a length mismatch and [0, 1, 1] a repeated entry.
    if (p.entries() != n) return code::length_mismatch;
    if (has_duplicate_positions(p)) return code::repeated_entry;
    // Placed after the order checks, so a bad order is reported even for a state without rows.
    if (state.rows() == 0) return code::ok;
    return on_device(MemoryLocks({&state, &work}), [&] { return permute_qubits(state, work, p.data()); });
}
