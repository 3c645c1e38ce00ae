// The matrices and phases that give the gate kinds their meaning, each formed in one evaluation order.
#pragma once
#include <cmath>

#include "gates/gate_types.hpp"

namespace gate_matrices {

inline constexpr double r = 0.7071067811865476;  // 1 / sqrt(2)

inline constexpr Matrix2x2 pauli_x{{0, 0}, {1, 0}, {1, 0}, {0, 0}};
inline constexpr Matrix2x2 pauli_y{{0, 0}, {0, -1}, {0, 1}, {0, 0}};
inline constexpr Matrix2x2 hadamard{{r, 0}, {r, 0}, {r, 0}, {-r, 0}};
// Squaring this gives pauli_x: each diagonal entry of the square is 0.5i - 0.5i = 0 and each
// off-diagonal one 0.5 + 0.5 = 1.
inline constexpr Matrix2x2 sqrt_x{{0.5, 0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}};
inline constexpr Matrix2x2 sqrt_x_dagger{{0.5, -0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}};

inline Coeff expi(double theta) { return {std::cos(theta), std::sin(theta)}; }

// The half angle gives the matrix a period of 4π: at θ = 2π it is minus the identity, and at θ = π
// it is -i times pauli_x, up to rounding.
inline Matrix2x2 rx(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return {{c, 0}, {0, -s}, {0, -s}, {c, 0}};
}
inline Matrix2x2 ry(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return {{c, 0}, {-s, 0}, {s, 0}, {c, 0}};
}
inline Matrix2x2 rz(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return {{c, -s}, {0, 0}, {0, 0}, {c, s}};
}
inline constexpr Rotation rx_rotation{rx, "rx(θ) = [[c, −i·s], [−i·s, c]]"};
inline constexpr Rotation ry_rotation{ry, "ry(θ) = [[c, −s], [s, c]]"};
inline constexpr Rotation rz_rotation{rz, "rz(θ) = diag(c − i·s, c + i·s)"};

// φ + λ is summed before its cosine and sine are taken, so the sum must be finite as well as each
// angle; the reading steps for three angles require that. With φ = λ = 0 the result equals ry(θ).
inline Matrix2x2 u(double theta, double phi, double lambda) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const Coeff el = expi(lambda), ep = expi(phi), epl = expi(phi + lambda);
    return {{c, 0}, {-s * el.re, -s * el.im}, {s * ep.re, s * ep.im}, {c * epl.re, c * epl.im}};
}
inline constexpr const char* u_formula = "u(θ, φ, λ) = [[c, −s·e^{iλ}], [s·e^{iφ}, c·e^{i(φ+λ)}]]";

}  // namespace gate_matrices
