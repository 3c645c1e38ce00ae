// The warp model's replay of a sampled block: its threads' accesses grouped into warp instructions as a
// GPU issues them, and the sectors, shared-memory wavefronts and busy lanes those instructions cost.
//
// Lanes are 32 consecutive threads. Within a phase, the k-th access of every lane of a warp is one
// instruction, split into one per kind (space, load or store) where the lanes disagree. A lane's two
// accesses of 4 or 8 bytes that fill one aligned element of twice the size are one access, as a vector
// load of an amplitude would be. Uniform accesses (made outside each()) count once per block.
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/cpu/warp_recorder.hpp"

namespace rt::cpu::warp {
namespace {

constexpr int lanes_per_warp = 32;
constexpr uint64_t sector_bytes = 32;
constexpr uint64_t bank_word = 4;
constexpr uint64_t banks = 32;
constexpr uint64_t wavefront_bytes = banks * bank_word;  // what one shared-memory wavefront serves

// Sectors or words that one access of at most widest_access bytes touches, at most.
constexpr size_t max_sectors_per_access = widest_access / sector_bytes + 2;
constexpr size_t max_words_per_access = widest_access / bank_word + 1;

// f(sector) for each 32-byte sector that an access touches.
template <class F>
void each_sector(const Access& a, F&& f) {
    for (uint64_t s = a.address / sector_bytes; s <= (a.address + a.bytes - 1) / sector_bytes; ++s) f(s);
}

size_t count_distinct(uint64_t* begin, uint64_t* end) {
    if (!std::is_sorted(begin, end)) std::sort(begin, end);
    return size_t(std::unique(begin, end) - begin);
}

// b continues a in one aligned element of twice their size: the pair is one vector access.
bool fills_element(const Access& a, const Access& b) {
    if (a.phase != b.phase || a.thread != b.thread || a.shared != b.shared || a.write != b.write) return false;
    if (a.bytes != b.bytes || (a.bytes != 4 && a.bytes != 8)) return false;
    const uint64_t low = std::min(a.address, b.address), high = std::max(a.address, b.address);
    return high == low + a.bytes && low % (2 * a.bytes) == 0;
}

// Each lane's accesses in its program order, lanes in thread order within a phase, pairs merged;
// false without memory for them.
bool lane_sequences(const Buffer<Access>& recorded, Buffer<Access>& lanes) {
    for (const Access& a : recorded) {
        if (a.thread >= 0 && !lanes.push(a)) return false;
    }
    const auto order = [](const Access& a, const Access& b) {
        return a.phase != b.phase ? a.phase < b.phase : a.thread < b.thread;
    };
    if (!std::is_sorted(lanes.begin(), lanes.end(), order)) std::stable_sort(lanes.begin(), lanes.end(), order);
    size_t kept = 0;
    for (size_t i = 0; i < lanes.size(); ++i) {
        Access a = lanes[i];
        if (i + 1 < lanes.size() && fills_element(a, lanes[i + 1])) {
            a.address = std::min(a.address, lanes[i + 1].address);
            a.bytes *= 2;
            ++i;
        }
        lanes[kept++] = a;
    }
    lanes.resize_down(kept);
    return true;
}

// The lanes taking part in one instruction, in increasing lane order.
struct Instruction {
    std::array<int, lanes_per_warp> lane;
    std::array<const Access*, lanes_per_warp> access;
    int active;
};

void replay_global(const Instruction& in, LaunchCounts& f) {
    std::array<std::pair<uint64_t, uint64_t>, lanes_per_warp> spans;  // [begin, end) of each lane's bytes
    std::array<uint64_t, lanes_per_warp * max_sectors_per_access> sectors;
    size_t touched = 0;
    for (int i = 0; i < in.active; ++i) {
        const Access* a = in.access[size_t(i)];
        spans[size_t(i)] = {a->address, a->address + a->bytes};
        each_sector(*a, [&](uint64_t s) { sectors[touched++] = s; });
    }
    std::sort(spans.begin(), spans.begin() + in.active);
    uint64_t requested = 0, covered = 0;  // bytes of the union; its end so far
    for (size_t i = 0; i < size_t(in.active); ++i) {
        const auto [begin, end] = spans[i];
        if (end <= covered) continue;
        requested += end - std::max(begin, covered);
        covered = end;
    }
    f.global_instructions += 1;
    f.requested_bytes += int64_t(requested);
    f.sectors += int64_t(count_distinct(sectors.data(), sectors.data() + touched));
}

// Lanes are served in groups of 128 / width; a group takes as many wavefronts as the most distinct words
// that fall in one bank (a word read by several lanes is one broadcast).
void replay_shared(const Instruction& in, LaunchCounts& f) {
    uint64_t width = bank_word;
    for (int i = 0; i < in.active; ++i) width = std::max<uint64_t>(width, in.access[size_t(i)]->bytes);
    const int group_lanes = int(wavefront_bytes / width);
    std::array<uint64_t, lanes_per_warp * max_words_per_access> words;  // bank << 58 | word: sorted by bank
    for (int i = 0; i < in.active;) {
        const int group = in.lane[size_t(i)] / group_lanes;
        size_t touched = 0;
        for (; i < in.active && in.lane[size_t(i)] / group_lanes == group; ++i) {
            const Access* a = in.access[size_t(i)];
            f.shared_bytes += a->bytes;
            for (uint64_t w = a->address / bank_word; w <= (a->address + a->bytes - 1) / bank_word; ++w) {
                words[touched++] = (w % banks) << 58 | w;
            }
        }
        const size_t distinct = count_distinct(words.data(), words.data() + touched);
        int64_t deepest = 0, depth = 0;
        for (size_t i = 0; i < distinct; ++i) {
            depth = i > 0 && words[i] >> 58 == words[i - 1] >> 58 ? depth + 1 : 1;
            deepest = std::max(deepest, depth);
        }
        f.wavefronts += deepest;
    }
    f.shared_instructions += 1;
    f.min_wavefronts += int64_t((uint64_t(in.active) * width + wavefront_bytes - 1) / wavefront_bytes);
}

// The accesses [begin, end) of one warp in one phase, lanes in order, each lane's in its program order.
void replay_warp(const Access* begin, const Access* end, LaunchCounts& f) {
    std::array<const Access*, lanes_per_warp> first{}, last{};
    size_t longest = 0;
    for (const Access* a = begin; a != end;) {
        const Access* run = a;
        while (a != end && a->thread == run->thread) ++a;
        const size_t lane = size_t(run->thread % lanes_per_warp);
        first[lane] = run;
        last[lane] = a;
        longest = std::max(longest, size_t(a - run));
    }
    for (size_t k = 0; k < longest; ++k) {
        std::array<Instruction, 4> kinds;  // by space and direction: lanes that disagree diverge
        for (Instruction& in : kinds) in.active = 0;
        for (size_t lane = 0; lane < size_t(lanes_per_warp); ++lane) {
            if (first[lane] == nullptr || size_t(last[lane] - first[lane]) <= k) continue;
            const Access* a = first[lane] + k;
            Instruction& in = kinds[size_t(a->shared) * 2 + size_t(a->write)];
            in.lane[size_t(in.active)] = int(lane);
            in.access[size_t(in.active)] = a;
            ++in.active;
        }
        for (size_t kind = 0; kind < kinds.size(); ++kind) {
            if (kinds[kind].active == 0) continue;
            if (kind >= 2) {
                replay_shared(kinds[kind], f);
            } else {
                replay_global(kinds[kind], f);
            }
            f.lane_slots += kinds[kind].active;
            f.lane_instructions += 1;
        }
    }
}

}  // namespace

bool replay_block(const BlockRecord& record, ReplayScratch& scratch, LaunchCounts& f) {
    Buffer<uint64_t>& uniform_sectors = scratch.uniform_sectors;
    uniform_sectors.resize_down(0);
    for (const Access& a : record.accesses) {
        if (a.thread >= 0) continue;
        if (a.shared) {
            f.shared_bytes += a.bytes;
            continue;
        }
        bool kept = true;
        each_sector(a, [&](uint64_t s) { kept = kept && uniform_sectors.push(s); });
        if (!kept) return false;
    }
    f.uniform_sectors += int64_t(count_distinct(uniform_sectors.begin(), uniform_sectors.end()));
    Buffer<Access>& lanes = scratch.lanes;
    lanes.resize_down(0);
    if (!lane_sequences(record.accesses, lanes)) return false;
    for (size_t i = 0; i < lanes.size();) {
        const int phase = lanes[i].phase, warp = lanes[i].thread / lanes_per_warp;
        size_t j = i;
        while (j < lanes.size() && lanes[j].phase == phase && lanes[j].thread / lanes_per_warp == warp) ++j;
        replay_warp(lanes.begin() + i, lanes.begin() + j, f);
        i = j;
    }
    return true;
}

}  // namespace rt::cpu::warp
