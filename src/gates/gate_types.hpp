// Coefficient types of the gate operations, shared by the engine and the binding layer.
#pragma once
#include "platform/complex.hpp"

using kd::Coeff;

// A 2x2 matrix mapping (a0, a1) to (m00 a0 + m01 a1, m10 a0 + m11 a1).
struct Matrix2x2 {
    Coeff m00, m01, m10, m11;
};
