// Views, sharing and bit order: the state/ view operations on the rows the caller resolved, and the
// conditions under which a state's memory is one tensor.
#include "engine/views.hpp"

#include "engine/call_scope.hpp"
#include "platform/runtime.hpp"
#include "state/readback.hpp"

namespace engine {

ErrorCode select(DeviceArray& state, const RowChoice& choice, ErrorCode read, std::unique_ptr<DeviceArray>& out) {
    CallScope call(state, CallKind::select);
    if (state.kind == kind_vector) return code::bad_value;  // a kind-1 state has no rows to choose
    if (!state.is_state()) return code::unsuitable_arrays;
    if (ErrorCode e = call.begin(read)) return e;
    auto view = std::make_unique<DeviceArray>();
    begin_view(state, *view);
    switch (choice.form) {
        case RowChoice::Form::one: select_row(state, *view, choice.first); break;
        case RowChoice::Form::strided: select_strided(state, *view, choice.first, choice.step, choice.count); break;
        case RowChoice::Form::listed:
            if (ErrorCode c = select_rows(state, *view, choice.rows.data(), int64_t(choice.rows.size()))) return c;
            break;
    }
    out = std::move(view);
    return code::ok;
}

Unshared share(DeviceArray& state, bool copy) {
    CallScope call(state, CallKind::share);
    if (!state.is_state()) return Unshared::work_buffer;
    if (call.spread()) return Unshared::spread;
    if (copy) return Unshared::none;
    if (state.row_table) return Unshared::row_table;
    rt::share_with_host(state.primary.data);
    return Unshared::none;
}

ErrorCode set_bit_order(DeviceArray& state, bool default_order) {
    CallScope call(state, CallKind::bit_order);
    const ErrorCode read = state.is_state() ? code::ok : code::unsuitable_arrays;
    if (ErrorCode e = call.begin(read, [&](CallHash& h) { h.add(default_order); })) return e;
    state.default_order = default_order;
    return code::ok;
}

}  // namespace engine
