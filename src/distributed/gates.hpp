// Gates and circuits on distributed states: a gate's qubits made local (exchanging where one is global),
// renumbered onto the slice, and run there by the gate's own operation, so the arithmetic is the single
// process's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_sequence.hpp"

// A hash of a gate's ID and arguments as read (qubits as the caller numbered them), for the call check.
uint64_t hash_gate(const GateSpec& g, const GateArgs& a);

ErrorCode run_distributed_gate(const GateSpec& g, DeviceArray& state, const DeviceArray& work, GateArgs args);

// The sequence in order; before a gate that needs a global qubit, the local qubit needed latest
// (furthest next use in the rest of the sequence) is exchanged out. Between exchanges the gates run as
// one sequence on the slice. failed_at as for run_gate_sequence.
ErrorCode run_distributed_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates,
                                   size_t& failed_at);
