// Pauli expectation values: terms grouped by flip mask, groups gathered into passes whose masks span at
// most max_span_bits coordinates, one read-only kernel per pass (pauli_pass_kernel) and a pairwise
// reduction of its block partials (pair_sum_kernel).
//
// A pass's masks span a space V with a basis b_0 .. b_{d-1} in reduced echelon form, b_j's pivot p_j its
// highest bit. A coset representative has zeros at the pivots (rep(c) inserts them into c); the coset
// rep(c) ^ V holds both members of every pair (k, k ^ F) of every mask F of the pass. For the pair of k
// and k ^ F, with c = conj(a_k) a_(k^F), the term with `signs` z adds 2 Re((-i)^ny c) (-1)^popcount(k & z)
// (ny its Y count, PauliTerm::ys; a mask-free term adds each |a_k|^2 once with its sign). The parity splits into one of
// the representative and one of the span element, so a term's sum over a coset is a signed sum of one
// component of c.
//
// Order of the sums (so that every value has the same bits whatever the threads, backend and blocks):
// for a term and a representative, over the pairs of the coset in coordinate order; then over the
// representatives c in an adjacent-pair tree (((0+1)+(2+3))+...). Blocks, chunks and slices of a
// distributed state are aligned power-of-two ranges of c, whose sums are subtrees of that tree.
#include "measure/pauli_expectation.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <vector>

#include "device/bit_index.hpp"
#include "device/launch.hpp"
#include "device/scratch.hpp"
#include "platform/kernel.hpp"

namespace {

constexpr int max_span_bits = 10;        // coordinates of a pass's span (complex64: one fewer)
constexpr int max_pass_terms = 128;      // terms of a pass
constexpr int max_chunk_bits = 5;        // chunks of a block, as bits
constexpr int stack_levels = max_chunk_bits + 1;
constexpr int tile_elements = 2048;      // device tile: coset elements x representatives
constexpr int device_slots = 512;        // device sums: terms x representatives
constexpr int table_words = 6 * max_pass_terms;  // a pass's group and term tables, at most
constexpr int host_slots = 3968;         // host sums
constexpr int host_run = 128;            // host representatives a chunk, at most
constexpr int host_pairs = 4;            // pairs the host forms at a time
constexpr int64_t block_elements = int64_t(1) << 14;  // coset elements a block reads, about
constexpr unsigned pass_threads = 256;

// Where a pass's shapes and tables stand; its terms' group tables in device memory.
struct PassShape {
    int d = 0;   // span coordinates
    int wb = 0;  // representatives a chunk, as bits
    int kb = 0;  // chunks a block, as bits
    int q = 0;   // blocks a row, as bits
    int terms = 0;
    int groups = 0;
    uint64_t basis[max_span_bits] = {};
    uint64_t pivot_low[max_span_bits] = {};  // 2^p_j - 1, ascending
};

HOST_DEVICE uint64_t representative(const PassShape& s, uint64_t c) {
    for (int j = 0; j < s.d; ++j) c = insert_zero(c, s.pivot_low[j]);
    return c;
}

HOST_DEVICE uint64_t span_element(const PassShape& s, uint64_t v) {
    uint64_t x = 0;
    for (int j = 0; j < s.d; ++j) x ^= (0 - ((v >> j) & 1)) & s.basis[j];
    return x;
}

// Group table, 4 words a group: u (the mask's coordinates), the coordinate mask below the halving bit (0
// for a mask-free group), first term, end term. Term table, 2 words a term: signs, component (0 the real,
// 1 the imaginary part of c) | group << 1.
struct PassTables {
    const uint64_t* groups;
    const uint64_t* terms;
};

// The pair sum of one term over one coset, component y(c) of each pair, `pair(h)` giving the pair's
// (own, partner) coset coordinates.
DEVICE double coset_sum(const PassShape& s, const uint64_t* group, uint64_t z, int component,
                        const kd::Coeff* own_of_v, int stride) {
    const uint64_t u = group[0], half = group[1];
    const int64_t pairs = u == 0 ? int64_t(1) << s.d : int64_t(1) << (s.d - 1);
    double sum = 0;
    for (int64_t h = 0; h < pairs; ++h) {
        const uint64_t v = u == 0 ? uint64_t(h) : insert_zero(uint64_t(h), half);
        const kd::Coeff a = own_of_v[int64_t(v) * stride];
        const kd::Coeff b = own_of_v[int64_t(v ^ u) * stride];
        const double y = component == 0 ? a.re * b.re + a.im * b.im : a.re * b.im - a.im * b.re;
        const double sign = 1.0 - 2.0 * double(kd::popcount(span_element(s, v) & z) & 1);
        kd::count_flops(5);
        sum += sign * y;
    }
    return sum;
}

// Adds a chunk's total x for one term to the term's stack of left siblings (chunk i of the block).
DEVICE void push_chunk(double* stack, int64_t i, double x) {
    int level = 0;
    while ((i >> level) & 1) {
        x = stack[level] + x;
        kd::count_flops(1);
        ++level;
    }
    stack[level] = x;
}

// Adjacent-pair tree over values[0, count) (a power of two) in place: the total in values[0]. Each level
// packs its sums to the front (values[i] = values[2i] + values[2i+1]) so that the host vectorises it; the
// same additions as ((0+1)+(2+3))+..., a write never reaching a later read.
DEVICE void pair_tree(double* values, int64_t count) {
    for (int64_t half = count / 2; half >= 1; half /= 2) {
        KD_INDEPENDENT
        for (int64_t i = 0; i < half; ++i) values[i] = values[2 * i] + values[2 * i + 1];
        kd::count_flops(half);
    }
}

// Bit 63 set where x has an odd number of ones: shifts and XORs, which the host vectorises (popcount not).
HOST_DEVICE uint64_t odd_parity_bit(uint64_t x) {
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x << 63;
}

// One block: 2^kb chunks of 2^wb consecutive representatives of one row, every term of the pass;
// partials[(row << q | block of the row) * terms + t] its sums.
template <class Amp, class Rows>
struct pauli_pass_kernel {
    const Amp* state;
    Rows rows;
    PassShape s;
    PassTables tables;
    double* partials;

    int64_t items_per_block() const { return int64_t(1) << (s.d + s.wb + s.kb); }
    // Device: the tile of the chunk's cosets, the sums, the stacks. Host: the sums, one chunk's
    // representatives and pair components, the stacks.
    static size_t shared_bytes(unsigned) {
        if constexpr (kd::threads_in_turn) {
            return host_slots * 8 + host_run * 8 * (1 + 2 * host_pairs) + max_pass_terms * stack_levels * 8;
        } else {
            return tile_elements * sizeof(kd::Coeff) + device_slots * 8 + max_pass_terms * stack_levels * 8 +
                   table_words * 8;
        }
    }

    DEVICE void operator()(kd::Block& b) const {
        const int64_t row = b.index() >> s.q;
        const int64_t block = b.index() & ((int64_t(1) << s.q) - 1);
        const Amp* amps = state + rows.base(row);
        const int64_t W = int64_t(1) << s.wb;
        const int64_t chunks = int64_t(1) << s.kb;
        double* sums;
        double* stacks;
        if constexpr (kd::threads_in_turn) {
            sums = b.shared<double>();
            stacks = sums + host_slots + host_run * (1 + 2 * host_pairs);
        } else {
            sums = reinterpret_cast<double*>(b.shared<kd::Coeff>() + tile_elements);
            stacks = sums + device_slots;
        }
        // The device reads the tables from shared memory, staged once (the host from where they are).
        PassTables t = tables;
        if constexpr (!kd::threads_in_turn) {
            auto* staged = reinterpret_cast<uint64_t*>(stacks + max_pass_terms * stack_levels);
            const int64_t words = 4 * int64_t(s.groups) + 2 * int64_t(s.terms);
            b.each_span(words, [&](int64_t first, int64_t count) {
                for (int64_t x = first; x < first + count; ++x) staged[x] = tables.groups[x];
            });
            b.sync();
            t = PassTables{staged, staged + 4 * s.groups};
        }
        for (int64_t i = 0; i < chunks; ++i) {
            const uint64_t c0 = uint64_t((block << (s.wb + s.kb)) + (i << s.wb));
            if constexpr (kd::threads_in_turn) {
                host_chunk(b, amps, c0, sums);
            } else {
                device_chunk(b, amps, c0, sums, t);
            }
            chunk_totals(b, c0, sums, t);
            b.each_below(s.terms, [&](int t) { push_chunk(stacks + t * stack_levels, i, sums[int64_t(t) * W]); });
            b.sync();
        }
        b.each_below(s.terms, [&](int t) {
            partials[((row << s.q | block) * s.terms) + t] = stacks[t * stack_levels + s.kb];
        });
    }

    // Each term's sums over the chunk's representatives, signed by the representative's parity, in the
    // adjacent-pair tree; the totals at sums[t * W].
    DEVICE void chunk_totals(const kd::Block& b, uint64_t c0, double* sums, PassTables t) const {
        const int64_t W = int64_t(1) << s.wb;
        if constexpr (kd::threads_in_turn) {
            const auto* reps = reinterpret_cast<const uint64_t*>(sums + host_slots);
            b.single([&] {
                for (int term = 0; term < s.terms; ++term) {
                    double* mine = sums + int64_t(term) * W;
                    const uint64_t z = t.terms[2 * term];
                    // The sign bit flipped without a branch (the parities are random): exactly the negation.
                    KD_INDEPENDENT
                    for (int64_t w = 0; w < W; ++w) {
                        mine[w] = std::bit_cast<double>(std::bit_cast<uint64_t>(mine[w]) ^ odd_parity_bit(reps[w] & z));
                    }
                    pair_tree(mine, W);
                }
            });
        } else {
            b.each_span(int64_t(s.terms) << s.wb, [&](int64_t first, int64_t count) {
                for (int64_t x = first; x < first + count; ++x) {
                    const uint64_t z = t.terms[2 * (x >> s.wb)];
                    if (kd::popcount(representative(s, c0 + uint64_t(x & (W - 1))) & z) & 1) sums[x] = -sums[x];
                }
            });
            for (int level = 0; level < s.wb; ++level) {  // level by level, every term's pairs at once
                b.sync();
                const int64_t step = int64_t(2) << level;
                b.each_span(int64_t(s.terms) << (s.wb - level - 1), [&](int64_t first, int64_t count) {
                    for (int64_t x = first; x < first + count; ++x) {
                        const int64_t at = x * step;  // the pair's first sum: term x >> (wb - level - 1)
                        kd::count_flops(1);
                        sums[at] += sums[at + step / 2];
                    }
                });
            }
            b.sync();
        }
    }

    // The chunk's cosets into the tile (lane-contiguous over representatives), then thread (t, w) sums
    // term t over representative w's coset.
    DEVICE void device_chunk(const kd::Block& b, const Amp* amps, uint64_t c0, double* sums, PassTables t) const {
        kd::Coeff* tile = b.shared<kd::Coeff>();
        const int64_t W = int64_t(1) << s.wb;
        b.each_span(int64_t(1) << (s.d + s.wb), [&](int64_t first, int64_t count) {
            for (int64_t e = first; e < first + count; ++e) {
                const uint64_t k = representative(s, c0 + uint64_t(e & (W - 1))) ^ span_element(s, uint64_t(e) >> s.wb);
                tile[e] = kd::widen(amps[k]);
            }
        });
        b.sync();
        b.each_span(int64_t(s.terms) << s.wb, [&](int64_t first, int64_t count) {
            for (int64_t x = first; x < first + count; ++x) {
                const int64_t term = x >> s.wb;
                const uint64_t meta = t.terms[2 * term + 1];
                const uint64_t* group = t.groups + 4 * (meta >> 1);
                sums[x] = coset_sum(s, group, t.terms[2 * term], int(meta & 1), tile + (x & (W - 1)), int(W));
            }
        });
        b.sync();
    }

    // The host's form of device_chunk, the same sums in the same order: each pair's components formed
    // once for all representatives of the chunk and every term of its group.
    DEVICE void host_chunk(const kd::Block& b, const Amp* amps, uint64_t c0, double* sums) const {
        const int64_t W = int64_t(1) << s.wb;
        auto* reps = reinterpret_cast<uint64_t*>(sums + host_slots);
        double* y_re = sums + host_slots + host_run;
        double* y_im = y_re + host_run * host_pairs;
        b.single([&] {
            for (int64_t w = 0; w < W; ++w) reps[w] = representative(s, c0 + uint64_t(w));
            for (int64_t x = 0; x < (int64_t(s.terms) << s.wb); ++x) sums[x] = 0;
            const int groups = int(tables.terms[2 * (s.terms - 1) + 1] >> 1) + 1;
            for (int g = 0; g < groups; ++g) {
                const uint64_t* group = tables.groups + 4 * g;
                const uint64_t u = group[0], half = group[1];
                const uint64_t flip = span_element(s, u);
                const int64_t pairs = u == 0 ? int64_t(1) << s.d : int64_t(1) << (s.d - 1);
                // Pairs h .. h + H - 1 at a time: each term's sums read and written once for them, the
                // terms added in pair order as the device adds them.
                const int64_t H = pairs < host_pairs ? pairs : host_pairs;
                uint64_t own[host_pairs];
                for (int64_t h = 0; h < pairs; h += H) {
                    for (int64_t j = 0; j < H; ++j) {
                        own[j] = span_element(s, u == 0 ? uint64_t(h + j) : insert_zero(uint64_t(h + j), half));
                        double* re = y_re + j * host_run;
                        double* im = y_im + j * host_run;
                        KD_INDEPENDENT
                        for (int64_t w = 0; w < W; ++w) {
                            const kd::Coeff a = kd::widen(amps[reps[w] ^ own[j]]);
                            const kd::Coeff c = kd::widen(amps[reps[w] ^ own[j] ^ flip]);
                            re[w] = a.re * c.re + a.im * c.im;
                            im[w] = a.re * c.im - a.im * c.re;
                        }
                    }
                    for (uint64_t t = group[2]; t < group[3]; ++t) {
                        const uint64_t z = tables.terms[2 * t];
                        const double* y = (tables.terms[2 * t + 1] & 1) ? y_im : y_re;
                        double* mine = sums + int64_t(t) * W;
                        if (H == host_pairs) {
                            double sign[host_pairs];
                            for (int j = 0; j < host_pairs; ++j) sign[j] = 1.0 - 2.0 * double(kd::popcount(own[j] & z) & 1);
                            KD_INDEPENDENT
                            for (int64_t w = 0; w < W; ++w) {
                                mine[w] = (((mine[w] + sign[0] * y[w]) + sign[1] * y[host_run + w]) +
                                           sign[2] * y[2 * host_run + w]) + sign[3] * y[3 * host_run + w];
                            }
                        } else {
                            for (int64_t j = 0; j < H; ++j) {
                                const double sign = 1.0 - 2.0 * double(kd::popcount(own[j] & z) & 1);
                                KD_INDEPENDENT
                                for (int64_t w = 0; w < W; ++w) mine[w] += sign * y[j * host_run + w];
                            }
                        }
                    }
                }
            }
        });
    }
};

// One level of the tree over a pass's block partials ([row][block][term]): term t of block pair i.
struct pair_sum_kernel {
    const double* in;
    double* out;
    int64_t count;
    int64_t terms;
    DEVICE void operator()(int64_t x) const {
        if (x >= count) return;
        const int64_t i = x / terms, t = x - i * terms;
        kd::count_flops(1);
        out[x] = in[2 * i * terms + t] + in[(2 * i + 1) * terms + t];
    }
};

// Adds mask m to a reduced echelon basis (pivots the highest bits); false when it lies in the span already.
bool extend_basis(std::vector<uint64_t>& basis, uint64_t m) {
    for (uint64_t v : basis) {
        if (m & std::bit_floor(v)) m ^= v;
    }
    if (m == 0) return false;
    const uint64_t pivot = std::bit_floor(m);
    for (uint64_t& v : basis) {
        if (v & pivot) v ^= m;
    }
    basis.push_back(m);
    return true;
}

// The basis of the flips of a pass's terms (in pass order).
std::vector<uint64_t> pass_basis(const PauliTerm* terms, const std::vector<int64_t>& pass) {
    std::vector<uint64_t> basis;
    for (int64_t j : pass) extend_basis(basis, terms[j].flips);
    return basis;
}

// The span's coordinates of a mask of it.
uint64_t coordinates(const PassShape& s, uint64_t m) {
    uint64_t u = 0;
    for (int j = 0; j < s.d; ++j) {
        if (m & (s.pivot_low[j] + 1)) u |= uint64_t(1) << j;
    }
    return u;
}

PassShape pass_shape(const std::vector<uint64_t>& basis, int n, int terms) {
    PassShape s;
    std::vector<uint64_t> sorted = basis;
    std::sort(sorted.begin(), sorted.end());  // by pivot: the highest bits are distinct
    s.d = int(sorted.size());
    for (int j = 0; j < s.d; ++j) {
        s.basis[j] = sorted[size_t(j)];
        s.pivot_low[j] = std::bit_floor(sorted[size_t(j)]) - 1;
    }
    s.terms = terms;
    const int reps = n - s.d;
    if constexpr (kd::threads_in_turn) {
        s.wb = std::min({reps, int(std::bit_width(uint64_t(host_run))) - 1,
                         int(std::bit_width(uint64_t(host_slots / terms))) - 1,
                         std::max(3, int(std::bit_width(uint64_t(block_elements) >> s.d)) - 1)});
    } else {
        s.wb = std::min({reps, int(std::bit_width(uint64_t(tile_elements) >> s.d)) - 1,
                         int(std::bit_width(uint64_t(device_slots / terms))) - 1});
    }
    const int per_block = std::max(0, int(std::bit_width(uint64_t(block_elements))) - 1 - s.d - s.wb);
    s.kb = std::min({reps - s.wb, max_chunk_bits, per_block});
    s.q = reps - s.wb - s.kb;
    return s;
}

template <class Amp, class Rows>
ErrorCode run_pass(const Amp* amps, Rows rows, int64_t R, const PassShape& s, PassTables tables, double* words,
                   double* host) {
    const int64_t values = R * s.terms;
    const pauli_pass_kernel<Amp, Rows> kernel{amps, rows, s, tables, words};
    if (ErrorCode e = launch_sequence(over_blocks(kernel, R << s.q, pass_threads))) return e;
    double* level = words;
    double* other = words + (values << s.q);
    for (int k = s.q; k > 0; --k) {
        const int64_t count = values << (k - 1);
        if (ErrorCode e = launch_sequence(over_items(pair_sum_kernel{level, other, count, s.terms}, count))) return e;
        std::swap(level, other);
    }
    return to_host(host, level, uint64_t(values) * 8);
}

}  // namespace

std::vector<std::vector<int64_t>> pauli_passes(const PauliTerm* terms, int64_t M, bool single) {
    const int max_bits = single ? max_span_bits - 1 : max_span_bits;
    std::vector<uint64_t> flips;  // the groups, in order of first appearance
    std::vector<std::vector<int64_t>> members;
    for (int64_t j = 0; j < M; ++j) {
        const size_t g = size_t(std::find(flips.begin(), flips.end(), terms[j].flips) - flips.begin());
        if (g == flips.size()) {
            flips.push_back(terms[j].flips);
            members.emplace_back();
        }
        members[g].push_back(j);
    }
    std::vector<std::vector<int64_t>> passes;
    std::vector<uint64_t> basis;
    for (size_t g = 0; g < flips.size(); ++g) {
        for (size_t first = 0; first < members[g].size(); first += max_pass_terms) {  // parts of a large group
            const size_t part = std::min<size_t>(max_pass_terms, members[g].size() - first);
            std::vector<uint64_t> wider = basis;
            extend_basis(wider, flips[g]);
            if (passes.empty() || passes.back().size() + part > size_t(max_pass_terms) || int(wider.size()) > max_bits) {
                passes.emplace_back();
                wider.clear();
                extend_basis(wider, flips[g]);
            }
            basis = wider;
            passes.back().insert(passes.back().end(), members[g].begin() + int64_t(first),
                                 members[g].begin() + int64_t(first + part));
        }
    }
    return passes;
}

ErrorCode pauli_expectations(const DeviceArray& state, const DeviceArray& work, const PauliTerm* terms, int64_t M,
                             double* host) {
    const int64_t R = state.rows();
    if (R == 0 || M == 0) return code::ok;
    const int n = state.qubits();
    const std::vector<std::vector<int64_t>> passes = pauli_passes(terms, M, state.single_precision());

    // Each pass's shape and tables (its groups: the runs of equal flips); the scratch for the largest.
    std::vector<PassShape> shapes;
    std::vector<std::vector<uint64_t>> tables;
    uint64_t words = 0;
    for (const std::vector<int64_t>& pass : passes) {
        PassShape s = pass_shape(pass_basis(terms, pass), n, int(pass.size()));
        std::vector<uint64_t> group_rows, term_rows;
        for (size_t t = 0; t < pass.size(); ++t) {
            const PauliTerm& term = terms[pass[t]];
            if (t == 0 || term.flips != terms[pass[t - 1]].flips) {
                const uint64_t u = coordinates(s, term.flips);
                group_rows.insert(group_rows.end(), {u, u == 0 ? 0 : (u & (0 - u)) - 1, t, t});
            }
            group_rows.back() = t + 1;
            term_rows.push_back(term.signs);
            term_rows.push_back(uint64_t(term.ys & 1) | (uint64_t(group_rows.size() / 4 - 1) << 1));
        }
        s.groups = int(group_rows.size() / 4);
        std::vector<uint64_t> table = group_rows;
        table.insert(table.end(), term_rows.begin(), term_rows.end());
        words = std::max<uint64_t>(words, table.size() + (uint64_t(R * s.terms) << s.q) * 2);
        shapes.push_back(s);
        tables.push_back(std::move(table));
    }
    ScratchHold scratch;
    void* area = nullptr;
    if (ErrorCode e = scratch.take(words * 8, &area)) return e;
    std::vector<double> values;
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        for (size_t p = 0; p < passes.size(); ++p) {
            const PassShape& s = shapes[p];
            auto* table = static_cast<uint64_t*>(area);
            if (ErrorCode e = to_device(table, tables[p].data(), tables[p].size() * 8)) return e;
            const PassTables device{table, table + (tables[p].size() - 2 * passes[p].size())};
            values.resize(size_t(R * s.terms));
            double* sums = reinterpret_cast<double*>(table + tables[p].size());
            if (ErrorCode e = run_pass(amps, rows, R, s, device, sums, values.data())) return e;
            for (int t = 0; t < s.terms; ++t) {
                const int64_t j = passes[p][size_t(t)];
                const int ny = terms[j].ys & 3;
                const double factor = (terms[j].flips != 0 ? 2.0 : 1.0) * (ny >= 2 ? -1.0 : 1.0);
                for (int64_t r = 0; r < R; ++r) host[r * M + j] = factor * values[size_t(r * s.terms + t)];
            }
        }
        return code::ok;
    });
}
