// The hooks that the thread sanitizer's instrumentation calls from the engine's code in the warp model
// (no sanitizer runtime is linked): a load or store reports its address and size, and is kept when a
// sampled block runs on this host thread; an atomic operation is performed here, then reported as a
// store. The instrumented code makes the plain loads and stores itself. This file is not instrumented.
#include <cstddef>
#include <cstdint>

#include "platform/cpu/warp_recorder.hpp"

using rt::cpu::warp::note;

// Instrumented engine code calls these entry points by fixed C names, so each needs C linkage and
// an exact spelling, or the link fails. Hidden visibility keeps them inside the module they are
// linked into. They all end in note(), which tests one thread-local pointer: it is null until a
// BlockScope starts a sampled block, so on other threads and blocks a hook costs a load and a
// branch.
#define C_CUDA_HOOK extern "C" __attribute__((visibility("hidden")))

// Nothing to set up: the recorder pointer starts null on each host thread, so hooks that run
// before the first launch record nothing.
C_CUDA_HOOK void __tsan_init() {}
// Entry and exit are empty because the call stack plays no part in the model; an access gets its
// device thread and phase from set_thread() and next_phase().
C_CUDA_HOOK void __tsan_func_entry(void*) {}
C_CUDA_HOOK void __tsan_func_exit() {}
// Accesses to virtual table pointers are dropped, so they never appear in the figures.
C_CUDA_HOOK void __tsan_vptr_update(void**, void*) {}
C_CUDA_HOOK void __tsan_vptr_read(void**) {}
// A range may have any length, and note() cuts it into pieces of at most 16 bytes: 40 bytes become
// 16, 16 and 8 at offsets 0, 16 and 32, each a separate access in the replay. The start address
// alone decides whether the range counts as shared, device or neither; zero bytes add no access.
C_CUDA_HOOK void __tsan_read_range(void* p, unsigned long bytes) { note(p, bytes, false); }
C_CUDA_HOOK void __tsan_write_range(void* p, unsigned long bytes) { note(p, bytes, true); }

// n is both pasted into the hook's name and passed as the size, so it must be a plain literal. The
// pointer is only recorded, not read through. Unaligned addresses are kept as they are: 8 bytes at
// address 28 touch sectors 0 and 1 in the replay.
#define C_CUDA_ACCESS_HOOKS(n)                                                                          \
    C_CUDA_HOOK void __tsan_read##n(void* p) { note(p, n, false); }                                     \
    C_CUDA_HOOK void __tsan_write##n(void* p) { note(p, n, true); }                                     \
    C_CUDA_HOOK void __tsan_unaligned_read##n(void* p) { note(p, n, false); }                           \
    C_CUDA_HOOK void __tsan_unaligned_write##n(void* p) { note(p, n, true); }                           \
    C_CUDA_HOOK void __tsan_volatile_read##n(void* p) { note(p, n, false); }                            \
    C_CUDA_HOOK void __tsan_volatile_write##n(void* p) { note(p, n, true); }
// No size here exceeds widest_access, so one call adds at most one access. The replay may still
// join neighbours: a thread's successive 8-byte loads at 64 and 72 become one of 16 bytes, while
// those at 72 and 80 stay two.
C_CUDA_ACCESS_HOOKS(1)
C_CUDA_ACCESS_HOOKS(2)
C_CUDA_ACCESS_HOOKS(4)
C_CUDA_ACCESS_HOOKS(8)
C_CUDA_ACCESS_HOOKS(16)

// Every atomic operation is sequentially consistent here (at least the order asked for).
#define C_CUDA_ATOMIC_RMW(bits, T, op, builtin)                                                         \
    C_CUDA_HOOK T __tsan_atomic##bits##_##op(volatile T* a, T v, int) {                                 \
        note(a, sizeof(T), true);                                                                       \
        return builtin(a, v, __ATOMIC_SEQ_CST);                                                         \
    }
#define C_CUDA_ATOMIC_HOOKS(bits, T)                                                                    \
    C_CUDA_HOOK T __tsan_atomic##bits##_load(const volatile T* a, int) {                                \
        note(a, sizeof(T), false);                                                                      \
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                                    \
    }                                                                                                   \
    C_CUDA_HOOK void __tsan_atomic##bits##_store(volatile T* a, T v, int) {                             \
        note(a, sizeof(T), true);                                                                       \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                       \
    }                                                                                                   \
    C_CUDA_ATOMIC_RMW(bits, T, exchange, __atomic_exchange_n)                                           \
    C_CUDA_ATOMIC_RMW(bits, T, fetch_add, __atomic_fetch_add)                                           \
    C_CUDA_ATOMIC_RMW(bits, T, fetch_sub, __atomic_fetch_sub)                                           \
    C_CUDA_ATOMIC_RMW(bits, T, fetch_and, __atomic_fetch_and)                                           \
    C_CUDA_ATOMIC_RMW(bits, T, fetch_or, __atomic_fetch_or)                                             \
    C_CUDA_ATOMIC_RMW(bits, T, fetch_xor, __atomic_fetch_xor)                                           \
    C_CUDA_ATOMIC_RMW(bits, T, fetch_nand, __atomic_fetch_nand)                                         \
    C_CUDA_HOOK int __tsan_atomic##bits##_compare_exchange_strong(volatile T* a, T* expected, T v, int, int) { \
        note(a, sizeof(T), true);                                                                       \
        return __atomic_compare_exchange_n(a, expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);  \
    }                                                                                                   \
    C_CUDA_HOOK int __tsan_atomic##bits##_compare_exchange_weak(volatile T* a, T* expected, T v, int, int) { \
        note(a, sizeof(T), true);                                                                       \
        return __atomic_compare_exchange_n(a, expected, v, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);   \
    }                                                                                                   \
    C_CUDA_HOOK T __tsan_atomic##bits##_compare_exchange_val(volatile T* a, T expected, T v, int, int) { \
        note(a, sizeof(T), true);                                                                       \
        __atomic_compare_exchange_n(a, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);        \
        return expected;                                                                                \
    }
C_CUDA_ATOMIC_HOOKS(8, uint8_t)
C_CUDA_ATOMIC_HOOKS(16, uint16_t)
C_CUDA_ATOMIC_HOOKS(32, uint32_t)
C_CUDA_ATOMIC_HOOKS(64, uint64_t)

C_CUDA_HOOK void __tsan_atomic_thread_fence(int) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// This fence restrains only the compiler's reordering, against a signal handler on the same
// thread. Neither fence is recorded or starts a new phase.
C_CUDA_HOOK void __tsan_atomic_signal_fence(int) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
