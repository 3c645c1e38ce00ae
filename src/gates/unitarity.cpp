// U^dagger U in blocks of columns: each block pair is summed over panels of rows packed into planes, by a
// register tile of 4 x 4 entries (16 complex sums, 4 FMAs each per row: 12 of the 16 registers AVX2 has).
#include "gates/unitarity.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/host_lanes.hpp"

namespace {

using host_lanes::Lanes;
constexpr int lanes = host_lanes::width;     // entries i of a tile, side by side in one vector
constexpr int across = 4;                    // entries j of a tile, each a broadcast
constexpr int64_t step = 12;                 // block widths are multiples of both tile sides
static_assert(step % lanes == 0 && step % across == 0);
constexpr int64_t widest = 8 * step;         // columns of a block: 24 runs of lanes or of across
constexpr int64_t panel_rows = 64;           // rows per packed panel: both packs stay in the core's L2
// Complex multiply-adds a part takes at least, so that small matrices run on the calling thread alone.
constexpr double part_work = double(1 << 21);

// One block pair's work: columns [i0, i0 + width) against [j0, j0 + width), width a multiple of step.
// Each entry's two sums run over the rows in ascending order, two FMAs per row each.
class BlockProduct {
public:
    BlockProduct(const HostMatrixView& u, int64_t width)
        : u_(u), width_(width), kc_(std::min(panel_rows, u.dim)), left_(size_t(kc_ * width * 2)),
          right_(size_t(kc_ * width * 2)), sums_(size_t(2 * width * width)) {}

    // Whether every entry of the block pair lies within tolerance of the identity's.
    bool within(int64_t i0, int64_t j0, double tolerance) {
        std::fill(sums_.begin(), sums_.end(), 0.0);
        const int64_t area = width_ * width_;
        for (int64_t r0 = 0; r0 < u_.dim; r0 += kc_) {
            const int64_t kc = std::min(kc_, u_.dim - r0);
            pack(r0, kc, i0, j0);
            for (int64_t s = 0; s < width_ / across; ++s) {
                for (int64_t q = 0; q < width_ / lanes; ++q) {
                    tile(left_.data() + q * kc * 2 * lanes, right_.data() + s * kc * 2 * across, kc,
                         sums_.data() + s * across * width_ + q * lanes);
                }
            }
        }
        for (int64_t jj = 0; jj < width_ && j0 + jj < u_.dim; ++jj) {
            for (int64_t ii = 0; ii < width_ && i0 + ii < u_.dim; ++ii) {
                const double* e = sums_.data() + jj * width_ + ii;
                const double dre = e[0] - (i0 + ii == j0 + jj ? 1.0 : 0.0);
                const double dim = e[area];
                // Written as a "within" test so that a NaN fails it.
                if (!(std::sqrt(dre * dre + dim * dim) <= tolerance)) return false;
            }
        }
        return true;
    }

private:
    // Rows [r0, r0 + kc): the left columns as (re, im) runs of `lanes` per row, the right ones as runs of
    // `across`; columns past the matrix are zeros.
    void pack(int64_t r0, int64_t kc, int64_t i0, int64_t j0) {
        if (u_.single) {
            pack_as<float>(r0, kc, i0, left_.data(), lanes);
            pack_as<float>(r0, kc, j0, right_.data(), across);
        } else {
            pack_as<double>(r0, kc, i0, left_.data(), lanes);
            pack_as<double>(r0, kc, j0, right_.data(), across);
        }
    }

    // Columns [c0, c0 + width) of rows [r0, r0 + kc) into runs of `run` columns: run q of row r at
    // (q * kc + r) * 2 * run, its real parts then its imaginary ones.
    template <class Part>
    void pack_as(int64_t r0, int64_t kc, int64_t c0, double* to, int run) const {
        const auto* parts = reinterpret_cast<const Part*>(u_.base);
        const int64_t inside = std::min(width_, u_.dim - c0);
        for (int64_t r = 0; r < kc; ++r) {
            const Part* row = parts + 2 * ((r0 + r) * u_.row_stride + c0 * u_.column_stride);
            for (int64_t q = 0; q < width_ / run; ++q) {
                double* at = to + (q * kc + r) * 2 * run;
                for (int l = 0; l < run; ++l) {
                    const int64_t c = q * run + l;
                    const bool in = c < inside;
                    at[l] = in ? double(row[2 * c * u_.column_stride]) : 0.0;
                    at[run + l] = in ? double(row[2 * c * u_.column_stride + 1]) : 0.0;
                }
            }
        }
    }

    // Adds kc packed rows to lanes x across entries of the sums (entry (i, j) at j * width + i, the real
    // parts, then the imaginary ones width^2 further), conj(x) y for left x and right y:
    //   re += x.re * y.re, then + x.im * y.im;  im += x.re * y.im, then - x.im * y.re.
    void tile(const double* a, const double* b, int64_t kc, double* sums) const {
        const int64_t area = width_ * width_;
        Lanes re[across], im[across];
        for (int j = 0; j < across; ++j) {
            re[j] = host_lanes::load(sums + j * width_);
            im[j] = host_lanes::load(sums + area + j * width_);
        }
        for (int64_t r = 0; r < kc; ++r, a += 2 * lanes, b += 2 * across) {
            const Lanes x_re = host_lanes::load(a), x_im = host_lanes::load(a + lanes);
            for (int j = 0; j < across; ++j) {
                const Lanes y_re = host_lanes::splat(b[j]), y_im = host_lanes::splat(b[across + j]);
                re[j] = host_lanes::add_product(x_im, y_im, host_lanes::add_product(x_re, y_re, re[j]));
                im[j] = host_lanes::less_product(x_im, y_re, host_lanes::add_product(x_re, y_im, im[j]));
            }
        }
        for (int j = 0; j < across; ++j) {
            host_lanes::store(sums + j * width_, re[j]);
            host_lanes::store(sums + area + j * width_, im[j]);
        }
    }

    const HostMatrixView& u_;
    int64_t width_, kc_;
    std::vector<double> left_, right_, sums_;
};

// Matrices up to this side are checked entry by entry on the calling thread: padded to a block's width,
// their tiles would take as many multiply-adds as the entries' own sums, and the packs' allocations and
// the runner's call cost more than both (a small gate's check then costs less than its launch).
constexpr int64_t direct_dim = 8;

// Every entry of U^dagger U, each sum the tiles' (rows ascending, the same two FMAs per row and part).
template <class Part>
bool entries_within(const HostMatrixView& u, double tolerance) {
    const auto* parts = reinterpret_cast<const Part*>(u.base);
    const auto part = [&](int64_t r, int64_t c, int p) {
        return double(parts[2 * (r * u.row_stride + c * u.column_stride) + p]);
    };
    for (int64_t i = 0; i < u.dim; ++i) {
        for (int64_t j = 0; j < u.dim; ++j) {
            double s_re = 0.0, s_im = 0.0;
            for (int64_t r = 0; r < u.dim; ++r) {
                const double x_re = part(r, i, 0), x_im = part(r, i, 1);
                const double y_re = part(r, j, 0), y_im = part(r, j, 1);
                s_re = std::fma(x_im, y_im, std::fma(x_re, y_re, s_re));
                s_im = std::fma(-x_im, y_re, std::fma(x_re, y_im, s_im));
            }
            const double dre = s_re - (i == j ? 1.0 : 0.0);
            if (!(std::sqrt(dre * dre + s_im * s_im) <= tolerance)) return false;
        }
    }
    return true;
}

}  // namespace

bool columns_orthonormal(const HostMatrixView& u, double tolerance, int threads, const PartRunner& run) {
    if (u.dim <= 0) return true;
    if (u.dim <= direct_dim) return u.single ? entries_within<float>(u, tolerance) : entries_within<double>(u, tolerance);
    const int64_t width = std::min(widest, (u.dim + step - 1) / step * step);
    const int64_t blocks = (u.dim + width - 1) / width;
    const int64_t pairs = blocks * (blocks + 1) / 2;  // block pairs I <= J
    const double work = double(u.dim) * double(u.dim) * double(u.dim) / 2;
    const int parts = int(std::clamp<double>(std::min<double>(work / part_work, double(pairs)), 1, threads));
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    run(parts, [&](int) {
        BlockProduct product(u, width);
        for (;;) {
            const int64_t t = next.fetch_add(1, std::memory_order_relaxed);
            if (t >= pairs || failed.load(std::memory_order_relaxed)) return;
            // Pair t in the order (0,0), (0,1), (1,1), (0,2), ...: J the largest with J(J+1)/2 <= t.
            int64_t j = int64_t((std::sqrt(8.0 * double(t) + 1) - 1) / 2);
            while (j * (j + 1) / 2 > t) --j;
            while ((j + 1) * (j + 2) / 2 <= t) ++j;
            const int64_t i = t - j * (j + 1) / 2;
            if (!product.within(i * width, j * width, tolerance)) failed.store(true, std::memory_order_relaxed);
        }
    });
    return !failed.load();
}
