// Coefficient types of the gate operations, shared by the engine and the binding layer.
#pragma once
#include "platform/complex.hpp"

using kd::Coeff;

// A 2x2 matrix mapping (a0, a1) to (m00 a0 + m01 a1, m10 a0 + m11 a1).
struct Matrix2x2 {
    Coeff m00, m01, m10, m11;
};

// A one-angle rotation: its matrix, and that matrix's formula as the gate reference writes it.
struct Rotation {
    Matrix2x2 (*matrix)(double);
    const char* formula;
};

// What a family's operation takes from its member's row: a fixed matrix or phase, or a rotation.
struct GateConstants {
    Matrix2x2 matrix{};
    Coeff phase{};
    const Rotation* rotation = nullptr;
};
