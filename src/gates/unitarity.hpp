// The unitarity check of a dense gate matrix in host memory: U^dagger U against the identity, as a blocked
// product over the host threads of a caller's runner.
#pragma once
#include <cstdint>
#include <functional>

// A d x d complex64 or complex128 host matrix read through its strides (in elements): entry (row, column)
// at base + row * row_stride + column * column_stride. Nothing is copied beyond a few panels.
struct HostMatrixView {
    const char* base = nullptr;
    int64_t row_stride = 0, column_stride = 0;
    int64_t dim = 0;
    bool single = false;  // complex64 entries (widened to double as they are read)
};

// Runs part(p) for every p in [0, parts) on the caller's threads, returning when all have finished.
using PartRunner = std::function<void(int parts, const std::function<void(int part)>& part)>;

// Whether every entry of U^dagger U, (U^dagger U)_ij = sum_r conj(U_ri) U_rj summed in double, lies within
// `tolerance` (distance in the complex plane) of the identity's; a NaN anywhere fails. The upper triangle
// is computed (the product is Hermitian) in blocks of columns, each a task taken by the next free thread;
// a failing block stops the others at their next block. `threads` parts are run.
bool columns_orthonormal(const HostMatrixView& u, double tolerance, int threads, const PartRunner& run);
