// The circuit planner, tile_kernel, and the run of a gate sequence group by group.
#include "gates/circuit.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "core/interrupt.hpp"
#include "device/bit_index.hpp"
#include "device/launch.hpp"
#include "device/scratch.hpp"
#include "device/transfer.hpp"
#include "gates/arbitrary_diagonal.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "gates/gate_forms.hpp"
#include "gates/gate_math.hpp"

namespace {

// Local index j of a group member with every group bit 0: a zero inserted at each group bit, lowest first
// (as the stand-alone kernels' index expanders place them).
DEVICE uint64_t with_group_zeros(uint64_t j, uint64_t group) {
    for (uint64_t m = group; m != 0; m &= m - 1) {
        const uint64_t low = (m & (~m + 1)) - 1;
        j = insert_zero(j, low);
    }
    return j;
}

// f(z) for the members z (every group bit 0) of the groups [first, first + count) of `groups`, in loops
// where z is affine in the counter, so that the host compiler vectorises them: with the lowest group bits
// p0 .. p0 + w - 1, runs of 2^p0 consecutive members 2^(p0 + w) apart, over stretches of groups that end
// below the next group bit. A part of the groups (a thread's items on a GPU) takes them one by one.
template <class F>
DEVICE void each_member(uint64_t group, int64_t first, int64_t count, int64_t groups, F&& f) {
    if (count == 1) {  // a device thread's item (each_span passes them one at a time): nothing else to compile
        f(with_group_zeros(uint64_t(first), group));
        return;
    }
    if (first != 0 || count != groups) {
        for (int64_t j = first; j < first + count; ++j) f(with_group_zeros(uint64_t(j), group));
        return;
    }
    if (group == 0) {
        KD_INDEPENDENT
        for (int64_t z = 0; z < count; ++z) f(uint64_t(z));
        return;
    }
    const uint64_t run = group & (~group + 1);
    uint64_t step = run;
    while ((group & step) != 0) step <<= 1;
    const uint64_t above = group & ~(step - 1);
    const int64_t stretch = above == 0 ? count : int64_t((above & (~above + 1)) / (step / run));
    const int64_t length = stretch < count ? stretch : count;
    for (int64_t j = 0; j < count; j += length) {
        const uint64_t z0 = with_group_zeros(uint64_t(j), group);
        if (run == 1) {
            KD_INDEPENDENT
            for (int64_t i = 0; i < length; ++i) f(z0 + uint64_t(i) * step);
        } else if (run == 2) {
            KD_INDEPENDENT
            for (int64_t i = 0; i < length / 2; ++i) {
                f(z0 + uint64_t(i) * step);
                f(z0 + uint64_t(i) * step + 1);
            }
        } else {
            for (int64_t c = 0; c < length / int64_t(run); ++c) {
                const uint64_t z = z0 + uint64_t(c) * step;
                KD_INDEPENDENT
                for (uint64_t i = 0; i < run; ++i) f(z + i);
            }
        }
    }
}

// A tile in shared memory with its real and imaginary parts apart: the updates' loops then read and
// write each part as a contiguous stream, without the shuffles that interleaved parts cost a vector
// unit. Every member is widened, updated and rounded back exactly as the stand-alone kernels do it.
// Where the backend pads shared arrays (kd::pads_banks), each row of 128 bytes (one pass over the 32
// banks) is followed by one unused element: members a small power of two apart (a pair at local bit 0,
// a gate over bits 0 and 1) then fall in distinct banks. A view from member `first` on addresses
// members relative to it.
template <class Real>
struct SplitTile {
    static constexpr int row_bits = sizeof(Real) == sizeof(double) ? 4 : 5;  // 128 bytes
    // The element of member i; slot(size) elements hold a tile of `size` members.
    static constexpr HOST_DEVICE uint64_t slot(uint64_t i) { return i + (kd::pads_banks ? i >> row_bits : 0); }
    Real* re;
    Real* im;
    uint64_t first = 0;
    static constexpr int conversions = sizeof(Real) == sizeof(double) ? 0 : 2;  // for the warp model's count
    DEVICE SplitTile from(uint64_t i) const { return {re, im, first + i}; }
    DEVICE Real& real(uint64_t i) const { return re[slot(first + i)]; }
    DEVICE Real& imag(uint64_t i) const { return im[slot(first + i)]; }
    DEVICE Coeff at(uint64_t i) const {
        kd::count_conversions(conversions);
        return {double(real(i)), double(imag(i))};
    }
    DEVICE void set(uint64_t i, const Coeff& c) const {
        kd::count_conversions(conversions);
        real(i) = Real(c.re);
        imag(i) = Real(c.im);
    }
    DEVICE void scale(uint64_t i, const Coeff& p) const { set(i, times(p, at(i))); }
    template <class M>
    DEVICE void pair(uint64_t i, uint64_t j, const M& m) const {
        Coeff n0, n1;
        gate_math::pair_image(m, at(i), at(j), n0, n1);
        set(i, n0);
        set(j, n1);
    }
    DEVICE void swap(uint64_t i, uint64_t j) const {
        const Real r = real(i), m = imag(i);
        real(i) = real(j);
        imag(i) = imag(j);
        real(j) = r;
        imag(j) = m;
    }
};

// One block per tile: the 2^T amplitudes that agree on every index bit outside the tile, gathered into
// shared memory, every update of the group applied in turn (masks in tile-local bits), written back.
template <class Amp, class Rows>
struct tile_kernel {
    Amp* state;
    Rows rows;
    QubitList tile;   // ascending: local bit j is index bit tile.entries[j]
    uint32_t t;       // tile bits
    uint32_t run_bits;  // the tile's lowest bits that are index bits 0, 1, ...
    QubitList outer;  // ascending: the other index bits
    uint32_t outer_count;
    const TileUpdate* updates;
    int64_t count;
    int64_t tiles;  // of the launch
    static constexpr int max_tile_bits = sizeof(Amp) == sizeof(kd::complex128) ? tile_bits_complex128
                                                                                 : tile_bits_complex64;
    static constexpr unsigned max_block_threads = threads_per_block;  // launched with at most 256
    // The updates' loops stream whole tiles in shared memory: 512-bit vectors where the core has them
    // (1.5-1.8x on a random circuit, one thread) for the same element-wise operations.
    static constexpr bool full_width = true;
    using Real = decltype(Amp::re);
    using Tile = SplitTile<Real>;
    static constexpr size_t shared_bytes(unsigned) { return 2 * sizeof(Real) * Tile::slot(uint64_t(1) << max_tile_bits); }
    int64_t items_per_block() const { return (int64_t(1) << t) * (count + 2); }
    // One update over the tile s of `size` amplitudes, each member as its stand-alone kernel updates it.
    // `outer` holds the tile's index bits outside it; a condition on them is uniform across the block.
    static DEVICE void apply_update(const kd::Block& b, const Tile& s, int64_t size, const TileUpdate& u, uint64_t outer) {
        if (u.kind != UpdateKind::parity_phase && (outer & u.outer_mask) != u.outer_value) return;
        switch (u.kind) {
            case UpdateKind::parity_phase: {
                // Phases by the parity of the selected bits, those outside the tile counted in; no,
                // one or two of them in the tile (scalars, not arrays: a device thread keeps them in
                // registers).
                const bool outer_odd = (kd::popcount(outer & u.outer_mask) & 1) != 0;
                const Coeff even = outer_odd ? u.odd : u.phase, odd = outer_odd ? u.phase : u.odd;
                const uint64_t low = u.select & (~u.select + 1), high = u.select & ~low;
                const int64_t groups = size >> kd::popcount(u.select);
                b.each_span(groups, [&](int64_t first, int64_t n) {
                    if (low == 0) {  // every selected bit outside: one phase for the tile
                        each_member(0, first, n, groups, [&](uint64_t z) { s.scale(z, even); });
                    } else if (high == 0 && low == 1) {  // select bit 0: one interleaved stream
                        each_member(u.select, first, n, groups, [&](uint64_t z) {
                            s.scale(z, even);
                            s.scale(z + 1, odd);
                        });
                    } else if (high == 0) {
                        each_member(u.select, first, n, groups, [&](uint64_t z) {
                            s.scale(z, even);
                            s.scale(z + low, odd);
                        });
                    } else {
                        each_member(u.select, first, n, groups, [&](uint64_t z) {
                            s.scale(z, even);
                            s.scale(z + low, odd);
                            s.scale(z + high, odd);
                            s.scale(z + low + high, even);
                        });
                    }
                });
                break;
            }
            case UpdateKind::pair_matrix: {
                const int64_t groups = size >> kd::popcount(u.group);
                const Tile x = s.from(u.a);
                const Tile y = s.from(u.b);
                const Matrix2x2 m = u.m;
                // The pair's second member a fixed 1 or 2 further on (a target at bit 0 or 1): the loop
                // then reads one stream of each part, at a stride the compiler sees.
                const uint64_t apart = u.b - u.a;
                b.each_span(groups, [&](int64_t first, int64_t n) {
                    if (apart == 1) {
                        each_member(u.group, first, n, groups, [&](uint64_t z) { x.pair(z, z + 1, m); });
                    } else if (apart == 2) {
                        each_member(u.group, first, n, groups, [&](uint64_t z) { x.pair(z, z + 2, m); });
                    } else {
                        each_member(u.group, first, n, groups, [&](uint64_t z) {
                            Coeff n0, n1;
                            gate_math::pair_image(m, x.at(z), y.at(z), n0, n1);
                            x.set(z, n0);
                            y.set(z, n1);
                        });
                    }
                });
                break;
            }
            case UpdateKind::member_phase: {
                const int64_t groups = size >> kd::popcount(u.group);
                const Tile x = s.from(u.a);
                const Coeff phase = u.phase;
                b.each_span(groups, [&](int64_t first, int64_t n) {
                    each_member(u.group, first, n, groups, [&](uint64_t z) { x.scale(z, phase); });
                });
                break;
            }
            case UpdateKind::member_swap: {
                const int64_t groups = size >> kd::popcount(u.group);
                const uint64_t apart = u.b - u.a;
                const Tile x = s.from(u.a);
                b.each_span(groups, [&](int64_t first, int64_t n) {
                    each_member(u.group, first, n, groups, [&](uint64_t z) { x.swap(z, z + apart); });
                });
                break;
            }
        }
    }

    // The first amplitude of tile `block`'s row, and the index bits outside the tile that it fixes.
    DEVICE Amp* tile_row(int64_t block, uint64_t& base) const {
        base = scatter_bits(uint64_t(block) & ((uint64_t(1) << outer_count) - 1), outer, outer_count);
        return state + rows.base(block >> outer_count);
    }
    // The state index of tile member i within its tile (base holds the bits outside): its lowest
    // run_bits bits are index bits 0, 1, ... as they stand.
    DEVICE uint64_t index_of(uint64_t i) const {
        uint64_t at = i & ((uint64_t(1) << run_bits) - 1);
        for (uint32_t j = run_bits; j < t; ++j) at |= ((i >> j) & 1) << tile.entries[j];
        return at;
    }
    // f(at, i, n) over the tile's members, shared out lane by lane: members i .. i + n - 1 are the
    // consecutive amplitudes from state index at (a part of one run). A device thread takes members
    // t, t + size, ... one at a time, so that a warp's lanes take consecutive amplitudes and every thread
    // is busy; the host takes whole runs, in loops it vectorises.
    template <class F>
    DEVICE void each_piece(const kd::Block& b, uint64_t base, F&& f) const {
        const int64_t run = int64_t(1) << run_bits;
        b.each_span(int64_t(1) << t, [&](int64_t first, int64_t count) {
            if (count == 1) {  // a device thread's member
                f(base | index_of(uint64_t(first)), first, int64_t(1));
                return;
            }
            for (int64_t i = first, end = first + count; i < end;) {
                const int64_t left = run - (i & (run - 1)), n = left < end - i ? left : end - i;
                f(base | index_of(uint64_t(i)), i, n);
                i += n;
            }
        });
    }
    // Runs [first, last) of the tile from `row` with outer bits `base`, asked for ahead.
    DEVICE void prefetch_runs(const Amp* row, uint64_t base, int64_t first, int64_t last) const {
        constexpr size_t line = 64;
        const size_t bytes = sizeof(Amp) << run_bits;
        for (int64_t r = first; r < last; ++r) {
            const auto* from = reinterpret_cast<const char*>(row + (base | index_of(uint64_t(r) << run_bits)));
            for (size_t byte = 0; byte < bytes; byte += line) kd::prefetch(uintptr_t(from + byte));
        }
    }
    DEVICE void operator()(kd::Block& b) const {
        const int64_t block = b.index();
        const int64_t size = int64_t(1) << t;
        const Tile s{b.shared<Real>(), b.shared<Real>() + Tile::slot(uint64_t(size))};
        uint64_t base = 0;
        Amp* row = tile_row(block, base);
        // Each amplitude read whole (one vector load on a device), then parted.
        each_piece(b, base, [&](uint64_t at, int64_t i, int64_t n) {
            const Amp* from = row + at;
            KD_INDEPENDENT
            for (int64_t k = 0; k < n; ++k) {
                const Amp a = from[k];
                s.real(uint64_t(i + k)) = a.re;
                s.imag(uint64_t(i + k)) = a.im;
            }
        });
        b.sync();
        // A host thread takes the next tile after this one: its memory arrives while this one computes,
        // a share of its runs after each update (all at once, more lines than the core can have in
        // flight would wait in line, and push the tile at work out of the nearest cache).
        uint64_t next_base = 0;
        const Amp* next = kd::prefetches && block + 1 < tiles ? tile_row(block + 1, next_base) : nullptr;
        const int64_t runs = size >> run_bits;
        for (int64_t i = 0; i < count; ++i) {
            const TileUpdate u = updates[i];  // a private copy: stores to the tile cannot change it
            apply_update(b, s, size, u, base);
            if (next != nullptr) prefetch_runs(next, next_base, runs * i / count, runs * (i + 1) / count);
            b.sync();
        }
        each_piece(b, base, [&](uint64_t at, int64_t i, int64_t n) {
            Amp* to = row + at;
            KD_INDEPENDENT
            for (int64_t k = 0; k < n; ++k) to[k] = Amp{s.real(uint64_t(i + k)), s.imag(uint64_t(i + k))};
        });
    }
};

// The largest tiles, padded where the backend pads, fit a block's dynamic shared memory.
static_assert(tile_kernel<kd::complex128, kd::RegularRows>::shared_bytes(0) <= rt::max_shared_bytes);
static_assert(tile_kernel<kd::complex64, kd::RegularRows>::shared_bytes(0) <= rt::max_shared_bytes);

// A mask of index bits in tile-local bits (every set bit lies in the tile).
uint64_t to_local(uint64_t mask, const int64_t* tile, int t) {
    uint64_t local = 0;
    for (int j = 0; j < t; ++j) local |= ((mask >> tile[j]) & 1) << j;
    return local;
}

// The tile of a group: its bits, then the lowest others up to the tile size; ascending.
int tile_of(uint64_t bits, int n, int tile_size, int64_t* out) {
    const int t = std::min(n, tile_size);
    for (int p = 0; p < n && std::popcount(bits) < t; ++p) bits |= uint64_t(1) << p;
    int j = 0;
    for (int p = 0; p < n; ++p) {
        if ((bits >> p) & 1) out[j++] = p;
    }
    return j;
}

ErrorCode run_tile(DeviceArray& state, const DeviceArray& work, uint64_t bits, std::span<TileUpdate> updates) {
    if (state.rows() == 0 || updates.empty()) return code::ok;
    const int n = state.qubits();
    int64_t tile[64], outer[64];
    const int t = tile_of(bits, n, state.single_precision() ? tile_bits_complex64 : tile_bits_complex128, tile);
    int o = 0;
    for (int p = 0; p < n; ++p) {
        if (!std::binary_search(tile, tile + t, int64_t(p))) outer[o++] = p;
    }
    uint64_t in_tile = 0;
    for (int j = 0; j < t; ++j) in_tile |= uint64_t(1) << tile[j];
    for (TileUpdate& u : updates) {
        // Group and select bits outside the tile become its condition (a and b agree there).
        u.outer_mask = (u.group | u.select) & ~in_tile;
        u.outer_value = u.a & u.outer_mask;
        u.group = to_local(u.group & in_tile, tile, t);
        u.a = to_local(u.a & in_tile, tile, t);
        u.b = to_local(u.b & in_tile, tile, t);
        u.select = to_local(u.select & in_tile, tile, t);
    }
    const uint64_t bytes = updates.size() * sizeof(TileUpdate);
    void* device = nullptr;
    ScratchHold scratch;
    if (ErrorCode s = scratch.take(bytes, &device)) return s;
    if (ErrorCode s = to_device(device, updates.data(), bytes)) return s;
    const auto* on_device = static_cast<const TileUpdate*>(device);
    const unsigned threads = unsigned(std::min<int64_t>(int64_t(1) << t, threads_per_block));
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        uint32_t run_bits = 0;
        while (int(run_bits) < t && tile[run_bits] == int64_t(run_bits)) ++run_bits;
        const tile_kernel<Amp, decltype(rows)> kernel{amps,      rows, make_qubit_list(tile, t), uint32_t(t), run_bits,
                                                      make_qubit_list(outer, o), uint32_t(o), on_device,
                                                      int64_t(updates.size()), state.rows() << o};
        return launch_sequence(over_blocks(kernel, kernel.tiles, threads));
    });
}

// What a gate without a tile form takes when it runs alone: the dense gates' scratch and host staging.
UploadNeeds needs_alone(const GateSpec& g, const DeviceArray& work, const GateArgs& a) {
    if (g.form == &gate_forms::list_diagonal) return arbitrary_diagonal_needs(work, a.q[0].entries());
    if (g.form == &gate_forms::list_unitary) return arbitrary_unitary_needs(work, a.q[0].entries());
    return {};
}

// Records gate i's steps at the end of the recorder's (a gate without a tile form records none) and gives
// its footprint, and what it takes should it run alone.
ErrorCode record_gate(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t i,
                      GateArgs& args, TileRecorder& recorder, GateFootprint& footprint, UploadNeeds& alone) {
    gates.unpack(i, args);
    const GateSpec& g = gates.spec(i);
    const size_t mark = recorder.updates.size();
    const bool tiled = g.form->tile;
    alone = tiled ? UploadNeeds{} : needs_alone(g, work, args);
    if (ErrorCode e = tiled ? g.apply(state, work, args, &recorder) : code::ok) return e;  // writes nothing
    uint64_t bits = 0;
    for (size_t k = mark; k < recorder.updates.size(); ++k) bits |= recorder.updates[k].inside();
    footprint = {bits, tiled, recorder.updates.size() - mark};
    return code::ok;
}

int tile_bits_of(const DeviceArray& state) {
    return state.single_precision() ? tile_bits_complex64 : tile_bits_complex128;
}

}  // namespace

std::vector<CircuitGroup> plan_circuit(std::span<const GateFootprint> gates, int n, int tile, int low) {
    std::vector<CircuitGroup> groups;
    CircuitPlanner planner(n, tile, low);
    const auto emit = [&](const CircuitGroup& g) {
        groups.push_back(g);
        return code::ok;
    };
    for (size_t i = 0; i < gates.size(); ++i) planner.add(i, gates[i], emit);
    planner.finish(emit);
    return groups;
}

ErrorCode plan_gate_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t first,
                             SequencePlan& plan, size_t& stopped_at) {
    plan = SequencePlan{};
    stopped_at = first;
    GateArgs args;
    TileRecorder recorder;
    CircuitPlanner planner(state.qubits(), tile_bits_of(state), tile_low_bits);
    UploadNeeds alone;  // of the gate being added, which runs alone where it has no tile form
    const auto emit = [&](const CircuitGroup& g) {
        if (g.tiled && g.count > 1) {
            ++plan.sweeps;
            plan.upload.scratch_bytes = std::max<uint64_t>(plan.upload.scratch_bytes, g.steps * sizeof(TileUpdate));
        } else {
            plan.sweeps += std::max<size_t>(1, g.steps);  // a gate alone: one sweep per step
        }
        if (!g.tiled) {  // the gate being added (a gate with a tile form takes nothing)
            plan.upload.scratch_bytes = std::max(plan.upload.scratch_bytes, alone.scratch_bytes);
            plan.upload.staging_doubles = std::max(plan.upload.staging_doubles, alone.staging_doubles);
        }
        return code::ok;
    };
    for (size_t i = first; i < gates.size(); ++i) {
        recorder.updates.clear();
        GateFootprint footprint;
        if (ErrorCode e = record_gate(state, work, gates, i, args, recorder, footprint, alone)) {
            stopped_at = i;
            return e;
        }
        plan.held_steps = std::max(plan.held_steps, planner.open_steps() + footprint.steps);
        planner.add(i, footprint, emit);
    }
    planner.finish(emit);
    return code::ok;
}

ErrorCode run_planned_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t first,
                               const SequencePlan& plan, size_t& stopped_at) {
    stopped_at = first;
    GateArgs args;
    TileRecorder recorder;
    std::vector<TileUpdate>& steps = recorder.updates;
    steps.reserve(plan.held_steps);
    // Planned again as it goes: a closed group runs (a tiled one from the steps held, which start at its
    // first gate's), and the steps of the gates after it are kept.
    CircuitPlanner planner(state.qubits(), tile_bits_of(state), tile_low_bits);
    size_t mark = 0;  // steps held before the gate being added
    const auto emit = [&](const CircuitGroup& g) -> ErrorCode {
        stopped_at = g.first;
        if (interrupt::pending()) return code::interrupted;
        if (g.tiled && g.count > 1) {
            if (ErrorCode e = run_tile(state, work, g.bits, std::span<TileUpdate>(steps.data(), g.steps))) return e;
        } else {
            gates.unpack(g.first, args);
            const GateSpec& spec = gates.spec(g.first);
            if (ErrorCode e = spec.apply(state, work, args, nullptr)) return e;
        }
        if (g.tiled) {  // its steps go; those of the gates after it move to the front
            steps.erase(steps.begin(), steps.begin() + ptrdiff_t(g.steps));
            mark -= g.steps;
        }
        return code::ok;
    };
    for (size_t i = first; i < gates.size(); ++i) {
        mark = steps.size();
        GateFootprint footprint;
        UploadNeeds alone;
        if (ErrorCode e = record_gate(state, work, gates, i, args, recorder, footprint, alone)) {
            stopped_at = i;
            return e;
        }
        if (ErrorCode e = planner.add(i, footprint, [&](const CircuitGroup& g) {
                if (g.first == i && !g.tiled) steps.resize(mark);  // gate i alone: its steps are not kept
                return emit(g);
            })) {
            return e;
        }
    }
    if (ErrorCode e = planner.finish(emit)) return e;
    stopped_at = gates.size();
    return code::ok;
}

ErrorCode run_gate_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t& stopped_at) {
    SequencePlan plan;
    if (ErrorCode e = plan_gate_sequence(state, work, gates, 0, plan, stopped_at)) return e;
    Reservation reserved;
    if (ErrorCode e = reserved.take(plan.upload)) return e;
    return run_planned_sequence(state, work, gates, 0, plan, stopped_at);
}
