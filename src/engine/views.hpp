// Windows onto a state's memory: views of chosen rows, the amplitudes shared as one tensor (DLPack), and
// the bit order through which its qubits are read.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_code.hpp"
#include "device/device_array.hpp"

namespace engine {

// The rows of a batch a view shows, as the caller resolved them (every index within the rows): one row
// (a kind-1 view), `count` rows first, first + step, ... , or the listed rows in order.
struct RowChoice {
    enum class Form { one, strided, listed } form = Form::one;
    int64_t first = 0, step = 1, count = 0;
    std::vector<int64_t> rows;
};

// A view of the chosen rows of `state` (a batch), sharing its memory; `read` is the first failure of the
// reading of the choice. code::bad_value for a kind-1 state, code::unsuitable_arrays for a work buffer
// (before the reading's failure), code::repeated_entry for a listed row named twice.
ErrorCode select(DeviceArray& state, const RowChoice& choice, ErrorCode read, std::unique_ptr<DeviceArray>& out);

// Why the amplitudes cannot be exported (DLPack).
enum class Unshared { none, work_buffer, row_table, spread };
// Whether they can, as one tensor sharing the memory (then it is made visible to the host where the
// backend needs that) or as a copy: a work buffer has no amplitudes, a state spread over processes is
// no state in its slice alone (in that process's qubit order), and a view through a row table (its
// rows at no fixed stride) can be copied only.
Unshared share(DeviceArray& state, bool copy);

// The bit order through which the state's qubits are read (default: qubit 0 is the most significant
// index bit), set after any call working on its memory; code::unsuitable_arrays for a work buffer.
ErrorCode set_bit_order(DeviceArray& state, bool default_order);

}  // namespace engine
