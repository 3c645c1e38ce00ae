// The arbitrary unitary gate and unitary_groups_kernel: many groups per block, each thread keeping a few
// of its group's sums in registers.
#include "gates/arbitrary_unitary.hpp"

#include <algorithm>
#include <vector>

#include "device/bit_index.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/gate_plan.hpp"

namespace {

// Places bit k-1-t of i at list[t] (walking i from its least significant bit, list[k-1] first).
DEVICE uint64_t spread_msb_first(uint64_t i, const QubitList& list, uint32_t k) {
    uint64_t x = 0;
    for (uint32_t t = k; t-- > 0; i >>= 1) x |= (i & 1) << list.entries[t];
    return x;
}

// Largest k whose matrix a block keeps in shared memory (16 * 4^k bytes beside the group slots, which
// take 32 KiB): 4, so that a block needs 36 KiB at most, a margin below the 48 KiB a kernel may have
// without opting in (at k = 5 the two would fill it exactly).
constexpr int shared_matrix_k = 4;
// Largest k compiled for its own k (constant loop bounds); above it k comes from the launch.
constexpr int compiled_k = 5;
// Sums a thread keeps in registers: rows_per_thread consecutive rows of its group.
constexpr int rows_per_thread = 8;
// Widened amplitudes a block stages in shared memory: its groups' inputs, which the outputs overwrite.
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

// A block's group slots: its groups' 2^k amplitudes each.
HOST_DEVICE int64_t block_slot_amplitudes(uint32_t k) { return int64_t(group_shape(k).groups) << k; }

// The product U v on groups of 2^k amplitudes, the group's bits spread over `list` (entry 0 the most
// significant matrix index bit), each output summed over j ascending in double:
//   re += u.re * v.re - u.im * v.im;  im += fma(u.re, v.im, u.im * v.re).
// K = 1 .. compiled_k: k = K; up to shared_matrix_k every block copies the matrix into shared memory,
// beyond it the matrix is read in place. K = 0: k from the launch, the matrix read in place; the group
// slots are in shared memory when they fit, else in `slots`, block b's at b * block_slot_amplitudes(k).
// Threads t of a block take group t % groups and rows from (t / groups) * rows: consecutive threads
// touch consecutive groups, whose amplitudes lie side by side when the gate's bits are not the lowest.
template <class Amp, class Rows, int K>
struct unitary_groups_kernel {
    static constexpr unsigned max_block_threads = threads_per_block;
    static constexpr int R = K == 0 || (1 << K) > rows_per_thread ? rows_per_thread : 1 << K;

    Amp* state;
    Rows rows;
    const double* matrix;     // column-major planes: re of (i, j) at j * 2^k + i, then the im plane
    kd::complex128* slots;    // nullptr: the group slots are in shared memory
    int64_t groups;           // groups of this launch, from first_group on
    int64_t first_group;
    int n;
    QubitList list;       // entry 0 carries the most significant index bit
    QubitList ascending;  // the same bits in increasing order
    uint32_t k;

    static constexpr bool matrix_in_shared = K != 0 && K <= shared_matrix_k;

    struct Areas {
        double* matrix;
        kd::complex128* slots;
    };
    static HOST_DEVICE Areas carve(kd::SharedAreas& s, int) {
        if constexpr (K == 0) {
            return {nullptr, s.take<kd::complex128>(shared_slot_amplitudes)};
        } else if constexpr (!matrix_in_shared) {
            return {nullptr, s.take<kd::complex128>(block_slot_amplitudes(K))};
        } else {
            return {s.take<double>(2 << (2 * K)), s.take<kd::complex128>(block_slot_amplitudes(K))};
        }
    }
    // The slots of a K = 0 launch that keeps them in device memory are not in shared memory; the area is
    // still carved, as the shape of the launch is known only on the host.
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }
    int64_t items_per_block() const { return block_slot_amplitudes(bits()); }

    DEVICE uint32_t bits() const { return K == 0 ? k : uint32_t(K); }

    DEVICE void operator()(kd::Block& b) const {
        kd::SharedAreas s(b.shared<char>());
        const Areas areas = carve(s, b.size());
        const uint32_t kk = bits();
        const GroupShape shape = group_shape(kk);
        const int64_t dim = int64_t(1) << kk;
        const int64_t block_first = b.index() * shape.groups;
        const int free_bits = n - int(kk);
        const int threads = b.size();
        kd::complex128* v = slots != nullptr ? slots + b.index() * block_slot_amplitudes(kk) : areas.slots;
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
        // Thread t serves group t % groups of the block (nullptr: past the launch's end) and, of its
        // amplitudes, those from t / groups on in steps of shape.threads.
        auto group_amps = [&](int t) -> Amp* {
            const int64_t group = block_first + t % shape.groups;
            if (group >= groups) return nullptr;
            const int64_t global = first_group + group;
            const int64_t row = global >> free_bits;
            const uint64_t base = expand_index(uint64_t(global - (row << free_bits)), ascending, kk);
            return state + rows.base(row) + base;
        };
        // Slot entry j * groups + g holds amplitude j of group g.
        b.each([&](int t) {
            const Amp* a = group_amps(t);
            if (a == nullptr) return;
            for (int64_t j = t / shape.groups; j < dim; j += shape.threads) {
                v[j * shape.groups + t % shape.groups] = kd::widen(a[spread_msb_first(uint64_t(j), list, kk)]);
            }
        });
        b.sync();
        b.each([&](int t) {
            Amp* a = group_amps(t);
            if (a == nullptr) return;
            const int64_t g = t % shape.groups;
            const double* m_im = m + dim * dim;
            for (int c = 0; c < shape.chunks; ++c) {
                const int64_t first_row = (int64_t(t / shape.groups) + int64_t(c) * shape.threads) * R;
                double re[R] = {}, im[R] = {};
                KD_ROLLED
                for (int64_t j = 0; j < dim; ++j) {
                    const kd::complex128 x = v[j * shape.groups + g];
                    // Rows start at an even entry of a plane (R and 2^k are even), at a 16-byte boundary.
                    const auto u_re = kd::lanes_of<R>(m + j * dim + first_row);
                    const auto u_im = kd::lanes_of<R>(m_im + j * dim + first_row);
                    KD_LANES
                    for (int r = 0; r < R; ++r) {
                        re[r] += u_re[r] * x.re - u_im[r] * x.im;
                        im[r] += kd::fma(u_re[r], x.im, u_im[r] * x.re);
                    }
                }
                for (int r = 0; r < R; ++r) a[spread_msb_first(uint64_t(first_row + r), list, kk)] = kd::narrow<Amp>(re[r], im[r]);
            }
        });
    }
};

// Where a call keeps its device matrix and its blocks' group slots (block_bytes 0: they are in shared
// memory): both in the work buffer when it holds the matrix and one block's slots; else the matrix in the
// engine's scratch block and the slots in the work buffer when it holds one block's; else both in the
// scratch block, with room for one block's slots.
struct UnitaryScratch {
    double* matrix = nullptr;
    void* slots = nullptr;
    uint64_t slot_bytes = 0;
};

ErrorCode place_unitary_scratch(const DeviceArray& work, uint64_t matrix_bytes, uint64_t block_bytes,
                                ScratchHold& scratch, UnitaryScratch& out) {
    const WorkBuffer w(work);
    char* words = w.at<char>(0);
    const uint64_t work_bytes = w.bytes();
    void* block = nullptr;
    if (work_bytes >= matrix_bytes + block_bytes) {
        out = {reinterpret_cast<double*>(words), words + matrix_bytes, work_bytes - matrix_bytes};
    } else if (work_bytes >= block_bytes) {
        if (ErrorCode s = scratch.take(matrix_bytes, &block)) return s;
        out = {static_cast<double*>(block), words, work_bytes};
    } else {
        if (ErrorCode s = scratch.take(matrix_bytes + block_bytes, &block)) return s;
        out = {static_cast<double*>(block), static_cast<char*>(block) + matrix_bytes, block_bytes};
    }
    return code::ok;
}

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

ErrorCode apply_arbitrary_unitary(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                  const Coeff* matrix, bool slots_in_memory) {
    if (state.rows() == 0) return code::ok;
    const int64_t dim = int64_t(1) << k;
    // A group too large for the shared slots (or a caller's request) stages in device memory instead.
    const bool in_memory = k > compiled_k && (slots_in_memory || dim > shared_slot_amplitudes);
    const uint64_t block_bytes = in_memory ? uint64_t(block_slot_amplitudes(uint32_t(k))) * sizeof(kd::complex128) : 0;
    const uint64_t matrix_bytes = uint64_t(dim * dim) * sizeof(Coeff);
    ScratchHold hold;
    UnitaryScratch scratch;
    if (ErrorCode s = place_unitary_scratch(work, matrix_bytes, block_bytes, hold, scratch)) return s;
    std::vector<double> planes(size_t(2 * dim * dim));
    for (int64_t i = 0; i < dim; ++i) {
        for (int64_t j = 0; j < dim; ++j) {
            planes[size_t(j * dim + i)] = matrix[i * dim + j].re;
            planes[size_t(dim * dim + j * dim + i)] = matrix[i * dim + j].im;
        }
    }
    if (ErrorCode s = to_device(scratch.matrix, planes.data(), matrix_bytes)) return s;
    const QubitList list = make_qubit_list(bits, k);
    const QubitList ascending = ascending_qubit_list(bits, k);

    const int64_t groups = state.primary.count >> k;
    const int n = state.qubits();
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amp)>;
        using Rows = decltype(rows);
        return with_unitary_variant(k, [&](auto variant) -> ErrorCode {
            using Kernel = unitary_groups_kernel<Amp, Rows, decltype(variant)::value>;
            const int64_t per_block = group_shape(uint32_t(k)).groups;
            const int64_t blocks = (groups - 1) / per_block + 1;
            if (!in_memory) {
                const Kernel kernel{amp, rows, scratch.matrix, nullptr, groups, 0, n, list, ascending, uint32_t(k)};
                return launch_sequence(over_blocks(kernel, blocks, threads_per_block));
            }
            // As many blocks per launch as the slots hold.
            const int64_t full = std::min(int64_t(scratch.slot_bytes / block_bytes), blocks);
            auto* slots = static_cast<kd::complex128*>(scratch.slots);
            return launch_repeated((blocks - 1) / full + 1, [&](int64_t launch) {
                const int64_t first = launch * full * per_block;
                const int64_t count = std::min(full * per_block, groups - first);
                const Kernel kernel{amp, rows, scratch.matrix, slots, count, first, n, list, ascending, uint32_t(k)};
                return over_blocks(kernel, (count - 1) / per_block + 1, threads_per_block);
            });
        });
    });
}
