// Reverse (reverse_qubits_kernel) and permutation (swap_bit_pairs_kernel) of qubits, in place.
//
// Both kernels apply a pass: an exchange of the two bits of each of a set of disjoint bit pairs in every
// amplitude index. The elements of a row are grouped into tiles of 2^tile_bits: a tile holds the elements
// whose bits outside a set V of positions are fixed, V being closed under the pass (it holds both bits of
// each pair it touches) and holding the low bits 0 .. k - 1, so that a tile is made of runs of 2^k
// consecutive amplitudes, and the pass maps it onto one whole partner tile (or onto itself). One block
// moves a tile and its partner (the other of the two returns at once): its threads read both tiles into
// shared memory, thread t taking elements t, t + 256, ... of each in memory order, and after a barrier write each
// element t of the one tile from its partner in the other, again in memory order. So every load and store
// of a warp is a contiguous run, whatever bits the pass joins; the transpose happens in shared memory.
#include "state/reorder.hpp"

#include <algorithm>

#include "device/bit_index.hpp"
#include "device/launch.hpp"

namespace {

// The low n bits of c in reverse order (n >= 1).
HOST_DEVICE uint64_t reverse_low_bits(uint64_t c, int n) {
    c = ((c >> 1) & 0x5555555555555555ull) | ((c & 0x5555555555555555ull) << 1);
    c = ((c >> 2) & 0x3333333333333333ull) | ((c & 0x3333333333333333ull) << 2);
    c = ((c >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((c & 0x0F0F0F0F0F0F0F0Full) << 4);
    c = ((c >> 8) & 0x00FF00FF00FF00FFull) | ((c & 0x00FF00FF00FF00FFull) << 8);
    c = ((c >> 16) & 0x0000FFFF0000FFFFull) | ((c & 0x0000FFFF0000FFFFull) << 16);
    c = (c >> 32) | (c << 32);
    return c >> (64 - n);
}

// x with the two bits of every pair (first[i], second[i]) exchanged.
HOST_DEVICE uint64_t swap_pairs(uint64_t x, const QubitList& first, const QubitList& second, uint32_t pairs) {
    for (uint32_t i = 0; i < pairs; ++i) {
        const int a = first.entries[i];
        const int b = second.entries[i];
        if (((x >> a) ^ (x >> b)) & 1) x ^= (uint64_t(1) << a) | (uint64_t(1) << b);
    }
    return x;
}

// Elements per tile (tile_bits even, as choose_tile needs): a few per thread of a block, so that a tile's
// runs are long enough for the host's prefetcher too.
constexpr int tile_bits = 10;
constexpr int64_t tile_elements = int64_t(1) << tile_bits;
constexpr int per_thread = int(tile_elements / threads_per_block);
constexpr int tile_nibbles = (tile_bits + 3) / 4;

// A block's shared tile: an element's low lane_bits bits (the lanes one shared-memory wavefront serves,
// 128 bytes / the amplitude's size) pick a slot in a row of 2^lane_bits slots and a pad slot, the other
// bits its row.
template <class Amp>
constexpr int lane_bits = sizeof(Amp) == 16 ? 3 : 4;
template <class Amp>
constexpr int tile_slots = (1 << (tile_bits - lane_bits<Amp>)) * ((1 << lane_bits<Amp>) + 1);

// The map from a block's element i to the state's: the low `bits` bits of i go onto the tile's positions
// (through per-nibble tables), the others onto the remaining positions in ascending order. Element i is
// kept at slot(load, i), and the partner of the element written out as i is at slot(store, i).
struct PassTile {
    int bits = 0;
    QubitList positions;                 // the tile's positions, ascending
    uint64_t place[tile_nibbles][16];    // element bits of each nibble of i's low bits
    uint16_t load[tile_nibbles][16];     // shared slot of each nibble of i
    uint16_t store[tile_nibbles][16];    // the same for the partner's place under the pass

    DEVICE uint64_t base(uint64_t i) const { return expand_index(i >> bits, positions, uint32_t(bits)); }
    DEVICE uint64_t placed(uint64_t low) const {
        uint64_t x = 0;
        for (int j = 0; j < tile_nibbles; ++j) x |= place[j][(low >> (4 * j)) & 15];
        return x;
    }
    DEVICE unsigned slot(const uint16_t (&table)[tile_nibbles][16], unsigned i) const {
        unsigned s = 0;
        for (int j = 0; j < tile_nibbles; ++j) s += table[j][(i >> (4 * j)) & 15];
        return s;
    }
};

// The block's part of a pass; partner_of applies the pass to an index.
template <class Amp, class Rows, class Partner>
DEVICE void exchange_in_block(kd::Block& b, Amp* state, Rows rows, int64_t count, uint64_t mask, int n,
                              const PassTile& tile, Partner partner_of) {
    const int64_t first = b.index() * tile_elements;
    const uint64_t base = tile.base(uint64_t(first) & mask);
    const uint64_t partner_base = partner_of(base);
    const uint64_t differ = base ^ partner_base;
    // Two different tiles: the one with a 0 at the lowest bit where they differ moves both.
    if (differ != 0 && (base & differ & (~differ + 1)) != 0) return;
    Amp* own = b.shared<Amp>();
    Amp* partner = differ == 0 ? own : own + tile_slots<Amp>;
    const uint64_t low_mask = (uint64_t(1) << tile.bits) - 1;
    b.each([&](int t) {
        for (int c = 0; c < per_thread; ++c) {
            const unsigned i = unsigned(t + c * b.size());
            const int64_t g = first + i;
            if (g >= count) return;
            const Amp* row = state + rows.base(g >> n);
            const uint64_t at = tile.placed(uint64_t(g) & low_mask);
            const unsigned s = tile.slot(tile.load, i);
            own[s] = row[base | at];
            if (differ != 0) partner[s] = row[partner_base | at];
        }
    });
    b.sync();
    b.each([&](int t) {
        for (int c = 0; c < per_thread; ++c) {
            const unsigned i = unsigned(t + c * b.size());
            const int64_t g = first + i;
            if (g >= count) return;
            Amp* row = state + rows.base(g >> n);
            const uint64_t at = tile.placed(uint64_t(g) & low_mask);
            const unsigned s = tile.slot(tile.store, i);
            row[base | at] = partner[s];
            if (differ != 0) row[partner_base | at] = own[s];
        }
    });
}

// Reverses the qubit order of every row (index bits mirrored), one tile per block; with kd::TableRows it
// serves row-table states too.
template <class Amp, class Rows>
struct reverse_qubits_kernel {
    static size_t shared_bytes(unsigned) { return 2 * tile_slots<Amp> * sizeof(Amp); }
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    int n;
    PassTile tile;
    DEVICE void operator()(kd::Block& b) const {
        const int width = n;
        exchange_in_block(b, state, rows, count, mask, n, tile, [&](uint64_t x) { return reverse_low_bits(x, width); });
    }
};

template <class Amp, class Rows>
struct swap_bit_pairs_kernel {
    static size_t shared_bytes(unsigned) { return 2 * tile_slots<Amp> * sizeof(Amp); }
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    int n;
    uint32_t pairs;
    QubitList first;
    QubitList second;
    PassTile tile;
    DEVICE void operator()(kd::Block& b) const {
        exchange_in_block(b, state, rows, count, mask, n, tile,
                          [&](uint64_t x) { return swap_pairs(x, first, second, pairs); });
    }
};

void append(SwapPass& pass, int a, int b) {
    pass.first.entries[pass.count] = uint8_t(a);
    pass.second.entries[pass.count] = uint8_t(b);
    ++pass.count;
}

// Tile positions for low bits 0 .. k - 1: those bits, their partners, then further whole pairs and
// unpaired bits (lowest first) up to `bits` positions. False when they cannot make exactly `bits`.
bool choose_tile(const int* other, int n, int bits, int k, int* order) {
    bool in[64] = {};
    int size = 0;
    auto add = [&](int p) {
        in[p] = true;
        order[size++] = p;
    };
    for (int p = 0; p < k; ++p) add(p);
    for (int p = 0; p < k; ++p) {
        if (!in[other[p]]) add(other[p]);
    }
    if (size > bits) return false;
    int singles[64], pairs[64], s_count = 0, p_count = 0;
    for (int p = 0; p < n; ++p) {
        if (in[p]) continue;
        if (other[p] == p) singles[s_count++] = p;
        if (other[p] > p) pairs[p_count++] = p;
    }
    const int rest = bits - size;
    int s = rest & 1;
    while (s <= s_count && (rest - s) / 2 > p_count) s += 2;
    if (s > s_count) return false;
    int fill[64], f_count = 0;
    for (int i = 0; i < s; ++i) fill[f_count++] = singles[i];
    for (int i = 0; i < (rest - s) / 2; ++i) {
        fill[f_count++] = pairs[i];
        fill[f_count++] = other[pairs[i]];
    }
    std::sort(fill, fill + f_count);
    for (int i = 0; i < f_count; ++i) add(fill[i]);
    return true;
}

// The tile of a pass over n bits, with the widest run of low bits that fits, and its shared slots for
// amplitudes of 2^lanes per wavefront.
PassTile plan_tile(const SwapPass& pass, int n, int lanes) {
    int other[64];
    for (int p = 0; p < 64; ++p) other[p] = p;
    for (uint32_t i = 0; i < pass.count; ++i) {
        other[pass.first.entries[i]] = pass.second.entries[i];
        other[pass.second.entries[i]] = pass.first.entries[i];
    }
    PassTile tile;
    tile.bits = std::min(n, tile_bits);
    int order[64];
    if (n <= tile_bits) {
        for (int p = 0; p < n; ++p) order[p] = p;
    } else {
        // k = 0 always succeeds: tile_bits is even, and n > tile_bits positions are left to fill from.
        for (int k = tile.bits; k >= 0 && !choose_tile(other, n, tile.bits, k, order); --k) {
        }
    }
    int64_t sorted[64];
    for (int j = 0; j < tile.bits; ++j) sorted[j] = order[j];
    tile.positions = ascending_qubit_list(sorted, tile.bits);
    // sigma[j]: the bit of i that the pass makes of bit j (the bits above the tile's are the row's).
    int sigma[tile_bits];
    for (int j = 0; j < tile_bits; ++j) {
        sigma[j] = j;
        for (int i = 0; i < tile.bits; ++i) {
            if (j < tile.bits && order[i] == other[order[j]]) sigma[j] = i;
        }
    }
    // Slot weights of i's bits: bits 0 .. lanes - 1 (the lanes of a load's wavefront) are the column; the
    // others pick the row of 2^lanes + 1 slots, and those that the pass makes of bits 0 .. lanes - 1 take
    // the row bits that stand for the column bits the pass leaves out, so that the lanes of a store's
    // wavefront fall in distinct banks as well.
    bool column[tile_bits] = {};
    int row_bit[tile_bits];
    for (int j = 0; j < lanes; ++j) {
        if (sigma[j] < lanes) column[sigma[j]] = true;
    }
    int free_row = 0, missing = 0;
    bool taken[tile_bits] = {};
    for (int j = 0; j < lanes; ++j) {
        if (sigma[j] < lanes) continue;
        while (column[missing]) ++missing;
        row_bit[sigma[j]] = missing;
        taken[missing++] = true;
    }
    for (int j = lanes; j < tile_bits; ++j) {
        bool moved = false;
        for (int i = 0; i < lanes; ++i) moved = moved || sigma[i] == j;
        if (moved) continue;
        while (taken[free_row]) ++free_row;
        row_bit[j] = free_row;
        taken[free_row] = true;
    }
    unsigned weight[tile_bits];
    for (int j = 0; j < tile_bits; ++j) weight[j] = j < lanes ? 1u << j : (1u << row_bit[j]) * ((1u << lanes) + 1);
    for (int j = 0; j < tile_nibbles; ++j) {
        for (int v = 0; v < 16; ++v) {
            uint64_t x = 0;
            unsigned load = 0, store = 0;
            for (int i = 0; i < 4; ++i) {
                const int bit = 4 * j + i;
                if (bit >= tile_bits || ((v >> i) & 1) == 0) continue;
                if (bit < tile.bits) x |= uint64_t(1) << order[bit];
                load += weight[bit];
                store += weight[sigma[bit]];
            }
            tile.place[j][v] = x;
            tile.load[j][v] = uint16_t(load);
            tile.store[j][v] = uint16_t(store);
        }
    }
    return tile;
}

}  // namespace

ErrorCode reverse_qubits(const DeviceArray& state, const DeviceArray& work) {
    const ArrayView& v = state.primary;
    const int n = state.qubits();
    SwapPass mirror;
    for (int i = 0; i < n / 2; ++i) append(mirror, i, n - 1 - i);
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        const reverse_qubits_kernel<Amp, decltype(rows)> kernel{amps, rows, v.count, v.cols - 1, n,
                                                                plan_tile(mirror, n, lane_bits<Amp>)};
        return launch_sequence(over_blocks(kernel, blocks_for(v.count, tile_elements), threads_per_block));
    });
}

void plan_swap_passes(const int* sigma, int n, SwapPass& first, SwapPass& second) {
    bool visited[64] = {};
    int cycle[64];
    for (int p = 0; p < n; ++p) {
        if (visited[p]) continue;
        int length = 0;
        for (int c = p; !visited[c]; c = sigma[c]) {
            visited[c] = true;
            cycle[length++] = c;
        }
        if (length < 2) continue;
        const int half = (length - 1) / 2;
        for (int m = 0; m < half; ++m) append(first, cycle[m + 1], cycle[length - 1 - m]);
        for (int m = 0; m < half; ++m) append(second, cycle[m], cycle[length - 1 - m]);
        if (length % 2 == 0) append(second, cycle[length / 2 - 1], cycle[length / 2]);
    }
}

ErrorCode permute_qubits(const DeviceArray& state, const DeviceArray& work, const int64_t* order) {
    const int n = state.qubits();
    int sigma[64];
    const BitOrder bits = state.bit_order();
    for (int p = 0; p < n; ++p) sigma[p] = int(bits.bit_of(order[bits.bit_of(p)]));  // bit p takes bit sigma[p]
    SwapPass passes[2];
    plan_swap_passes(sigma, n, passes[0], passes[1]);
    if (passes[0].count == 0 && passes[1].count == 0) return code::ok;
    const ArrayView& v = state.primary;
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        for (const SwapPass& pass : passes) {
            if (pass.count == 0) continue;
            const swap_bit_pairs_kernel<Amp, decltype(rows)> kernel{
                amps, rows, v.count, v.cols - 1, n, pass.count, pass.first, pass.second, plan_tile(pass, n, lane_bits<Amp>)};
            if (ErrorCode s = launch_sequence(over_blocks(kernel, blocks_for(v.count, tile_elements), threads_per_block))) return s;
        }
        return code::ok;
    });
}
