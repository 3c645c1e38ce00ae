// repr() of a 显存数组: what the Python layer needs to tell arrays apart while debugging.
#include <string>

#include "module/bindings.hpp"

std::string array_repr(const DeviceArray& a) {
    std::string s = "<显存数组 ";
    if (a.is_state()) {
        s += a.kind == kind_vector ? "vector (kind 1), " : "batch (kind 2), ";
        s += a.single_precision() ? "complex64, " : "complex128, ";
        s += std::to_string(a.qubits()) + (a.qubits() == 1 ? " qubit, " : " qubits, ");
        s += std::to_string(a.rows()) + (a.rows() == 1 ? " row, " : " rows, ");
        s += a.default_order ? "qubit 0 most significant, " : "qubit 0 least significant, ";
        if (a.row_table) s += "row table, ";
    } else if (a.kind == kind_work) {
        // A work buffer keeps its size and the rows it serves, not the state's qubits or precision.
        s += "work buffer (kind 3), " + std::to_string(a.primary.count) + " words for up to " +
             std::to_string(a.secondary.rows) + " rows, ";
    } else {
        s += "kind " + std::to_string(a.kind) + ", ";
    }
    return s + std::to_string(a.device_bytes()) + " bytes>";
}
