// Where a state's calls run, as the bindings need to know it: the whole state's qubit count, its
// work-buffer rule, whether its calls are collective, and the counters of a state spread over processes.
#pragma once
#include <cstdint>

#include "core/error_code.hpp"
#include "device/device_array.hpp"

namespace engine {

// The qubits of the whole state (of every process's slices together): what a call's qubit numbers count.
int whole_qubits(const DeviceArray& state);
// The work-buffer rule of the state's operations: code::unsuitable_arrays when `work` does not fit it.
ErrorCode check_work(const DeviceArray& state, const DeviceArray& work);
// The same for an operation served on a state held whole only: code::unsuitable_arrays for a spread one too.
ErrorCode check_whole_work(const DeviceArray& state, const DeviceArray& work);
// Calls on this state are collective (every process makes them, in the same order), so each runs whole,
// one at a time in a process: the binding keeps the interpreter lock for them.
bool is_collective(const DeviceArray& state);

// (rank, processes, exchanges, bytes sent) of a state spread over processes.
struct SpreadCounters {
    int rank, processes;
    uint64_t exchanges, bytes_sent;
};
// False for a state held whole.
bool spread_counters(const DeviceArray& state, SpreadCounters& out);

}  // namespace engine
