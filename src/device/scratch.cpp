// The engine's cached device scratch block.
#include "device/scratch.hpp"

#include "device/device_array.hpp"

namespace {
// Lives for the process: freeing device memory while the runtime shuts down at exit is not safe.
ArrayView& block() {
    static auto* view = new ArrayView;
    return *view;
}
}  // namespace

ErrorCode device_scratch(uint64_t bytes, void** out) {
    ArrayView& b = block();
    if (b.data == nullptr || uint64_t(b.count) < bytes) {
        release_device_scratch();
        if (bytes > uint64_t(INT64_MAX)) return code::allocation_refused;
        if (ErrorCode s = allocate_view(b, int64_t(bytes), 0, 1, dtype_uint8)) {
            release_device_scratch();
            return s;
        }
    }
    *out = b.data;
    return code::ok;
}

uint64_t device_scratch_bytes() { return block().data == nullptr ? 0 : uint64_t(block().count); }

void release_device_scratch() { block() = ArrayView{}; }
