// The circuit planner, tile_kernel, and the run of a gate sequence group by group.
#include "gates/circuit.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "device/bit_index.hpp"
#include "device/launch.hpp"
#include "device/scratch.hpp"
#include "device/transfer.hpp"
#include "gates/gate_math.hpp"

namespace {

// Local index j of a group member with every group bit 0: a zero inserted at each group bit, lowest first
// (as the stand-alone kernels' index expanders place them).
DEVICE uint64_t with_group_zeros(uint64_t j, uint64_t group) {
    for (uint64_t m = group; m != 0; m &= m - 1) {
        const uint64_t low = (m & (~m + 1)) - 1;
        j = ((j & ~low) << 1) | (j & low);
    }
    return j;
}

// Thread th of the block takes runs of the update's groups: groups that differ only below the lowest
// group bit have consecutive members, so a run of up to 16 of them is one stretch of the tile.
// f(z, length): z the member with every group bit 0 of the run's first group.
template <class F>
DEVICE void each_run(const kd::Block& b, int64_t groups, uint64_t group, F&& f) {
    const uint64_t lowest = group & (~group + 1);  // 0 for no group bits
    int64_t length = lowest == 0 || lowest > 16 ? 16 : int64_t(lowest);
    if (length > groups) length = groups;
    b.each([&](int th) {
        for (int64_t j = int64_t(th) * length; j < groups; j += int64_t(b.size()) * length) {
            f(with_group_zeros(uint64_t(j), group), length);
        }
    });
}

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
    static constexpr int max_tile_bits = sizeof(Amp) == sizeof(kd::complex128) ? tile_bits_complex128
                                                                                 : tile_bits_complex64;
    static constexpr unsigned max_block_threads = threads_per_block;  // launched with at most 256
    static size_t shared_bytes(unsigned) { return sizeof(Amp) << max_tile_bits; }
    int64_t items_per_block() const { return (int64_t(1) << t) * (count + 2); }
    DEVICE void operator()(kd::Block& b) const {
        Amp* s = b.shared<Amp>();
        const int64_t size = int64_t(1) << t;
        const int64_t block = b.index();
        const int64_t r = block >> outer_count;
        const uint64_t base = scatter_bits(uint64_t(block) & ((uint64_t(1) << outer_count) - 1), outer, outer_count);
        Amp* row = state + rows.base(r);
        // The tile's lowest `run` bits are index bits 0 .. run-1: it moves in runs of 2^run amplitudes.
        const int64_t run = int64_t(1) << run_bits;
        b.each([&](int th) {
            for (int64_t c = th; c < (size >> run_bits); c += b.size()) {
                const uint64_t at = base | scatter_bits(uint64_t(c) << run_bits, tile, t);
                for (int64_t i = 0; i < run; ++i) s[(c << run_bits) + i] = row[at + uint64_t(i)];
            }
        });
        b.sync();
        for (int64_t i = 0; i < count; ++i) {
            const TileUpdate u = updates[i];  // a private copy: stores to the tile cannot change it
            const int64_t groups = size >> kd::popcount(u.group);
            switch (u.kind) {
                case UpdateKind::parity_phase:  // every amplitude: runs over a group of no bits
                    each_run(b, size, 0, [&](uint64_t z, int64_t length) {
                        for (int64_t i = 0; i < length; ++i) {
                            const uint64_t l = z + uint64_t(i);
                            gate_math::scale(s[l], kd::popcount(l & u.select) == 1 ? u.odd : u.phase);
                        }
                    });
                    break;
                case UpdateKind::pair_matrix:
                    each_run(b, groups, u.group, [&](uint64_t z, int64_t length) {
                        Amp* x = s + (z | u.a);
                        Amp* y = s + (z | u.b);
                        for (int64_t i = 0; i < length; ++i) gate_math::transform_pair(x[i], y[i], u.m);
                    });
                    break;
                case UpdateKind::member_phase:
                    each_run(b, groups, u.group, [&](uint64_t z, int64_t length) {
                        Amp* x = s + (z | u.a);
                        for (int64_t i = 0; i < length; ++i) gate_math::scale(x[i], u.phase);
                    });
                    break;
                case UpdateKind::member_swap:
                    each_run(b, groups, u.group, [&](uint64_t z, int64_t length) {
                        Amp* x = s + (z | u.a);
                        Amp* y = s + (z | u.b);
                        for (int64_t i = 0; i < length; ++i) {
                            const Amp keep = x[i];
                            x[i] = y[i];
                            y[i] = keep;
                        }
                    });
                    break;
            }
            b.sync();
        }
        b.each([&](int th) {
            for (int64_t c = th; c < (size >> run_bits); c += b.size()) {
                const uint64_t at = base | scatter_bits(uint64_t(c) << run_bits, tile, t);
                for (int64_t i = 0; i < run; ++i) row[at + uint64_t(i)] = s[(c << run_bits) + i];
            }
        });
    }
};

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

ErrorCode run_tile(DeviceArray& state, const DeviceArray& work, uint64_t bits, std::vector<TileUpdate>& updates) {
    if (state.rows() == 0 || updates.empty()) return code::ok;
    const int n = state.qubits();
    int64_t tile[64], outer[64];
    const int t = tile_of(bits, n, state.single_precision() ? tile_bits_complex64 : tile_bits_complex128, tile);
    int o = 0;
    for (int p = 0; p < n; ++p) {
        if (!std::binary_search(tile, tile + t, int64_t(p))) outer[o++] = p;
    }
    for (TileUpdate& u : updates) {
        u.group = to_local(u.group, tile, t);
        u.a = to_local(u.a, tile, t);
        u.b = to_local(u.b, tile, t);
        u.select = to_local(u.select, tile, t);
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
                                                      int64_t(updates.size())};
        return launch_sequence(over_blocks(kernel, state.rows() << o, threads));
    });
}

}  // namespace

std::vector<CircuitGroup> plan_circuit(std::span<const GateFootprint> gates, int n, int tile, int low) {
    const int t = std::min(n, tile);
    const uint64_t low_bits = (uint64_t(1) << std::min(n, std::min(low, t))) - 1;
    std::vector<CircuitGroup> groups;
    CircuitGroup open;
    auto close = [&] {
        if (open.count > 0) groups.push_back(open);
        open = CircuitGroup{};
    };
    for (size_t i = 0; i < gates.size(); ++i) {
        const GateFootprint& g = gates[i];
        if (!g.tiles || std::popcount(g.bits | low_bits) > t) {
            close();
            groups.push_back({i, 1, g.bits, false});
            continue;
        }
        if (open.count > 0 && std::popcount(open.bits | g.bits) > t) close();
        if (open.count == 0) open = {i, 0, low_bits, true};
        open.bits |= g.bits;
        ++open.count;
    }
    close();
    return groups;
}

ErrorCode run_gate_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates,
                            size_t& failed_at) {
    const int n = state.qubits();
    const int tile = state.single_precision() ? tile_bits_complex64 : tile_bits_complex128;
    // Each gate's steps, recorded once: their bits plan the groups, their updates fill the tiles.
    std::vector<GateFootprint> footprints(gates.size());
    std::vector<std::vector<TileUpdate>> steps(gates.size());
    GateArgs args;
    TileRecorder recorder;
    for (size_t i = 0; i < gates.size(); ++i) {
        gates.unpack(i, args);
        const GateSpec& g = gates.spec(i);
        recorder.clear();
        if (ErrorCode e = g.apply(g, state, work, args, &recorder)) {
            failed_at = i;
            return e;
        }
        uint64_t bits = 0;
        for (const TileUpdate& u : recorder.updates) bits |= u.touched();
        footprints[i] = {bits, !recorder.refused};
        steps[i] = std::move(recorder.updates);
    }
    std::vector<TileUpdate> updates;
    for (const CircuitGroup& group : plan_circuit(footprints, n, tile, tile_low_bits)) {
        failed_at = group.first;
        ErrorCode e = code::ok;
        if (group.tiled && group.count > 1) {
            updates.clear();
            for (size_t i = group.first; i < group.first + group.count; ++i) {
                updates.insert(updates.end(), steps[i].begin(), steps[i].end());
            }
            e = run_tile(state, work, group.bits, updates);
        } else {
            for (size_t i = group.first; i < group.first + group.count && e == code::ok; ++i) {
                failed_at = i;
                gates.unpack(i, args);
                const GateSpec& g = gates.spec(i);
                e = g.apply(g, state, work, args, nullptr);
            }
        }
        if (e != code::ok) return e;
    }
    return code::ok;
}
