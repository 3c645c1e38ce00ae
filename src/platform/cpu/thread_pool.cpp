// The launch pool: workers sleep on a futex between runs and take chunks through one atomic ticket.
#include "platform/cpu/thread_pool.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include "platform/host_threads.hpp"
#include "platform/runtime.hpp"

namespace rt::cpu {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// How long a waiting thread spins before it sleeps: back-to-back launches find their workers awake, and
// an idle pool costs no processor time.
constexpr auto spin_time = std::chrono::microseconds(50);
constexpr int pauses_per_clock_read = 32;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

uint32_t* futex_word(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Returns once word != value. `sleepers` counts the threads asleep on the word, so that a waker finding
// none skips the system call; the seq_cst pair (sleepers up, word read) / (word written, sleepers read)
// lets no wake-up be lost.
void wait_while(std::atomic<uint32_t>& word, uint32_t value, std::atomic<int>& sleepers) {
    const auto until = std::chrono::steady_clock::now() + spin_time;
    do {
        for (int i = 0; i < pauses_per_clock_read; ++i) {
            if (word.load(std::memory_order_acquire) != value) return;
            relax();
        }
    } while (std::chrono::steady_clock::now() < until);
    while (word.load(std::memory_order_acquire) == value) {
        sleepers.fetch_add(1);
        if (word.load() == value) syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

// After a seq_cst change of word: wakes every thread asleep on it.
void wake_all(std::atomic<uint32_t>& word, std::atomic<int>& sleepers) {
    if (sleepers.load() > 0) syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Read when the engine is loaded.
const int thread_count = host_threads();

// Block shared memory of one host thread.
struct alignas(64) SharedMemory {
    unsigned char bytes[max_shared_bytes];
};

// The calling thread's in a parallel run: those are serialised, so one static area serves whichever
// thread launches.
SharedMemory caller_memory;

// A calling thread's own, for runs that take no worker: host threads then run those side by side.
// Made on the thread's first such run; without memory for it the thread queues for the pool instead.
SharedMemory* own_memory() {
    thread_local std::unique_ptr<SharedMemory> own;
    thread_local bool refused = false;
    if (own == nullptr && !refused) {
        own.reset(new (std::nothrow) SharedMemory);
        refused = own == nullptr;
    }
    return own.get();
}

class Pool {
public:
    constexpr Pool() = default;

    void run(int64_t count, int64_t chunk, ChunkTask task, void* ctx) {
        if (chunk >= count || thread_count == 1) {
            if (SharedMemory* own = own_memory()) {
                task(ctx, 0, count, own->bytes);
                return;
            }
        }
        std::lock_guard hold(run_lock_);
        if (chunk < count && thread_count > 1 && !started_) start_workers();
        if (chunk >= count || workers_ == 0) {
            task(ctx, 0, count, caller_memory.bytes);
            return;
        }
        // Chunk numbers travel in the low half of the ticket.
        chunk = std::max<int64_t>(chunk, (count - 1) / int64_t(UINT32_MAX) + 1);
        const uint32_t chunks = uint32_t((count - 1) / chunk + 1);
        task_ = task;
        ctx_ = ctx;
        count_ = count;
        chunk_ = chunk;
        chunks_ = chunks;
        done_.store(0, std::memory_order_relaxed);
        const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
        ticket_.store(uint64_t(generation) << 32 | chunks, std::memory_order_release);
        generation_.store(generation);
        wake_all(generation_, idle_sleepers_);
        take_chunks(generation, caller_memory.bytes);
        for (uint32_t d; (d = done_.load(std::memory_order_acquire)) != chunks;) wait_while(done_, d, caller_sleeping_);
    }

private:
    void start_workers() {
        started_ = true;
        for (int i = 1; i < thread_count; ++i) {
            auto* shared = new (std::nothrow) SharedMemory;
            if (shared == nullptr) break;
            if (!start_worker([this, shared, seen = generation_.load()] { work(shared, seen); })) {
                delete shared;
                break;
            }
            ++workers_;
        }
    }

    [[noreturn]] void work(SharedMemory* shared, uint32_t seen) {
        for (;;) {
            wait_while(generation_, seen, idle_sleepers_);
            seen = generation_.load(std::memory_order_acquire);
            take_chunks(seen, shared->bytes);
        }
    }

    // Takes chunks of run `generation` until none is left. The run's fields are read only after a chunk
    // was taken: until that chunk is done, its caller waits and they stay as they are.
    void take_chunks(uint32_t generation, void* shared) {
        uint64_t t = ticket_.load(std::memory_order_acquire);
        for (;;) {
            if (uint32_t(t >> 32) != generation || uint32_t(t) == 0) return;
            if (!ticket_.compare_exchange_weak(t, t - 1, std::memory_order_acquire)) continue;
            const uint32_t chunks = chunks_;
            const int64_t first = int64_t(chunks - uint32_t(t)) * chunk_;
            task_(ctx_, first, std::min(first + chunk_, count_), shared);
            if (done_.fetch_add(1) + 1 == chunks) wake_all(done_, caller_sleeping_);
            t = ticket_.load(std::memory_order_acquire);
        }
    }

    std::mutex run_lock_;  // one run with workers at a time
    bool started_ = false;
    int workers_ = 0;
    // The current run, written before its ticket is published.
    ChunkTask task_ = nullptr;
    void* ctx_ = nullptr;
    int64_t count_ = 0;
    int64_t chunk_ = 0;
    uint32_t chunks_ = 0;
    std::atomic<uint64_t> ticket_{0};      // generation << 32 | chunks not yet taken
    std::atomic<uint32_t> generation_{0};  // advanced by every parallel run; idle workers wake on it
    std::atomic<uint32_t> done_{0};        // chunks of the current run that have finished
    std::atomic<int> idle_sleepers_{0};
    std::atomic<int> caller_sleeping_{0};
};

}  // namespace

int pool_threads() { return thread_count; }

void run_chunks(int64_t count, int64_t chunk, ChunkTask task, void* ctx) {
    process_pool<Pool>().run(count, chunk, task, ctx);
}

}  // namespace rt::cpu
