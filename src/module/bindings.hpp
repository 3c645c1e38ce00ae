// The Python-facing engine functions, registered in order by module.cpp.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

#include "device/device_array.hpp"
#include "module/convert.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

// Error-code decoders.
int64_t decode_code(int64_t c);
int64_t decode_detail(int64_t c);
bool is_input_error(int64_t c);

// The seed is one per module, shared by every array and host thread; reseed_sampling, which stores
// it, also puts the draw counter back to 0.
void set_sampling_seed(uint32_t seed);
// With default_order true, qubit 0 is the most significant bit of an amplitude index, with false
// the least; array_repr prints which one an array has.
int set_bit_order(DeviceArray& state, bool default_order);

// Creation, import, readback, copies and row selection.
nb::tuple allocate_work_buffer(int64_t n, int64_t rows, PyInput precision, int64_t extra);
nb::tuple create_initial_state(int64_t n, int64_t rows, PyInput precision, bool one_dimensional,
                               bool default_order);
// A PyInput arrives unchecked, as run_circuit shows for its gates, so the type test belongs in the
// function body.
nb::tuple array_parameters(PyInput array);
nb::tuple import_initial_state(int64_t n, int64_t rows, PyInput precision, bool one_dimensional,
                               bool default_order, DeviceArray& work, HostArray host);
nb::tuple copy_state_vector(DeviceArray& state, DeviceArray& work);
nb::tuple select_rows_view(DeviceArray& state, PyInput index);
nb::tuple read_state_vector(DeviceArray& state, DeviceArray& work);

// repr() of a 显存数组.
std::string array_repr(const DeviceArray& array);
