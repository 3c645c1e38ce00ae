// Device guard: one mapping per allocation, opened only for launches and runtime copies, and a fault
// handler that names the allocation and offset of a stray access.
#include "platform/cpu/device_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace rt::cpu::guard {
namespace {

constexpr size_t granularity = 256;
constexpr long max_slots = 1 << 16;

// A live allocation. The fault handler reads slots without a lock: `begin` is published last and
// cleared first, so a nonzero begin means the other fields are valid.
struct Slot {
    std::atomic<uintptr_t> begin{0};  // start of the mapping (slack below `data`, then data)
    uintptr_t data = 0;
    size_t bytes = 0;
    size_t mapped = 0;   // bytes before the guard page
    uint64_t id = 0;
    int opens = 0;       // open ranges and lasting opens of this allocation (under `lock`)
};

Slot slots[max_slots];
std::atomic<long> slot_end{0};  // slots at or beyond this index were never used
long free_list[max_slots];
long free_count = 0;
uint64_t next_id = 1;
int all_open = 0;  // OpenAll scopes alive (under `lock`): every allocation is open while there is one
std::mutex lock;
struct sigaction previous_action;
std::once_flag handler_installed;

size_t page_size() {
    static const size_t p = size_t(sysconf(_SC_PAGESIZE));
    return p;
}

void protect(const Slot& s, bool open) {
    mprotect(reinterpret_cast<void*>(s.begin.load(std::memory_order_relaxed)), s.mapped,
             open ? PROT_READ | PROT_WRITE : PROT_NONE);
}

// Under `lock`: one more, or one fewer, reason for the allocation to be open.
void open_slot(Slot& s) {
    if (s.opens++ == 0 && all_open == 0) protect(s, true);
}
[[maybe_unused]] void close_slot(Slot& s) {
    if (--s.opens == 0 && all_open == 0) protect(s, false);
}

// Async-signal-safe output of a text and numbers.
void put(const char* text) { (void)!write(2, text, strlen(text)); }
void put(uint64_t v) {
    char digits[24];
    int i = 24;
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    (void)!write(2, digits + i, size_t(24 - i));
}

void report(const Slot& s, uintptr_t address) {
    put("\ndevice guard: ");
    if (address < s.data) {
        put("access ");
        put(uint64_t(s.data - address));
        put(" bytes before the start of device allocation #");
    } else if (address >= s.data + s.bytes) {
        put("access past the end of device allocation #");
    } else {
        put("host access (outside a launch or runtime copy) to device allocation #");
    }
    put(s.id);
    put(" (");
    put(uint64_t(s.bytes));
    put(" bytes) at offset ");
    if (address < s.data) {
        put("-");
        put(uint64_t(s.data - address));
    } else {
        put(uint64_t(address - s.data));
    }
    put("\n");
}

void on_fault(int signo, siginfo_t* info, void* context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const long end = slot_end.load(std::memory_order_acquire);
    for (long i = 0; i < end; ++i) {
        const uintptr_t begin = slots[i].begin.load(std::memory_order_acquire);
        if (begin != 0 && address >= begin && address < begin + slots[i].mapped + page_size()) {
            report(slots[i], address);
            break;
        }
    }
    // Hand the fault on (the interpreter's fault handler prints its traceback), or die of it.
    if (previous_action.sa_flags & SA_SIGINFO) {
        if (previous_action.sa_sigaction != nullptr) return previous_action.sa_sigaction(signo, info, context);
    } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        return previous_action.sa_handler(signo);
    }
    signal(signo, SIG_DFL);  // the faulting access repeats on return and ends the process
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_action);
}

long find_slot(uintptr_t p, size_t bytes) {
    const long end = slot_end.load(std::memory_order_relaxed);
    for (long i = 0; i < end; ++i) {
        const Slot& s = slots[i];
        if (s.begin.load(std::memory_order_relaxed) != 0 && p >= s.data && p - s.data <= s.bytes &&
            bytes <= s.bytes - (p - s.data)) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void* allocate(size_t bytes) {
    std::call_once(handler_installed, install_handler);
    const size_t page = page_size();
    const size_t rounded = (bytes + granularity - 1) / granularity * granularity;
    const size_t mapped = (rounded + page - 1) / page * page;
    void* map = mmap(nullptr, mapped + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    long index;
    if (free_count > 0) {
        index = free_list[--free_count];
    } else if (slot_end.load() < max_slots) {
        index = slot_end.load();
    } else {
        munmap(map, mapped + page);
        return nullptr;
    }
    Slot& s = slots[index];
    s.data = reinterpret_cast<uintptr_t>(map) + (mapped - rounded);
    s.bytes = bytes;
    s.mapped = mapped;
    s.id = next_id++;
    s.opens = 0;
    s.begin.store(reinterpret_cast<uintptr_t>(map), std::memory_order_release);
    if (index == slot_end.load()) slot_end.store(index + 1, std::memory_order_release);
    if (all_open > 0) protect(s, true);  // another thread's launch is running
    return reinterpret_cast<void*>(s.data);
}

void release(void* data) {
    std::lock_guard<std::mutex> hold(lock);
    const long index = find_slot(reinterpret_cast<uintptr_t>(data), 0);
    if (index < 0) return;
    Slot& s = slots[index];
    const uintptr_t begin = s.begin.exchange(0);
    munmap(reinterpret_cast<void*>(begin), s.mapped + page_size());
    free_list[free_count++] = index;
}

size_t size_of(const void* data) {
    std::lock_guard<std::mutex> hold(lock);
    const long index = find_slot(reinterpret_cast<uintptr_t>(data), 0);
    return index < 0 || slots[index].data != reinterpret_cast<uintptr_t>(data) ? 0 : slots[index].bytes;
}

void open_for_good(const void* data) {
    std::lock_guard<std::mutex> hold(lock);
    const long index = find_slot(reinterpret_cast<uintptr_t>(data), 0);
    if (index >= 0) open_slot(slots[index]);  // never closed: release() unmaps it
}

#if defined(C_CUDA_DEVICE_GUARD)
namespace {
// A child made by fork() has only the forking thread: the lock another thread held stays held there, and
// that thread's open scopes never end. The child takes a new lock, counts no scope open, and sets each
// allocation's protection from its own opens.
void renew_in_child() {
    new (&lock) std::mutex;
    all_open = 0;
    const long end = slot_end.load();
    for (long i = 0; i < end; ++i) {
        if (slots[i].begin.load() != 0) protect(slots[i], slots[i].opens > 0);
    }
}
[[maybe_unused]] const int renewed_after_fork = pthread_atfork(nullptr, nullptr, renew_in_child);
}  // namespace

OpenAll::OpenAll() {
    std::lock_guard<std::mutex> hold(lock);
    if (all_open++ > 0) return;
    const long end = slot_end.load();
    for (long i = 0; i < end; ++i) {
        if (slots[i].begin.load() != 0 && slots[i].opens == 0) protect(slots[i], true);
    }
}

OpenAll::~OpenAll() {
    std::lock_guard<std::mutex> hold(lock);
    if (--all_open > 0) return;
    const long end = slot_end.load();
    for (long i = 0; i < end; ++i) {
        if (slots[i].begin.load() != 0 && slots[i].opens == 0) protect(slots[i], false);
    }
}

OpenRange::OpenRange(const void* p, size_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    slot_ = find_slot(reinterpret_cast<uintptr_t>(p), bytes);
    if (slot_ >= 0) open_slot(slots[slot_]);
}

OpenRange::~OpenRange() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> hold(lock);
    close_slot(slots[slot_]);
}
#endif  // C_CUDA_DEVICE_GUARD

}  // namespace rt::cpu::guard
