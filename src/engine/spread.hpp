// States spread over processes: creation from a communicator (in |0...0> or from each process's slice)
// and the gathering of amplitudes on one process.
#pragma once
#include <cstdint>
#include <memory>

#include "device/device_array.hpp"
#include "engine/state.hpp"

namespace engine {

// A state of n qubits of `dtype` (0: the precision was not a complex type) spread over the processes of
// the communicator whose Fortran handle is `communicator` (`communicator_read`: the outcome of reading
// it), in |0...0>, or from each process's `slice` (one dimension of the slice's length, contiguous; then
// `work` must be a work buffer for the slice; null: none was given). Every process must have its slice, or
// none keeps a state.
ErrorCode create_spread_state(int64_t n, int32_t dtype, bool default_order, int64_t communicator,
                              ErrorCode communicator_read, const DeviceArray* work, const HostAmplitudes* slice,
                              std::unique_ptr<DeviceArray>& out);

// Amplitudes [start, stop) of the whole state, in the single-process layout, to `host` on process `root`
// (host unused elsewhere); `read` as in engine/measure.hpp.
ErrorCode gather(DeviceArray& state, const DeviceArray& work, int64_t root, int64_t start, int64_t stop,
                 ErrorCode read, void* host);

}  // namespace engine
