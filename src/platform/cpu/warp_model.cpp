// The warp model's launches: the registry of device allocations, the sampled blocks, the dialect's marks,
// and the figures of replayed launches.
#include "platform/cpu/warp_model.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "platform/cpu/warp_recorder.hpp"

namespace rt::cpu::warp {

thread_local Recorder* recorder __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// At most this many blocks of a launch are recorded: the first, the last, and others spread evenly.
constexpr int64_t max_sampled_blocks = 8;
// Figures kept until taken: a whole test suite run in this mode takes none, and must not grow without
// end (past this many, the older half is forgotten).
constexpr size_t max_kept_figures = size_t(1) << 16;

// The host thread's recorder, in the static TLS (as `recorder`): a first use allocates nothing.
thread_local Recorder own_recorder __attribute__((tls_model("initial-exec")));

std::mutex registry_lock;
Buffer<Range> live_allocations;  // by address

struct Kept {
    const std::type_info* kernel;
    LaunchCounts counts;
};
std::mutex kept_lock;
Buffer<Kept> kept;

// The kernel struct's type as written: demangled, without the anonymous namespace.
std::string readable_name(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    std::string name = status == 0 ? demangled.get() : type.name();
    const std::string anonymous = "(anonymous namespace)::";
    for (size_t at; (at = name.find(anonymous)) != std::string::npos;) name.erase(at, anonymous.size());
    return name;
}

// The first allocation that begins after `address`.
size_t allocation_after(const Buffer<Range>& ranges, uintptr_t address) {
    return size_t(std::upper_bound(ranges.begin(), ranges.end(), address,
                                   [](uintptr_t a, const Range& r) { return a < r.begin; }) - ranges.begin());
}

}  // namespace

struct Launch {
    const std::type_info* kernel;
    int64_t blocks;
    unsigned threads;
    size_t shared_bytes;
    int64_t sampled_count;
    int64_t sampled[max_sampled_blocks];  // increasing block indices
    BlockRecord records[max_sampled_blocks];
    Buffer<Range> allocations;
    ReplayScratch scratch;
    Launch* next_spare;
};

namespace {

// Launches' memory is reused (the sampler makes thousands of small launches a call): a few finished
// launches wait for the next ones, their buffers' memory kept up to a bound.
constexpr size_t max_spare_launches = 4;
constexpr size_t max_kept_accesses = size_t(1) << 20;
std::mutex spare_lock;
Launch* spare_launches = nullptr;
size_t spare_count = 0;

Launch* take_launch() {
    {
        const std::lock_guard hold(spare_lock);
        if (Launch* l = spare_launches) {
            spare_launches = l->next_spare;
            --spare_count;
            return l;
        }
    }
    return new (std::nothrow) Launch{};
}

void give_back(Launch* l) {
    for (BlockRecord& r : l->records) {
        if (r.accesses.capacity() > max_kept_accesses) r.accesses.release();
        r.accesses.resize_down(0);
        r.thread_flops = r.uniform_flops = r.thread_conversions = r.uniform_conversions = 0;
        r.lost = false;
    }
    if (l->scratch.lanes.capacity() > max_kept_accesses) l->scratch.lanes.release();
    if (l->scratch.uniform_sectors.capacity() > max_kept_accesses) l->scratch.uniform_sectors.release();
    l->allocations.resize_down(0);
    {
        const std::lock_guard hold(spare_lock);
        if (spare_count < max_spare_launches) {
            l->next_spare = spare_launches;
            spare_launches = l;
            ++spare_count;
            return;
        }
    }
    delete l;
}

}  // namespace

bool Recorder::find_allocation(uintptr_t address) {
    const size_t after = allocation_after(*allocations, address);
    if (after == 0 || address >= (*allocations)[after - 1].end) return false;
    hit = (*allocations)[after - 1];
    return true;
}

void Recorder::lose_record() {
    record->lost = true;
    record->accesses.release();
    recorder = nullptr;
}

bool register_allocation(const void* data, size_t bytes) {
    const std::lock_guard hold(registry_lock);
    const Range r{uintptr_t(data), uintptr_t(data) + bytes};
    return live_allocations.insert(allocation_after(live_allocations, r.begin), r);
}

void forget_allocation(const void* data) {
    const std::lock_guard hold(registry_lock);
    const size_t after = allocation_after(live_allocations, uintptr_t(data));
    if (after > 0 && live_allocations[after - 1].begin == uintptr_t(data)) live_allocations.erase(after - 1);
}

void set_thread(int thread) {
    if (Recorder* r = recorder) r->thread = thread;
}

void next_phase() {
    if (Recorder* r = recorder) ++r->phase;
}

void count_flops(int64_t n) {
    if (Recorder* r = recorder) (r->thread < 0 ? r->record->uniform_flops : r->record->thread_flops) += n;
}

void count_conversions(int64_t n) {
    if (Recorder* r = recorder) (r->thread < 0 ? r->record->uniform_conversions : r->record->thread_conversions) += n;
}

LaunchScope::LaunchScope(const std::type_info& kernel, int64_t blocks, unsigned threads, size_t shared_bytes) {
    Launch* l = take_launch();
    if (l == nullptr) return;
    l->kernel = &kernel;
    l->blocks = blocks;
    l->threads = threads;
    l->shared_bytes = shared_bytes;
    l->sampled_count = std::min(blocks, max_sampled_blocks);
    for (int64_t i = 0; i < l->sampled_count; ++i) {
        l->sampled[i] = l->sampled_count == 1 ? 0 : i * (blocks - 1) / (l->sampled_count - 1);
    }
    {
        const std::lock_guard hold(registry_lock);
        if (l->allocations.reserve(live_allocations.size())) {
            for (const Range& r : live_allocations) l->allocations.push(r);
            launch_ = l;
        }
    }
    if (launch_ == nullptr) give_back(l);
}

LaunchScope::~LaunchScope() {
    if (launch_ == nullptr) return;
    const std::unique_ptr<Launch, void (*)(Launch*)> l(launch_, give_back);
    Kept k{l->kernel, {}};
    LaunchCounts& f = k.counts;
    f.blocks = l->blocks;
    f.threads = l->threads;
    for (int64_t i = 0; i < l->sampled_count; ++i) {
        const BlockRecord& r = l->records[i];
        if (r.lost) continue;
        LaunchCounts with_block = f;
        if (!replay_block(r, l->scratch, with_block)) continue;
        f = with_block;
        f.sampled += 1;
        f.accesses += int64_t(r.accesses.size());
        // Uniform code runs on every thread of the device's block.
        f.flops += r.thread_flops + r.uniform_flops * l->threads;
        f.conversions += r.thread_conversions + r.uniform_conversions * l->threads;
    }
    f.scale = f.sampled == 0 ? 0.0 : double(l->blocks) / double(f.sampled);
    const std::lock_guard hold(kept_lock);
    if (kept.size() == max_kept_figures) kept.erase(0, max_kept_figures / 2);
    kept.push(k);
}

BlockScope::BlockScope(const LaunchScope& scope, int64_t block, void* shared) : recording_(false) {
    Launch* l = scope.launch_;
    if (l == nullptr) return;
    const int64_t* at = std::lower_bound(l->sampled, l->sampled + l->sampled_count, block);
    if (at == l->sampled + l->sampled_count || *at != block) return;
    recording_ = true;
    own_recorder = {&l->records[at - l->sampled], uintptr_t(shared), l->shared_bytes, &l->allocations, {0, 0}, -1, 0};
    recorder = &own_recorder;
}

BlockScope::~BlockScope() {
    if (recording_) recorder = nullptr;
}

std::vector<LaunchFigures> take_figures() {
    std::vector<LaunchFigures> taken;
    const std::lock_guard hold(kept_lock);
    taken.reserve(kept.size());
    for (const Kept& k : kept) {
        taken.emplace_back();
        static_cast<LaunchCounts&>(taken.back()) = k.counts;
        taken.back().kernel = readable_name(*k.kernel);
    }
    kept.resize_down(0);
    return taken;
}

}  // namespace rt::cpu::warp
