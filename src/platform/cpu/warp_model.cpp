// The warp model's launches: the registry of device allocations, the sampled blocks, the dialect's marks,
// and the figures of replayed launches.
#include "platform/cpu/warp_model.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/cpu/warp_recorder.hpp"

namespace rt::cpu::warp {

thread_local Recorder* recorder __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// At most this many blocks of a launch are recorded: the first, the last, and others spread evenly.
constexpr int64_t max_sampled_blocks = 8;
// Figures kept until taken: a whole test suite run in this mode takes none, and must not grow without end.
constexpr size_t max_kept_figures = 100000;

std::mutex registry_lock;
std::map<uintptr_t, uintptr_t> live_allocations;  // begin -> end

std::mutex figures_lock;
std::deque<LaunchFigures> figures;

// The kernel struct's type as written: demangled, without the anonymous namespace.
std::string readable_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 ? demangled.get() : type.name();
    const std::string anonymous = "(anonymous namespace)::";
    for (size_t at; (at = name.find(anonymous)) != std::string::npos;) name.erase(at, anonymous.size());
    return name;
}

}  // namespace

struct Launch {
    const std::type_info& kernel;
    int64_t blocks;
    unsigned threads;
    size_t shared_bytes;
    std::vector<int64_t> sampled;  // increasing block indices
    std::vector<BlockRecord> records;  // one per sampled block
    std::vector<Range> allocations;
};

bool Recorder::find_allocation(uintptr_t address) {
    const auto after = std::upper_bound(allocations->begin(), allocations->end(), address,
                                        [](uintptr_t a, const Range& r) { return a < r.begin; });
    if (after == allocations->begin() || address >= std::prev(after)->end) return false;
    hit = *std::prev(after);
    return true;
}

void register_allocation(const void* data, size_t bytes) {
    const std::lock_guard hold(registry_lock);
    live_allocations[uintptr_t(data)] = uintptr_t(data) + bytes;
}

void forget_allocation(const void* data) {
    const std::lock_guard hold(registry_lock);
    live_allocations.erase(uintptr_t(data));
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

LaunchScope::LaunchScope(const std::type_info& kernel, int64_t blocks, unsigned threads, size_t shared_bytes)
    : launch_(new Launch{kernel, blocks, threads, shared_bytes, {}, {}, {}}) {
    const int64_t count = std::min(blocks, max_sampled_blocks);
    for (int64_t i = 0; i < count; ++i) launch_->sampled.push_back(count == 1 ? 0 : i * (blocks - 1) / (count - 1));
    launch_->records.resize(size_t(count));
    const std::lock_guard hold(registry_lock);
    for (const auto& [begin, end] : live_allocations) launch_->allocations.push_back({begin, end});
}

LaunchScope::~LaunchScope() {
    const std::unique_ptr<Launch> l(launch_);
    LaunchFigures f;
    f.kernel = readable_name(l->kernel);
    f.blocks = l->blocks;
    f.threads = l->threads;
    f.sampled = int64_t(l->sampled.size());
    f.scale = double(l->blocks) / double(f.sampled);
    for (const BlockRecord& r : l->records) {
        f.accesses += int64_t(r.accesses.size());
        // Uniform code runs on every thread of the device's block.
        f.flops += r.thread_flops + r.uniform_flops * l->threads;
        f.conversions += r.thread_conversions + r.uniform_conversions * l->threads;
        replay_block(r, f);
    }
    const std::lock_guard hold(figures_lock);
    if (figures.size() == max_kept_figures) figures.pop_front();
    figures.push_back(std::move(f));
}

BlockScope::BlockScope(const LaunchScope& scope, int64_t block, void* shared) {
    Launch& l = scope.launch();
    const auto at = std::lower_bound(l.sampled.begin(), l.sampled.end(), block);
    recording_ = at != l.sampled.end() && *at == block;
    if (!recording_) return;
    thread_local Recorder mine;
    mine = {&l.records[size_t(at - l.sampled.begin())], uintptr_t(shared), l.shared_bytes, &l.allocations, {0, 0}, -1, 0};
    recorder = &mine;
}

BlockScope::~BlockScope() {
    if (recording_) recorder = nullptr;
}

std::vector<LaunchFigures> take_figures() {
    const std::lock_guard hold(figures_lock);
    std::vector<LaunchFigures> taken(std::make_move_iterator(figures.begin()), std::make_move_iterator(figures.end()));
    figures.clear();
    return taken;
}

}  // namespace rt::cpu::warp
