// Where a state's calls run: its whole qubit count, its work-buffer rule and whether its calls are collective.
#include "engine/call.hpp"

#include "device/work_buffer.hpp"
#include "distributed/distribution.hpp"

namespace engine {

int whole_qubits(const DeviceArray& state) {
    const Distribution* d = spread_of(state);
    return d != nullptr ? d->n : state.qubits();
}

ErrorCode check_work(const DeviceArray& state, const DeviceArray& work) {
    const bool fits = spread_of(state) != nullptr ? fits_slice_work_buffer(state, work) : fits_work_buffer(state, work);
    return fits ? code::ok : code::unsuitable_arrays;
}

ErrorCode check_whole_work(const DeviceArray& state, const DeviceArray& work) {
    return fits_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
}

bool is_collective(const DeviceArray& state) { return spread_of(state) != nullptr; }

bool spread_counters(const DeviceArray& state, SpreadCounters& out) {
    const Distribution* d = spread_of(state);
    if (d == nullptr) return false;
    out = {d->rank, d->size, d->swaps, d->bytes_exchanged};
    return true;
}

}  // namespace engine
