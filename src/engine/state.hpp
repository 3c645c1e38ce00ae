// States held whole on one process and their work buffers: made, imported from host memory, read back.
#pragma once
#include <cstdint>
#include <memory>

#include "core/error_code.hpp"
#include "device/device_array.hpp"

namespace engine {

// A host array as the caller found it: `read` the outcome of finding one in host memory at all; its
// element kind (dtype_complex64, dtype_complex128, or 0 for any other), its dimensions and, for each of
// the first two, its extent and its stride in elements.
struct HostAmplitudes {
    ErrorCode read = code::ok;
    const void* data = nullptr;
    int32_t dtype = 0;
    int64_t ndim = 0;
    int64_t shape[2] = {}, stride[2] = {};
};

// The shape of a new state or work buffer: n qubits, rows, the element kind (0: the precision was not a
// complex type); for a state whether it is one-dimensional (then of one row) and its bit order.
struct NewState {
    int64_t n = 0, rows = 0;
    int32_t dtype = 0;
    bool one_dimensional = false, default_order = true;
};

// The first checks of a new state's shape: code::unsuitable_arrays for a qubit count outside 1 ... 62,
// no rows, no complex type or a one-dimensional state of other than one row; code::allocation_refused
// for more than 2^32 rows. Also what decides whether the call is large (after a passed check only).
ErrorCode check_new_state(const NewState& shape);

// A work buffer for (n, rows, dtype) with `extra` words a row; `read` as check_new_state answers it
// (and code::unsuitable_arrays for a negative extra).
ErrorCode make_work_buffer(const NewState& shape, int64_t extra, ErrorCode read, std::unique_ptr<DeviceArray>& out);
// A state of that shape in |0...0>.
ErrorCode create_state(const NewState& shape, ErrorCode read, std::unique_ptr<DeviceArray>& out);
// A state of that shape filled from `host` ((2^n,) for one row or (rows, 2^n); elements contiguous in a
// row, aligned to their parts; a negative row stride reads the rows back to front), through `work`.
ErrorCode import_state(const NewState& shape, const DeviceArray& work, const HostAmplitudes& host, ErrorCode read,
                       std::unique_ptr<DeviceArray>& out);

// The state's rows in logical order to `host` (rows x 2^n amplitudes, dense). Of a state held whole only:
// code::unsuitable_arrays for a spread one. `read` as in engine/measure.hpp.
ErrorCode read_amplitudes(DeviceArray& state, ErrorCode read, void* host);

}  // namespace engine
