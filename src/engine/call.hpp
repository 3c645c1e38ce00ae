// Where a state's calls run, as the bindings need to know it: the whole state's qubit count, its
// work-buffer rule, whether its calls are collective, and the counters of a state spread over processes.
#pragma once
#include <cstdint>

#include "core/error_code.hpp"
#include "device/device_array.hpp"

namespace engine {

// The qubits of the whole state (of every process's slices together): what a call's qubit numbers count.
int whole_qubits(const DeviceArray& state);
// The most qubits a qubit-list gate (one set of qubits, run at once) may name on the state: a spread
// state's slice holds that many; a state held whole takes any list of its qubits.
int widest_list(const DeviceArray& state);
// The work-buffer rule of the state's operations: code::unsuitable_arrays when `work` does not fit it.
ErrorCode check_work(const DeviceArray& state, const DeviceArray& work);
// The same for an operation served on a state held whole only: code::unsuitable_arrays for a spread one too.
ErrorCode check_whole_work(const DeviceArray& state, const DeviceArray& work);
// Calls on this state are collective (every process makes them, in the same order), so each runs whole,
// one at a time in a process: the binding keeps the interpreter lock for them.
bool is_collective(const DeviceArray& state);

// While it lives, the thread reads a call's inputs, and Python code may run meanwhile (a list's __iter__,
// an item's conversion) and call in again: such a call on a spread state answers code::call_within_call
// at once, so that no process starts an exchange that the others do not make.
class ReadingInputs {
public:
    ReadingInputs() { ++depth(); }
    ~ReadingInputs() { --depth(); }
    ReadingInputs(const ReadingInputs&) = delete;
    ReadingInputs& operator=(const ReadingInputs&) = delete;
    static bool active() { return depth() > 0; }

private:
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
};

// (rank, processes, exchanges, bytes sent) of a state spread over processes.
struct SpreadCounters {
    int rank, processes;
    uint64_t exchanges, bytes_sent;
};
// False for a state held whole.
bool spread_counters(const DeviceArray& state, SpreadCounters& out);

}  // namespace engine
