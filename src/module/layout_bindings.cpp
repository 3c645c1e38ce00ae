// Checks and result building of the stacking, qubit-addition, normalisation, reverse and reorder entry points.
#include "module/layout_bindings.hpp"

#include <algorithm>
#include <vector>

#include "engine/call.hpp"
#include "engine/layout.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"

namespace {

// Normalises every row, flags[r] for row r, under the memory locks.
ErrorCode locked_normalize(DeviceArray& state, DeviceArray& work, bool with_flags, std::vector<uint8_t>& flags) {
    // A failed check is not returned from here: it travels into engine::normalize as `read`, so
    // the call passes through on_device and the memory locks either way.
    const ErrorCode read = engine::check_work(state, work);
    // One flag per row, sized before the engine writes through flags.data(). After a failed check
    // the vector stays empty and the row count of an unsuitable state is not relied on.
    flags.resize(read == code::ok ? size_t(state.rows()) : 0);
    return on_device(MemoryLocks({&state, &work}),
                     [&] { return engine::normalize(state, work, with_flags, read, flags.data()); });
}

// The reversal (no order) or the permutation `order` of the qubits, under the memory locks.
int locked_permute(DeviceArray& state, DeviceArray& work, const PyInput* order) {
    // The first failure stays in `read`: each later step runs only while it is code::ok, and the
    // engine receives the code instead of an early return.
    ErrorCode read = engine::check_work(state, work);
    const int n = engine::whole_qubits(state);
    PositionList p;
    if (read == code::ok && order != nullptr) {
        read = convert_positions(*order, n, false, p);
        // A count of n together with no repeats makes the list a permutation. For n = 3, [0, 1]
        // stops here with length_mismatch, while [0, 1, 1] passes on to the duplicate test and
        // gives repeated_entry.
        if (read == code::ok && p.entries() != n) read = code::length_mismatch;
        if (read == code::ok && has_duplicate_positions(p)) read = code::repeated_entry;
    }
    // A null pointer selects the reversal. It depends on whether an order was given, not on
    // whether it was read successfully; `read` tells the engine that.
    const int64_t* permutation = order != nullptr ? p.data() : nullptr;
    return on_device(MemoryLocks({&state, &work}), [&] { return engine::permute(state, work, permutation, read); });
}

}  // namespace

nb::tuple normalize_with_flags(DeviceArray& state, DeviceArray& work) {
    std::vector<uint8_t> flags;
    const ErrorCode c = locked_normalize(state, work, true, flags);
    // Flags are returned with not_normalisable alone; success and the other failures both answer
    // through none_result.
    if (c != code::not_normalisable) return none_result(c);
    if (state.kind == kind_vector) return nb::make_tuple(int(flags[0]), c);
    nb::object out = numpy_empty(nb::make_tuple(state.rows()), numpy_objects.uint8);
    {
        // The inner block destroys the buffer before the array is put into the result tuple.
        WritableBuffer buffer(out);
        std::copy(flags.begin(), flags.end(), static_cast<uint8_t*>(buffer.data()));
    }
    return nb::make_tuple(out, c);
}

nb::tuple stack_state_list(DeviceArray& work, PyInput states, PyInput precision) {
    // PyList_GET_SIZE and PyList_GET_ITEM below make no type check of their own, so a tuple or
    // other sequence must be refused here.
    if (!is_complex_type(precision) || !PyList_Check(states.ptr())) return none_result(code::unsuitable_arrays);
    const Py_ssize_t length = PyList_GET_SIZE(states.ptr());
    // The first item is the reference for the later ones and gives the qubit count for the locks,
    // so there has to be one.
    if (length == 0) return none_result(code::unsuitable_arrays);
    // Held references keep every item alive for the whole call.
    std::vector<nb::object> held;
    std::vector<const DeviceArray*> items;
    held.reserve(size_t(length));
    items.reserve(size_t(length));
    int64_t total_rows = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        nb::handle item(PyList_GET_ITEM(states.ptr(), i));
        // inst_ptr does not verify the type, so this test must come before it.
        if (!nb::isinstance<DeviceArray>(item)) return none_result(code::unsuitable_arrays);
        const DeviceArray* a = nb::inst_ptr<DeviceArray>(item);
        if (!a->is_state() || a->rows() <= 0) return none_result(code::unsuitable_arrays);
        // Each later item must match the first in columns and default order; row counts may
        // differ. On the first pass `items` is still empty, hence the i > 0 guard.
        if (i > 0 && (a->primary.cols != items[0]->primary.cols || a->default_order != items[0]->default_order)) {
            return none_result(code::unsuitable_arrays);
        }
        // The builtin returns true when the sum does not fit, so a wrapped row total never reaches
        // the engine.
        if (__builtin_add_overflow(total_rows, a->rows(), &total_rows)) return none_result(code::unsuitable_arrays);
        held.push_back(nb::borrow(item));
        items.push_back(a);
    }
    const int32_t dtype = dtype_of_complex_type(precision);
    auto out = std::make_unique<DeviceArray>();
    // The work buffer is locked together with the inputs. A list may name one array several times,
    // and the repeats are passed on as they are.
    std::vector<const DeviceArray*> touched(items);
    touched.push_back(&work);
    // Size is judged on the rows of all items together: three states of 4 rows count as 12, since
    // many small inputs can make a large result.
    const ErrorCode c = on_device(MemoryLocks(touched, is_large_state(items[0]->qubits(), total_rows)), [&] {
        return engine::stack(items.data(), int64_t(items.size()), total_rows, dtype, work, *out);
    });
    return array_result(std::move(out), c);
}

nb::tuple add_qubits_to_state(DeviceArray& state, DeviceArray& work, int64_t a, PyInput position, PyInput flag) {
    ErrorCode read = engine::check_add_qubits(state, work, a);
    const int n = engine::whole_qubits(state);
    bool flag_value = false;
    // The order of these checks decides which code is answered: the arrays, then the flag, then an
    // empty batch, then the position. The mark on the flag's failure sets it apart from one of the
    // position.
    if (read == code::ok) read = mark_detail_1(convert_flag(flag, flag_value));
    if (read == code::ok && state.rows() == 0) read = code::bad_value;
    PositionList p;
    // n qubits leave n + 1 places for the new ones, before, between or after them: a 3-qubit state
    // has places 0 to 3.
    if (read == code::ok) read = convert_positions(position, n + 1, true, p);
    // A count of -1 marks a single integer; a list is refused even if it converted, because only
    // p.value is used below.
    if (read == code::ok && p.count != -1) read = code::bad_value;
    std::unique_ptr<DeviceArray> out;
    // Judged on the result, which is larger than the input: 14 qubits with 3 added count as 17.
    // `a` is narrowed to int only after the checks have passed.
    const bool large = read == code::ok && is_large_state(n + int(a), state.rows());
    const ErrorCode c = on_device(MemoryLocks({&state, &work}, large),
                                  [&] { return engine::add_qubits(state, work, a, p.value, read, out); });
    // Failures keep the three-part shape of the result, with False in the flag's place whatever
    // the caller passed.
    if (c != code::ok) return nb::make_tuple(nb::none(), c, false);
    return nb::make_tuple(give_to_python(std::move(out)), c, flag_value);
}

int normalize_state(DeviceArray& state, DeviceArray& work) {
    std::vector<uint8_t> flags;
    // No flags are asked for; the vector only satisfies the shared helper and is dropped.
    return locked_normalize(state, work, false, flags);
}

int reverse_state_qubits(DeviceArray& state, DeviceArray& work) { return locked_permute(state, work, nullptr); }

int permute_state_qubits(DeviceArray& state, DeviceArray& work, PyInput order) {
    return locked_permute(state, work, &order);
}
