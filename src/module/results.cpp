// Faulting in fresh host results; mapping between NumPy complex type objects and amplitude element tags.
#include "module/results.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "measure/worker_pool.hpp"
#include "module/numpy_objects.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it
#endif

namespace {

// Smaller results mostly reuse pages the allocator kept from an earlier result, so waking the helpers
// would cost more than they save.
constexpr size_t fault_in_from = size_t(32) << 20;
// A few helpers keep ahead of the copies; more would contend with the cpu backend's launch threads.
constexpr int fault_in_helpers = 4;
constexpr uintptr_t page = 4096;
constexpr uintptr_t span = uintptr_t(2) << 20;  // a huge page: one helper faults it whole

}  // namespace

ErrorCode fill_while_faulting_in(void* data, size_t bytes, const std::function<ErrorCode()>& fill) {
    const int helpers = std::min(fault_in_helpers, rt::host_threads() - 1);
    if (bytes < fault_in_from || helpers < 1) return fill();
    // The whole pages of the result only; its partial first and last pages fault in the copies.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    const uintptr_t first_span = begin / span;
    const uintptr_t spans = (end - 1) / span - first_span + 1;
    std::atomic<uintptr_t> next{0};  // spans handed out, in address order
    ErrorCode code = code::ok;
    WorkerPool::instance().run(helpers + 1, [&](int part, int) {
        if (part == 0) {
            code = fill();
            next.store(spans);  // what is left the copies have faulted in already
            return;
        }
        for (uintptr_t i; (i = next.fetch_add(1)) < spans;) {
            const uintptr_t lo = std::max(begin, (first_span + i) * span);
            const uintptr_t hi = std::min(end, (first_span + i + 1) * span);
            // Allocates the pages a copy would fault in and changes no byte, so it may race with the
            // copies; a kernel without this advice answers an error and the copies fault as before.
            if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) != 0) return;
        }
    });
    return code;
}

int32_t dtype_of_complex_type(nb::handle type) {
    return type.ptr() == numpy_objects.complex64 ? dtype_complex64 : dtype_complex128;
}

PyObject* complex_type_of(int32_t dtype) {
    return dtype == dtype_complex64 ? numpy_objects.complex64 : numpy_objects.complex128;
}
