// The Python entry point 量子门_内核: checks, parameter conversion and dispatch of every gate kind of the catalogue.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>

#include "device/device_array.hpp"
#include "gates/gate_table.hpp"
#include "module/gate_params.hpp"

namespace nb = nanobind;

// (gate ID, state, work buffer, parameter tuple) -> ErrorCode.
int apply_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params);

// Reads a gate's parameter tuple (of the row's length) for a state of n qubits whose qubit lists may name
// at most `widest` qubits (engine::widest_list) into plain arguments, with the codes and details of
// 量子门_内核, and makes the checks its operation makes before it runs. A diagonal's or unitary's host
// coefficients are held by `coefficients` for as long as `args` is used.
ErrorCode read_gate_call(const GateSpec& g, PyObject* params, int n, int widest, GateArgs& args,
                         std::optional<HostCoefficients>& coefficients);
