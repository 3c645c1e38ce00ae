// Python side of sampling: measurement modes, qubit lists for the sampler, and histograms as Python results.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>

#include "device/device_array.hpp"
#include "device/qubit_list.hpp"
#include "core/error_code.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

enum class MeasureMode { samples, bit_strings, integers, vector_pair };

// "样本", "计数", "计数int" or "双向量", compared exactly; false for any other text.
bool parse_measure_mode(nb::handle mode, MeasureMode& out);

// The measured list of a sampling call on `state`: None gives k = 0 (outcomes are amplitude indices);
// otherwise entry j is the amplitude bit that becomes outcome bit j (engine::measured_qubits_as_bits).
// Repeats are allowed. Conversion codes pass unchanged; a count outside 1 .. 64 gives code::bad_array for
// a host array and code::bad_value for any other form.
ErrorCode resolve_measured_qubits(nb::handle qubits, const DeviceArray& state, QubitList& measured, uint32_t& k);

// The counting entry: counts rows x shots host outcomes (row-major) by count_histograms with the
// interpreter lock released, and converts the histograms by `mode` (a counting mode): merged gives one
// result, per-row counting a list of `rows`. count_histograms' code::histogram_too_large passes unchanged.
ErrorCode counts_to_python(const uint64_t* outcomes, int64_t rows, int64_t shots, int width, bool merged,
                           MeasureMode mode, nb::object& result);

// 重复测量_内核(state, work buffer, shots, qubits, mode, merge flag) -> (result, code).
nb::tuple repeated_measurement(DeviceArray& state, DeviceArray& work, int64_t shots, PyInput qubits, nb::str mode,
                               PyInput flag);
