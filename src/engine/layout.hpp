// Calls that change a state's layout or make a new state from it: normalisation, qubit order, copies,
// stacking, and the initialisation (reset, then preparation) of chosen qubits.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/value_lists.hpp"
#include "device/device_array.hpp"
#include "platform/complex.hpp"

namespace engine {

// As in engine/measure.hpp, `read` is the first failure of the work-buffer check and the reading.

// Every row scaled to norm 1; flags[r] (one per row) is 1 for a row that could not be (then
// code::not_normalisable). `with_flags` (whether the caller answers the flags) is part of the agreement.
ErrorCode normalize(DeviceArray& state, const DeviceArray& work, bool with_flags, ErrorCode read, uint8_t* flags);
// Qubit i takes what qubit order[i] held (order: a permutation of the whole state's qubits); a null order
// reverses the qubits.
ErrorCode permute(DeviceArray& state, const DeviceArray& work, const int64_t* order, ErrorCode read);
// A copy of the state (spread as it is) into `out`.
ErrorCode copy(DeviceArray& state, const DeviceArray& work, ErrorCode read, DeviceArray& out);
// The rows of `items` (states of one shape and order, none spread) stacked into a batch of total_rows, of
// `dtype`, through `work` (a work buffer made for that batch).
ErrorCode stack(const DeviceArray* const* items, int64_t count, int64_t total_rows, int32_t dtype,
                DeviceArray& work, DeviceArray& out);

// The checks of a qubit addition before its other inputs are read: the work buffer (of a state held whole
// only) and a count of new qubits a in 1 ... 62 - n.
ErrorCode check_add_qubits(const DeviceArray& state, const DeviceArray& work, int64_t a);
// A new state of n + a qubits: the state's rows with `a` new qubits in |0>, the first at qubit `position`
// (0 ... n) of the new state, in its bit order.
ErrorCode add_qubits(DeviceArray& state, const DeviceArray& work, int64_t a, int64_t position, ErrorCode read,
                     std::unique_ptr<DeviceArray>& out);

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
// The listed qubits reset (measured, under the module's counter rule), then prepared as `init` says.
ErrorCode initialize(DeviceArray& state, const DeviceArray& work, const Initialisation& init, ErrorCode read);

}  // namespace engine
