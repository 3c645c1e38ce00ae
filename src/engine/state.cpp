// States held whole: their shape checked, then made or imported by the state/ operations, or read back.
#include "engine/state.hpp"

#include "device/work_buffer.hpp"
#include "engine/call_scope.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace engine {

namespace {

constexpr int64_t max_rows = int64_t(1) << 32;

// Sets only the kind and the bit order; memory comes later, from create_zero_state or
// allocate_state, once call.begin has let the call through.
std::unique_ptr<DeviceArray> new_state(const NewState& shape) {
    auto state = std::make_unique<DeviceArray>();
    state->kind = shape.one_dimensional ? kind_vector : kind_batch;
    state->default_order = shape.default_order;
    return state;
}

// Element-type and alignment checks of an import source: code::unsuitable_arrays for a non-complex type,
// code::bad_array if misaligned.
ErrorCode check_element(const HostAmplitudes& host, const void* address) {
    if (host.dtype == 0) return code::unsuitable_arrays;
    // Alignment is asked of one real part, not of the whole element: address 20 passes for
    // complex64 but fails for complex128.
    const uintptr_t align = host.dtype == dtype_complex64 ? 4 : 8;
    if (reinterpret_cast<uintptr_t>(address) % align != 0) return code::bad_array;
    return code::ok;
}

// Fills a state that already has its memory. Shape faults are answered before a bad stride or a
// null address, and misalignment comes last.
ErrorCode import_into(DeviceArray& state, const DeviceArray& work, const HostAmplitudes& host, int n, int64_t rows) {
    if (host.read != code::ok) return host.read;
    const int64_t cols = int64_t(1) << n;
    const char* address = static_cast<const char*>(host.data);
    if (host.ndim == 1) {
        if (rows != 1 || host.shape[0] != cols) return code::unsuitable_arrays;
        if (host.stride[0] != 1 || address == nullptr) return code::bad_array;
        if (ErrorCode c = check_element(host, address)) return c;
        return import_state_contiguous(state, work, address, host.dtype);
    }
    if (host.ndim != 2) return code::unsuitable_arrays;
    if (host.shape[0] != rows || host.shape[1] != cols) return code::unsuitable_arrays;
    if (host.stride[1] != 1 || address == nullptr) return code::bad_array;
    int64_t stride = host.stride[0];
    // With 3 rows of 4 amplitudes and stride -4, the address moves back 8 elements to the lowest
    // row in memory and the stride becomes 4. The view then gets offset 8 and row stride -4, so
    // logical rows 0, 1, 2 start at 8, 4, 0.
    if (stride < 0) {
        if (host.dtype == 0) return code::unsuitable_arrays;
        // Copy the host rows in memory order; the new view reads them back to front.
        address += (rows - 1) * int64_t(element_size_of(host.dtype)) * stride;
        stride = -stride;
        state.primary.offset = cols * (rows - 1);
        state.primary.row_stride = -cols;
    }
    // A zero stride would lay all the rows on the same host elements; a single row has no next one
    // to step to, so there it passes.
    if (rows != 1 && stride == 0) return code::internal;
    if (ErrorCode c = check_element(host, address)) return c;
    return import_state(state, work, address, stride, host.dtype);
}

}  // namespace

ErrorCode check_new_state(const NewState& shape) {
    // The limit of 62 keeps int64_t(1) << n positive, which the column counts here rely on.
    if (shape.dtype == 0 || shape.n < 1 || shape.n > 62 || shape.rows <= 0) return code::unsuitable_arrays;
    if (shape.rows > max_rows) return code::allocation_refused;
    // A one-dimensional state holds exactly one vector.
    if (shape.one_dimensional && shape.rows != 1) return code::unsuitable_arrays;
    return code::ok;
}

ErrorCode make_work_buffer(const NewState& shape, int64_t extra, ErrorCode read, std::unique_ptr<DeviceArray>& out) {
    auto work = std::make_unique<DeviceArray>();
    CallScope call(*work, CallKind::work_buffer);
    if (ErrorCode c = cuda_ready_check()) return c;  // before the checks: a device that cannot allocate at all
    // Replaces only a passed outcome, so an earlier failure keeps its own code.
    if (read == code::ok && extra < 0) read = code::unsuitable_arrays;
    if (ErrorCode e = call.begin(read)) return e;
    const ErrorCode c = build_work_buffer(*work, int(shape.n), shape.rows, shape.dtype, extra);
    if (c == code::ok) out = std::move(work);
    return c;
}

ErrorCode create_state(const NewState& shape, ErrorCode read, std::unique_ptr<DeviceArray>& out) {
    auto state = new_state(shape);
    CallScope call(*state, CallKind::create);
    if (ErrorCode e = call.begin(read)) return e;
    const ErrorCode c = create_zero_state(*state, int(shape.n), shape.rows, shape.dtype);
    if (c == code::ok) out = std::move(state);
    return c;
}

ErrorCode import_state(const NewState& shape, const DeviceArray& work, const HostAmplitudes& host, ErrorCode read,
                       std::unique_ptr<DeviceArray>& out) {
    auto state = new_state(shape);
    CallScope call(*state, CallKind::create);
    // The fit is tested only after a passed check, since a failed one may leave n or rows out of
    // range for it.
    if (read == code::ok && !fits_work_buffer_for(work, int(shape.n), shape.rows, shape.dtype)) {
        read = code::unsuitable_arrays;
    }
    if (ErrorCode e = call.begin(read)) return e;
    // Allocation precedes the look at the host array, so a bad array is found with the memory
    // already taken; the state is then destroyed on return and out stays untouched.
    if (ErrorCode a = allocate_state(*state, int(shape.n), shape.rows, shape.dtype)) return a;
    const ErrorCode c = import_into(*state, work, host, int(shape.n), shape.rows);
    if (c == code::ok) out = std::move(state);
    return c;
}

ErrorCode read_amplitudes(DeviceArray& state, ErrorCode read, void* host) {
    CallScope call(state, CallKind::read);
    // Tested ahead of begin, so a spread state gets this answer whatever read holds.
    if (call.spread()) return code::unsuitable_arrays;  // its slice alone is no state: gather it
    if (ErrorCode e = call.begin(read)) return e;
    return read_state(state, host);
}

}  // namespace engine
