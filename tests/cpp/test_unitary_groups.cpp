// The dense unitary bit for bit against its defining formula, over the ways blocks split into groups:
// several groups per block (across rows, a partial last block), a group split over threads, k beyond
// the shared matrix, slots staged in device memory, and views whose rows are strided or listed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

enum class View { whole, strided, listed };

struct Case {
    int n;
    std::vector<int64_t> bits;  // entry 0 carries the most significant matrix index bit
    int64_t rows;
    View view;
    bool staged = false;
    int64_t k() const { return int64_t(bits.size()); }
    std::string name(bool single) const {
        std::string s = "n=" + std::to_string(n) + " k=" + std::to_string(k()) + " rows=" + std::to_string(rows) +
                        " view=" + std::to_string(int(view)) + (single ? " c64" : " c128");
        return staged ? s + " staged" : s;
    }
};

// The rows of the source a case's view selects, in the view's order.
std::vector<int64_t> selected_rows(const Case& c) {
    switch (c.view) {
        case View::whole: {
            std::vector<int64_t> all(size_t(c.rows));
            for (int64_t r = 0; r < c.rows; ++r) all[size_t(r)] = r;
            return all;
        }
        case View::strided: return {1, 3};
        case View::listed: return {3, 0, 2};
    }
    return {};
}

template <class T>
struct Part {
    T re, im;
};

// new[i] = sum over j ascending of U[i][j] * old[j] in double, then rounded to the element type.
template <class T>
void reference(const Case& c, const std::vector<kd::complex128>& u, Part<T>* row) {
    const int64_t k = c.k(), dim = int64_t(1) << k;
    uint64_t mask = 0;
    for (int64_t b : c.bits) mask |= uint64_t(1) << b;
    auto at = [&](uint64_t base, int64_t i) {
        for (int64_t t = 0; t < k; ++t) base |= uint64_t((i >> (k - 1 - t)) & 1) << c.bits[size_t(t)];
        return base;
    };
    std::vector<Part<double>> old(static_cast<size_t>(dim));
    for (uint64_t base = 0; base < (uint64_t(1) << c.n); ++base) {
        if (base & mask) continue;
        for (int64_t j = 0; j < dim; ++j) old[size_t(j)] = {double(row[at(base, j)].re), double(row[at(base, j)].im)};
        for (int64_t i = 0; i < dim; ++i) {
            double re = 0, im = 0;
            for (int64_t j = 0; j < dim; ++j) {
                const kd::complex128 m = u[size_t(i * dim + j)];
                const Part<double> v = old[size_t(j)];
                re += m.re * v.re - m.im * v.im;
                im += std::fma(m.re, v.im, m.im * v.re);
            }
            row[at(base, i)] = {T(re), T(im)};
        }
    }
}

template <class T>
void run_case(const Case& c) {
    const bool single = sizeof(T) == sizeof(float);
    const int32_t dtype = single ? dtype_complex64 : dtype_complex128;
    const int64_t dim = int64_t(1) << c.k();
    std::mt19937_64 gen(uint64_t(c.n * 977 + c.k()));
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<kd::complex128> u(size_t(dim * dim)), host(size_t(c.rows << c.n));
    for (auto& x : u) x = {unit(gen) / std::sqrt(double(dim)), unit(gen) / std::sqrt(double(dim))};
    for (auto& x : host) x = {unit(gen), unit(gen)};

    DeviceArray source, work, view;
    source.kind = kind_batch;
    work.kind = kind_work;
    ASSERT_EQ(build_work_buffer(work, c.n, c.rows, dtype, 0), 0);
    ASSERT_EQ(allocate_state(source, c.n, c.rows, dtype), 0);
    ASSERT_EQ(import_state_contiguous(source, work, host.data(), dtype_complex128), 0);
    std::vector<Part<T>> expected(host.size());
    ASSERT_EQ(read_state(source, expected.data()), 0);
    const std::vector<int64_t> rows = selected_rows(c);
    for (int64_t r : rows) reference<T>(c, u, expected.data() + (r << c.n));

    DeviceArray* target = &source;
    begin_view(source, view);
    if (c.view == View::strided) {
        select_strided(source, view, 1, 2, 2);
        target = &view;
    } else if (c.view == View::listed) {
        ASSERT_EQ(select_rows(source, view, rows.data(), int64_t(rows.size())), 0);
        target = &view;
    }
    ASSERT_EQ(apply_arbitrary_unitary(*target, work, c.bits.data(), c.k(), u.data(), c.staged), 0) << c.name(single);
    std::vector<Part<T>> got(host.size());
    ASSERT_EQ(read_state(source, got.data()), 0);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Part<T>)), 0) << c.name(single);
}

TEST(UnitaryGroups, EverySplitOfBlocksGivesTheFormulaBitForBit) {
    const Case cases[] = {
        {8, {3}, 4, View::whole},                   // 256 groups per block, across rows
        {10, {0, 9}, 3, View::whole},               // the lowest and highest bits, a partial last block
        {7, {6, 2, 4}, 4, View::listed},            // a row table
        {9, {1, 5, 3, 7}, 4, View::strided},        // two threads per group, strided rows
        {6, {0, 4, 1, 3, 2}, 4, View::whole},       // four threads per group, fewer groups than a block holds
        {9, {8, 2, 0, 5, 3}, 4, View::listed},
        {7, {5, 0, 6, 1, 3, 2}, 4, View::whole},    // the matrix read in place, slots in shared memory
        {8, {7, 6, 5, 4, 3, 2, 1}, 4, View::listed},
        {7, {2, 6, 0, 5, 1, 4}, 4, View::strided, true},  // slots staged in device memory
    };
    for (const Case& c : cases) {
        run_case<double>(c);
        run_case<float>(c);
    }
    release_device_scratch();
}

}  // namespace
