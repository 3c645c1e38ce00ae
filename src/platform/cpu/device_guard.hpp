// Device guard (a checking mode of the cpu backend): every device allocation is a mapping of its own,
// closed to the host except inside launches and runtime copies, with a guard page after it, so that
// host code touching device memory, or a kernel running past an allocation, faults at once with a
// report that names the allocation and the offset.
#pragma once
#include <cstddef>

namespace rt::cpu::guard {

#if defined(C_CUDA_DEVICE_GUARD)
inline constexpr bool enabled = true;
#else
inline constexpr bool enabled = false;
#endif

// A closed allocation of `bytes` (> 0), 256-byte aligned, ending where the guard page begins (up to
// the 256-byte granularity); nullptr when no mapping can be made.
void* allocate(size_t bytes);
void release(void* data);
// The requested size of a live guarded allocation (0 for a pointer that is none).
size_t size_of(const void* data);
// Opens the allocation holding data to the host until it is released (its memory was handed to host
// code outside the engine).
void open_for_good(const void* data);

#if defined(C_CUDA_DEVICE_GUARD)
// Opens every allocation for the lifetime of the object (a launch runs inside one). Scopes of several
// host threads may overlap: memory closes when the last of them ends.
class OpenAll {
public:
    OpenAll();
    ~OpenAll();
    OpenAll(const OpenAll&) = delete;
    OpenAll& operator=(const OpenAll&) = delete;
};

// Opens the allocation holding [p, p + bytes) for a runtime copy or memset. A range that lies in no
// allocation, or runs past the end of one, is not device memory: valid() is false.
class OpenRange {
public:
    OpenRange(const void* p, size_t bytes);
    ~OpenRange();
    bool valid() const { return slot_ >= 0; }
    OpenRange(const OpenRange&) = delete;
    OpenRange& operator=(const OpenRange&) = delete;

private:
    long slot_;
};
#else
// Without the guard, device memory is always open.
class OpenAll {
public:
    OpenAll() {}
};
class OpenRange {
public:
    OpenRange(const void*, size_t) {}
    bool valid() const { return true; }
};
#endif

}  // namespace rt::cpu::guard
