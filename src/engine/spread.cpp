// Spread states: joining the communicator, the split of the index bits over the processes, each slice
// made or imported, and every process's agreement before and after.
#include "engine/spread.hpp"

#include <bit>

#include "device/transfer.hpp"
#include "device/work_buffer.hpp"
#include "distributed/measure.hpp"
#include "engine/call_scope.hpp"
#include "state/create.hpp"

namespace engine {

namespace {

ErrorCode import_slice(DeviceArray& state, const DeviceArray& work, const HostAmplitudes& slice, int nl) {
    if (slice.read != code::ok) return slice.read;
    if (slice.dtype == 0 || slice.ndim != 1 || slice.shape[0] != (int64_t(1) << nl)) return code::unsuitable_arrays;
    const uintptr_t align = slice.dtype == dtype_complex64 ? 4 : 8;
    if (slice.stride[0] != 1 || slice.data == nullptr || reinterpret_cast<uintptr_t>(slice.data) % align != 0) {
        return code::bad_array;
    }
    return import_state_contiguous(state, work, slice.data, slice.dtype);
}

// The slice of this process: |0...0> lies in the first slice only.
ErrorCode make_slice(DeviceArray& state, const DeviceArray* work, const HostAmplitudes* slice, int nl, int32_t dtype) {
    if (slice != nullptr) {
        if (ErrorCode e = allocate_state(state, nl, 1, dtype)) return e;
        return import_slice(state, *work, *slice, nl);
    }
    if (ErrorCode e = create_zero_state(state, nl, 1, dtype)) return e;
    if (state.distribution->rank == 0) return code::ok;
    const char zero[16] = {};
    return to_device(state.primary.origin(), zero, state.primary.element_size);
}

}  // namespace

ErrorCode create_spread_state(int64_t n, int32_t dtype, bool default_order, int64_t communicator,
                              ErrorCode communicator_read, const DeviceArray* work, const HostAmplitudes* slice,
                              std::unique_ptr<DeviceArray>& out) {
    if (!exchange::built_with_mpi() || dtype == 0 || n < 1 || n > 62) return code::unsuitable_arrays;
    if (communicator_read != code::ok) return communicator_read;
    auto d = std::make_shared<Distribution>();
    if (exchange::join(communicator, d->group, d->rank, d->size) != exchange::ok) return code::unsuitable_arrays;
    // A size that is not a power of two, or more processes than the state has amplitudes: no split.
    if (!std::has_single_bit(unsigned(d->size)) || std::countr_zero(unsigned(d->size)) >= n) {
        return code::unsuitable_arrays;
    }
    d->global = std::countr_zero(unsigned(d->size));
    d->n = int(n);
    for (int b = 0; b < d->n; ++b) d->holder[b] = int8_t(b);
    const int nl = d->local();
    auto state = std::make_unique<DeviceArray>();
    state->kind = kind_vector;
    state->default_order = default_order;
    state->distribution = d;
    ErrorCode read = code::ok;
    if (slice != nullptr && (work == nullptr || !fits_work_buffer_for(*work, nl, 1, dtype))) {
        read = code::unsuitable_arrays;
    }
    CallScope call(*state, CallKind::create);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        h.add(uint64_t(n)).add(uint64_t(dtype)).add(default_order).add(slice == nullptr);
    });
    if (begun != code::ok) return begun;
    ErrorCode made = make_slice(*state, work, slice, nl, dtype);
    if (made == code::ok) made = reserve_exchange(*d, state->primary.element_size);
    // Every process must have its slice, or none keeps a state.
    if (ErrorCode e = call.agree_on(made)) return e;
    out = std::move(state);
    return code::ok;
}

ErrorCode gather(DeviceArray& state, const DeviceArray& work, int64_t root, int64_t start, int64_t stop,
                 ErrorCode read, void* host) {
    CallScope call(state, CallKind::gather);
    const ErrorCode begun =
        call.begin(read, [&](CallHash& h) { h.add(uint64_t(root)).add(uint64_t(start)).add(uint64_t(stop)); });
    if (begun != code::ok) return begun;
    return gather_amplitudes(state, work, int(root), start, stop, host);
}

}  // namespace engine
