// Gates and circuits: on the state whole, or on a spread state's slices with the exchanges they need.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_sequence.hpp"
#include "gates/gate_table.hpp"

namespace engine {

// Gate `id` (its row g, null for an unknown ID) with its arguments as read; `read` is the first failure of
// the work-buffer check and the reading. The gate's own checks follow the reading.
ErrorCode apply_gate(DeviceArray& state, const DeviceArray& work, int64_t id, const GateSpec* g, GateArgs& args,
                     ErrorCode read);

// A circuit's outcome: its code and the item it names (-1: none): the item that failed to read, the gate
// (or first gate of the group) that failed to run, or on success the count of gates run (or of sweeps).
struct CircuitOutcome {
    ErrorCode code = code::ok;
    int64_t at = 0;
};

// The gates of a circuit as read: `items` the list's length (-1: the list itself failed to read),
// `failed_item` the first item that failed (-1: none; then `read` is its failure). With sweeps, the state
// is left as it is and only the sweeps of the run are counted (on a state held whole). The gates from
// `first` on run (a call that resumes one stopped by an interrupt). A call on a state held whole, on a
// thread that takes interrupts, stops at a group boundary for a pending one: code::interrupted, `at` the
// gates applied; a spread state's call runs whole.
CircuitOutcome run_circuit(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, int64_t items,
                           int64_t failed_item, ErrorCode read, size_t* sweeps, size_t first = 0);

}  // namespace engine
