// The arbitrary unitary gate and unitary_groups_kernel: many groups per block, each thread keeping a few
// of its group's sums in registers.
#include "gates/arbitrary_unitary.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "device/bit_index.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/gate_plan.hpp"
#if defined(C_CUDA_DEVICE_CPU)
#include "platform/host_lanes.hpp"
#endif

namespace {

// A block's threads: 2^thread_bits.
constexpr int thread_bits = 8;
static_assert(1u << thread_bits == threads_per_block, "a block's element numbers split at thread_bits");
// Largest k whose matrix a block keeps in shared memory (16 * 4^k bytes beside the input and output slots,
// which take 32 KiB): 4, so that a block needs 36 KiB at most, a margin below the 48 KiB a kernel may
// have without opting in (at k = 5 the two would fill it exactly).
constexpr int shared_matrix_k = 4;
// Largest k compiled for its own k (constant loop bounds); above it k comes from the launch.
constexpr int compiled_k = 5;
// Sums a thread keeps in registers: rows_per_thread consecutive rows of its group.
constexpr int rows_per_thread = 4;
// Widened amplitudes a block stages in shared memory: its groups' inputs, and as many outputs.
constexpr int64_t shared_slot_amplitudes = int64_t(threads_per_block) * rows_per_thread;

// Two neighbouring entries of a matrix plane, copied as one 16-byte access.
struct alignas(16) EntryPair {
    double first, second;
};

// How a block of threads_per_block threads splits over groups of 2^k amplitudes: `threads` threads per
// group, each computing `chunks` runs of `rows` consecutive rows, for `groups` groups per block.
struct GroupShape {
    int rows, threads, chunks, groups;
};

HOST_DEVICE GroupShape group_shape(uint32_t k) {
    const int dim = 1 << k;
    const int rows = dim < rows_per_thread ? dim : rows_per_thread;
    const int threads = dim / rows < int(threads_per_block) ? dim / rows : int(threads_per_block);
    return {rows, threads, dim / rows / threads, int(threads_per_block) / threads};
}

// A block's amplitudes: its groups' 2^k each (a multiple of the block's threads).
HOST_DEVICE int64_t block_slot_amplitudes(uint32_t k) { return int64_t(group_shape(k).groups) << k; }

// The block's amplitudes in memory order: bit i of an amplitude's number e adds offset[i] to its index
// from the block's first group's (the bits from `bits` on pick its row instead) and flips slot[i] of its
// slot; low_offset and low_slot hold the same for e's lowest low_bits bits together. Slot
// (j * groups + g) ^ swizzle(j) holds amplitude j of group g: a compute step's lanes take consecutive
// groups, and where banks count (kd::pads_banks) the swizzle moves the bits of j that a load's lanes
// differ in onto the low three bits of g, so that those lanes fall in distinct banks too.
struct BlockOrder {
    uint64_t offset[64];
    uint32_t slot[64];
    uint64_t low_offset[16];
    uint32_t low_slot[16];
    int bits = 0;
    int low_bits = 0;
    int group_shift = 0;            // log2 of the block's groups
    uint32_t swizzle_from[3] = {};  // bits of j ...
    uint32_t swizzle_to[3] = {};    // ... and the bits of g they flip

    DEVICE uint32_t swizzle(uint32_t j) const {
        if constexpr (!kd::pads_banks) return 0;
        uint32_t z = 0;
        for (int i = 0; i < 3; ++i) z ^= (j & swizzle_from[i]) != 0 ? swizzle_to[i] : 0;
        return z;
    }
    DEVICE uint32_t slot_of(uint32_t j, uint32_t g) const { return ((j << group_shift) | g) ^ swizzle(j); }
};

// The product U v on groups of 2^k amplitudes, the group's bits spread over `list` (entry 0 the most
// significant matrix index bit), each output summed over j ascending in double:
//   re += u.re * v.re - u.im * v.im;  im += fma(u.re, v.im, u.im * v.re).
// K = 1 .. compiled_k: k = K; up to shared_matrix_k every block copies the matrix into shared memory,
// beyond it the matrix is read in place. K = 0: k from the launch, the matrix read in place; the slots are
// in shared memory when they fit, else in `slots`, block b's inputs at 2 * b * block_slot_amplitudes(k)
// and its outputs after them.
// A block loads its amplitudes in memory order into the input slots, computes into the output slots
// (thread t: group t % groups, rows from (t / groups) * rows), and stores them back in memory order, so
// that the loads and stores of a warp are contiguous runs whichever bits the gate acts on.
template <class Amp, class Rows, int K>
struct unitary_groups_kernel {
    static constexpr unsigned max_block_threads = threads_per_block;
    static constexpr int R = K == 0 || (1 << K) > rows_per_thread ? rows_per_thread : 1 << K;

    Amp* state;
    Rows rows;
    const double* matrix;     // column-major planes: re of (i, j) at j * 2^k + i, then the im plane
    kd::complex128* slots;    // nullptr: the slots are in shared memory
    int64_t groups;           // groups of this launch, from first_group on
    int64_t first_group;
    int n;
    QubitList ascending;  // the gate's bits in increasing order
    uint32_t k;
    BlockOrder order;

    static constexpr bool matrix_in_shared = K != 0 && K <= shared_matrix_k;

    struct Areas {
        double* matrix;
        kd::complex128* in;
        kd::complex128* out;
    };
    static HOST_DEVICE Areas carve(kd::SharedAreas& s, int) {
        if constexpr (K == 0) {
            kd::complex128* in = s.take<kd::complex128>(shared_slot_amplitudes);
            return {nullptr, in, s.take<kd::complex128>(shared_slot_amplitudes)};
        } else if constexpr (!matrix_in_shared) {
            kd::complex128* in = s.take<kd::complex128>(block_slot_amplitudes(K));
            return {nullptr, in, s.take<kd::complex128>(block_slot_amplitudes(K))};
        } else {
            kd::complex128* in = s.take<kd::complex128>(block_slot_amplitudes(K));
            kd::complex128* out = s.take<kd::complex128>(block_slot_amplitudes(K));
            return {s.take<double>(2 << (2 * K)), in, out};
        }
    }
    // The slots of a K = 0 launch that keeps them in device memory are not in shared memory; the area is
    // still carved, as the shape of the launch is known only on the host.
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }
    int64_t items_per_block() const { return block_slot_amplitudes(bits()); }

    DEVICE uint32_t bits() const { return K == 0 ? k : uint32_t(K); }

#if defined(C_CUDA_DEVICE_CPU)
    // The host's direct form, where a block's threads take their turns (kd::threads_in_turn): the block's
    // groups four at a time side by side in vector lanes, read from the state and written back in place,
    // the matrix read where it lies, each output the device's sum in the device's order.
    DEVICE void host_groups(int64_t block) const {
        using host_lanes::Lanes;
        constexpr int lanes = host_lanes::width;
        constexpr int dim = 1 << K;
        constexpr int R = dim < 4 ? dim : 4;  // rows summed side by side
        // Amplitude j's index from its group's first: the index bit of each bit of j (those of the block
        // order's bits that pick a row), then their sums.
        uint64_t bit_offset[K] = {};
        for (int i = 0; i < order.bits; ++i) {
            for (int t = 0; t < K; ++t) bit_offset[t] |= order.slot[i] >> order.group_shift == 1u << t ? order.offset[i] : 0;
        }
        uint64_t offset[dim];
        offset[0] = 0;
        for (int t = 0; t < K; ++t) {
            for (int j = 0; j < 1 << t; ++j) offset[j | 1 << t] = offset[j] | bit_offset[t];
        }
        const int free_bits = n - K;
        const int64_t per_block = group_shape(K).groups;
        const int64_t first = block * per_block;
        const int64_t last = first + per_block < groups ? first + per_block : groups;
        const double* m_re = matrix;
        const double* m_im = matrix + dim * dim;
        auto group_at = [&](int64_t g) {
            const int64_t global = first_group + g;
            return state + rows.base(global >> free_bits) +
                   expand_index(uint64_t(global) & ((uint64_t(1) << free_bits) - 1), ascending, K);
        };
        // Lane sets start at multiples of four groups: where no gate bit is among the two lowest and a row
        // holds at least four groups, a set's groups lie side by side, and so do their amplitudes j.
        const bool side_by_side = free_bits >= 2 && ascending.entries[0] >= 2;
        // Groups between a lane set and the one it prefetches: a kilobyte further along each amplitude run.
        constexpr int64_t ahead = 1024 / int64_t(sizeof(Amp));
        Lanes x_re[dim] = {}, x_im[dim] = {};
        for (int64_t g0 = first; g0 < last; g0 += lanes) {
            const int used = last - g0 < lanes ? int(last - g0) : lanes;
            Amp* at[lanes];
            for (int l = 0; l < lanes; ++l) at[l] = side_by_side && l > 0 ? at[0] + l : group_at(g0 + (l < used ? l : used - 1));
            for (int j = 0; j < dim; ++j) {
                if (side_by_side) {
                    host_lanes::split(&at[0][offset[j]].re, x_re[j], x_im[j]);
                } else {
                    for (int l = 0; l < lanes; ++l) {
                        const kd::complex128 x = kd::widen(at[l][offset[j]]);
                        x_re[j][l] = x.re;
                        x_im[j][l] = x.im;
                    }
                }
            }
            if constexpr (kd::prefetches) {
                if (g0 + ahead < groups) {
                    const uintptr_t next = reinterpret_cast<uintptr_t>(group_at(g0 + ahead));
                    for (int j = 0; j < dim; ++j) kd::prefetch(next + offset[j] * sizeof(Amp));
                }
            }
            for (int first_row = 0; first_row < dim; first_row += R) {
                Lanes re[R] = {}, im[R] = {};
                for (int j = 0; j < dim; ++j) {
                    for (int r = 0; r < R; ++r) {
                        const Lanes u_re = host_lanes::splat(m_re[j * dim + first_row + r]);
                        const Lanes u_im = host_lanes::splat(m_im[j * dim + first_row + r]);
                        re[r] += u_re * x_re[j] - u_im * x_im[j];
                        im[r] += host_lanes::add_product(u_re, x_im[j], u_im * x_re[j]);
                    }
                }
                for (int r = 0; r < R; ++r) {
                    Amp* to = at[0] + offset[first_row + r];
                    if (side_by_side) {
                        host_lanes::join(&to->re, re[r], im[r]);
                    } else {
                        for (int l = 0; l < used; ++l) at[l][offset[first_row + r]] = kd::narrow<Amp>(re[r][l], im[r][l]);
                    }
                }
            }
        }
    }
#endif

    DEVICE void operator()(kd::Block& b) const {
#if defined(C_CUDA_DEVICE_CPU)
        if constexpr (kd::threads_in_turn && K != 0) {
            b.single([&] { host_groups(b.index()); });
            return;
        }
#endif
        kd::SharedAreas s(b.shared<char>());
        const Areas areas = carve(s, b.size());
        const uint32_t kk = bits();
        const GroupShape shape = group_shape(kk);
        const int64_t dim = int64_t(1) << kk;
        const int64_t block_first = b.index() * shape.groups;
        const int64_t amplitudes = int64_t(shape.groups) << kk;
        const int free_bits = n - int(kk);
        const int threads = b.size();
        kd::complex128* in = slots != nullptr ? slots + 2 * b.index() * amplitudes : areas.in;
        kd::complex128* out = slots != nullptr ? in + amplitudes : areas.out;
        const double* m = matrix;
        if constexpr (matrix_in_shared) {
            m = areas.matrix;
            // Two entries at a time: both planes start 16-byte aligned and hold an even count.
            const auto* from = reinterpret_cast<const EntryPair*>(matrix);
            auto* to = reinterpret_cast<EntryPair*>(areas.matrix);
            b.each([&](int t) {
                for (int64_t e = t; e < dim * dim; e += threads) to[e] = from[e];
            });
        }
        // The block of groups from block group `first_of`: its first group in the state and that one's index.
        struct Place {
            int64_t first, global;
            uint64_t base;
        };
        auto place = [&](int64_t first_of) {
            const int64_t global = first_group + first_of;
            return Place{first_of, global, expand_index(uint64_t(global) & ((uint64_t(1) << free_bits) - 1), ascending, kk)};
        };
        // The run of 2^low_bits amplitudes that amplitude e of a block of groups lies in: the state's row
        // (nullptr past the launch's end), and the index and slot bits that e's bits above the run's add.
        auto run_of = [&](const Place& at_block, int64_t e, uint64_t& offset, uint32_t& at) -> Amp* {
            const int64_t row_step = e >> order.bits;
            if (row_step != 0 && at_block.first + (row_step << free_bits) >= groups) return nullptr;
            offset = at_block.base;
            at = 0;
            for (int i = order.low_bits; i < 64 && (e >> i) != 0; ++i) {
                if ((e >> i) & 1) {
                    offset |= order.offset[i];
                    at ^= order.slot[i];
                }
            }
            return state + rows.base((at_block.global >> free_bits) + row_step);
        };
        // f(amplitude, slot) for amplitudes [first, first + count) of a block of groups. A device thread takes
        // one at a time; the host takes them all at once in runs of 2^low_bits, the runs that a device
        // thread's amplitudes t, t + threads, ... fall in side by side, so that the block's streams advance
        // together as the prefetcher likes.
        int64_t amplitude_bits = 0;
        while ((int64_t(1) << amplitude_bits) < amplitudes) ++amplitude_bits;
        const int64_t high_bits = amplitude_bits - thread_bits;
        auto visit = [&](const Place& at_block, int64_t first, int64_t count, auto&& f) {
            const int64_t low_mask = (int64_t(1) << order.low_bits) - 1;
            uint64_t offset = 0;
            uint32_t at = 0;
            if (count == 1) {
                Amp* row = run_of(at_block, first, offset, at);
                if (row != nullptr) f(row[offset | order.low_offset[first & low_mask]], at ^ order.low_slot[first & low_mask]);
                return;
            }
            const bool whole = count == amplitudes && high_bits > 0 && order.low_bits == 4;
            for (int64_t u = first; u < first + count;) {
                const int64_t run = u >> order.low_bits;
                const int64_t e0 = whole ? (((run & ((int64_t(1) << high_bits) - 1)) << (thread_bits - 4)) | (run >> high_bits)) << 4 : u;
                const int64_t run_end = (run + 1) << order.low_bits;
                const int64_t end = run_end < first + count ? run_end : first + count;
                const int64_t e_end = e0 + (end - u);
                u = end;
                Amp* row = run_of(at_block, e0, offset, at);
                if (row == nullptr) continue;
                for (int64_t e = e0; e < e_end; ++e) f(row[offset | order.low_offset[e & low_mask]], at ^ order.low_slot[e & low_mask]);
            }
        };
        const Place here = place(block_first);
        b.each_span(amplitudes, [&](int64_t first, int64_t count) {
            visit(here, first, count, [&](const Amp& a, uint32_t at) { in[at] = kd::widen(a); });
        });
        // A host thread takes the next block after this one: its memory arrives while this one computes.
        if constexpr (kd::prefetches) {
            if (block_first + shape.groups < groups) {
                const Place next = place(block_first + shape.groups);
                b.each_span(amplitudes, [&](int64_t first, int64_t count) {
                    visit(next, first, count, [&](const Amp& a, uint32_t) {
                        if (reinterpret_cast<uintptr_t>(&a) % 64 == 0) kd::prefetch(reinterpret_cast<uintptr_t>(&a));
                    });
                });
            }
        }
        b.sync();
        // Rows first_row .. first_row + L - 1 of group g, summed in L lanes.
        const double* m_im = m + dim * dim;
        auto rows_of = [&]<int L>(uint32_t g, int64_t first_row) {
            double re[L] = {}, im[L] = {};
            KD_ROLLED
            for (int64_t j = 0; j < dim; ++j) {
                const kd::complex128 x = in[order.slot_of(uint32_t(j), g)];
                // Rows start at an even entry of a plane (L and 2^k are even), at a 16-byte boundary.
                const auto u_re = kd::lanes_of<L>(m + j * dim + first_row);
                const auto u_im = kd::lanes_of<L>(m_im + j * dim + first_row);
                KD_LANES
                for (int r = 0; r < L; ++r) {
                    re[r] += u_re[r] * x.re - u_im[r] * x.im;
                    im[r] += kd::fma(u_re[r], x.im, u_im[r] * x.re);
                }
            }
            for (int r = 0; r < L; ++r) out[order.slot_of(uint32_t(first_row + r), g)] = {re[r], im[r]};
        };
        b.each([&](int t) {
            const uint32_t g = uint32_t(t % shape.groups);
            if (block_first + g >= groups) return;
            KD_ROLLED
            for (int c = 0; c < shape.chunks; ++c) {
                rows_of.template operator()<R>(g, (int64_t(t / shape.groups) + int64_t(c) * shape.threads) * R);
            }
        });
        b.sync();
        b.each_span(amplitudes, [&](int64_t first, int64_t count) {
            visit(here, first, count, [&](Amp& a, uint32_t at) { a = kd::narrow<Amp>(out[at].re, out[at].im); });
        });
    }
};

// The memory order of a block's amplitudes for a gate on `list` (k bits, matrix index bit k-1-t on
// list[t]) in rows of n bits, with `groups` groups per block (a power of two).
BlockOrder plan_block_order(const QubitList& list, int64_t k, int n, int64_t groups) {
    BlockOrder order;
    while ((int64_t(1) << order.group_shift) < groups) ++order.group_shift;
    const int in_row = std::min(order.group_shift, n - int(k));  // group bits within a row
    uint32_t j_of[64] = {};                                       // the matrix index bit of e's bit i
    int g = 0, count = 0;
    for (int p = 0; p < n && count < int(k) + in_row; ++p) {
        int t = -1;
        for (int i = 0; i < int(k); ++i) t = list.entries[i] == p ? i : t;
        if (t < 0 && g >= in_row) continue;
        order.offset[count] = uint64_t(1) << p;
        j_of[count] = t < 0 ? 0 : 1u << (k - 1 - t);
        order.slot[count] = t < 0 ? 1u << g++ : j_of[count] << order.group_shift;
        ++count;
    }
    order.bits = count;
    while (g < order.group_shift) {
        order.offset[count] = 0;
        order.slot[count++] = 1u << g++;
    }
    // A load's wavefront serves 8 lanes of 16 bytes: of e's lowest three bits, those of g are g's
    // lowest, and each of j flips the next bit of g.
    if (kd::pads_banks && groups >= 8) {
        int next = 0;
        for (int i = 0; i < std::min(count, 3); ++i) next += j_of[i] == 0;
        for (int i = 0, z = 0; i < std::min(count, 3); ++i) {
            if (j_of[i] == 0) continue;
            order.swizzle_from[z] = j_of[i];
            order.swizzle_to[z] = 1u << next++;
            order.slot[i] ^= order.swizzle_to[z++];
        }
    }
    // Each v's from v without its highest bit; the bits from low_bits on add nothing.
    order.low_bits = std::min(order.bits, 4);
    order.low_offset[0] = 0;
    order.low_slot[0] = 0;
    for (uint32_t v = 1; v < 16; ++v) {
        const int top = int(std::bit_width(v)) - 1;
        const uint32_t rest = v ^ (1u << top);
        const bool adds = top < order.low_bits;
        order.low_offset[v] = order.low_offset[rest] | (adds ? order.offset[top] : 0);
        order.low_slot[v] = order.low_slot[rest] ^ (adds ? order.slot[top] : 0);
    }
    return order;
}

// Where a call keeps its device matrix and its blocks' group slots (block_bytes 0: they are in shared
// memory): both in the work buffer when it holds the matrix and one block's slots; else the matrix in the
// engine's scratch block and the slots in the work buffer when it holds one block's; else both in the
// scratch block, with room for one block's slots.
struct UnitaryScratch {
    double* matrix = nullptr;
    void* slots = nullptr;
    uint64_t slot_bytes = 0;
};

// The bytes of that placing in the scratch block.
uint64_t unitary_scratch_share(uint64_t work_bytes, uint64_t matrix_bytes, uint64_t block_bytes) {
    if (work_bytes >= matrix_bytes + block_bytes) return 0;
    return work_bytes >= block_bytes ? matrix_bytes : matrix_bytes + block_bytes;
}

ErrorCode place_unitary_scratch(const DeviceArray& work, uint64_t matrix_bytes, uint64_t block_bytes,
                                ScratchHold& scratch, UnitaryScratch& out) {
    const WorkBuffer w(work);
    char* words = w.at<char>(0);
    const uint64_t work_bytes = w.bytes();
    const uint64_t share = unitary_scratch_share(work_bytes, matrix_bytes, block_bytes);
    void* block = nullptr;
    if (share != 0) {
        if (ErrorCode s = scratch.take(share, &block)) return s;
    }
    if (share == 0) {
        out = {reinterpret_cast<double*>(words), words + matrix_bytes, work_bytes - matrix_bytes};
    } else if (share == matrix_bytes) {
        out = {static_cast<double*>(block), words, work_bytes};
    } else {
        out = {static_cast<double*>(block), static_cast<char*>(block) + matrix_bytes, block_bytes};
    }
    return code::ok;
}

// A group too large for the shared slots (or a caller's request) stages in device memory instead.
bool stages_in_memory(int64_t k, bool slots_in_memory) {
    return k > compiled_k && (slots_in_memory || (int64_t(1) << k) > shared_slot_amplitudes);
}
uint64_t block_slot_bytes(int64_t k, bool in_memory) {
    return in_memory ? 2 * uint64_t(block_slot_amplitudes(uint32_t(k))) * sizeof(kd::complex128) : 0;
}
uint64_t matrix_bytes_of(int64_t k) { return uint64_t(1) << (2 * k) << 4; }

// Calls f(std::integral_constant<int, K>) with the kernel's K for k.
template <class F>
ErrorCode with_unitary_variant(int64_t k, F&& f) {
    switch (k) {
        case 1: return f(std::integral_constant<int, 1>{});
        case 2: return f(std::integral_constant<int, 2>{});
        case 3: return f(std::integral_constant<int, 3>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 5: return f(std::integral_constant<int, 5>{});
        default: return f(std::integral_constant<int, 0>{});
    }
}
static_assert(compiled_k == 5 && shared_matrix_k < compiled_k, "with_unitary_variant names each K up to compiled_k");

}  // namespace

UploadNeeds arbitrary_unitary_needs(const DeviceArray& work, int64_t k) {
    const uint64_t matrix_bytes = matrix_bytes_of(k);
    return {unitary_scratch_share(WorkBuffer(work).bytes(), matrix_bytes, block_slot_bytes(k, stages_in_memory(k, false))),
            matrix_bytes / sizeof(double)};
}

ErrorCode apply_arbitrary_unitary(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                  const Coeff* matrix, bool slots_in_memory) {
    if (state.rows() == 0) return code::ok;
    const int64_t dim = int64_t(1) << k;
    const bool in_memory = stages_in_memory(k, slots_in_memory);
    const uint64_t block_bytes = block_slot_bytes(k, in_memory);
    const uint64_t matrix_bytes = matrix_bytes_of(k);
    ScratchHold hold;
    UnitaryScratch scratch;
    if (ErrorCode s = place_unitary_scratch(work, matrix_bytes, block_bytes, hold, scratch)) return s;
    HostStaging staged(size_t(2 * dim * dim));
    double* planes = staged.data();
    for (int64_t i = 0; i < dim; ++i) {
        for (int64_t j = 0; j < dim; ++j) {
            planes[size_t(j * dim + i)] = matrix[i * dim + j].re;
            planes[size_t(dim * dim + j * dim + i)] = matrix[i * dim + j].im;
        }
    }
    if (ErrorCode s = to_device(scratch.matrix, planes, matrix_bytes)) return s;
    const QubitList ascending = ascending_qubit_list(bits, k);
    const int64_t per_block = group_shape(uint32_t(k)).groups;

    const int64_t groups = state.primary.count >> k;
    const int n = state.qubits();
    const BlockOrder order = plan_block_order(make_qubit_list(bits, k), k, n, per_block);
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amp)>;
        using Rows = decltype(rows);
        return with_unitary_variant(k, [&](auto variant) -> ErrorCode {
            using Kernel = unitary_groups_kernel<Amp, Rows, decltype(variant)::value>;
            const int64_t blocks = (groups - 1) / per_block + 1;
            if (!in_memory) {
                const Kernel kernel{amp, rows, scratch.matrix, nullptr, groups, 0, n, ascending, uint32_t(k), order};
                return launch_sequence(over_blocks(kernel, blocks, threads_per_block));
            }
            // As many blocks per launch as the slots hold.
            const int64_t full = std::min(int64_t(scratch.slot_bytes / block_bytes), blocks);
            auto* slots = static_cast<kd::complex128*>(scratch.slots);
            return launch_repeated((blocks - 1) / full + 1, [&](int64_t launch) {
                const int64_t first = launch * full * per_block;
                const int64_t count = std::min(full * per_block, groups - first);
                const Kernel kernel{amp, rows, scratch.matrix, slots, count, first, n, ascending, uint32_t(k), order};
                return over_blocks(kernel, (count - 1) / per_block + 1, threads_per_block);
            });
        });
    });
}
