// Python entry points of collapse measurement and qubit initialisation.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

#include "core/value_lists.hpp"
#include "device/device_array.hpp"
#include "module/py_input.hpp"
#include "platform/complex.hpp"

namespace nb = nanobind;

// The arguments of an initialisation as read: the qubits (count 0: every qubit) and what to prepare
// them in: (alpha, beta) pairs (p as prepare_qubits takes it) or, for a joint state, its amplitudes.
struct Initialisation {
    PositionList list;
    bool preparing = false;
    bool joint = false;  // 初始化_方法_内核
    std::vector<kd::complex128> alpha, beta;
    int64_t p = -1;
    std::vector<kd::complex128> amplitudes;
};

nb::tuple collapse_measurement(DeviceArray& state, DeviceArray& work, PyInput qubits, nb::str mode, PyInput flag);
int initialize_qubits(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput theta, PyInput phi,
                      PyInput vectors);
int initialize_qubit_state(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput amplitudes);
