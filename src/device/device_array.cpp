// Allocation of views, the work-buffer size rule and the pairing checks of states with work buffers.
#include "device/device_array.hpp"

#include <algorithm>
#include <atomic>

#include "device/transfer.hpp"
#include "device/work_buffer.hpp"
#include "platform/runtime.hpp"

namespace {
std::atomic<DeviceFree> device_free{rt::free_device};
}  // namespace

void set_device_free(DeviceFree free) { device_free = free; }

DeviceBuffer::~DeviceBuffer() { device_free.load()(ptr); }

ErrorCode allocate_view(ArrayView& view, int64_t rows, uint64_t cols, uint64_t element_size, int32_t dtype) {
    uint64_t count = 0;
    if (rows > 0) {
        if (cols == 0) {
            count = uint64_t(rows);
        } else if (__builtin_mul_overflow(uint64_t(rows), cols, &count)) {
            count = 0;
        }
    }
    uint64_t bytes = 0;
    if (count == 0 || count > uint64_t(INT64_MAX) || __builtin_mul_overflow(count, element_size, &bytes) ||
        bytes == 0) {
        auto refused = std::make_shared<DeviceBuffer>();
        refused->status = code::allocation_refused;
        view.buffer = std::move(refused);
        return code::allocation_refused;
    }
    auto buffer = std::make_shared<DeviceBuffer>();
    buffer->bytes = bytes;
    buffer->status = answered(rt::malloc_device(&buffer->ptr, bytes));
    if (buffer->status != 0) buffer->ptr = nullptr;
    const ErrorCode status = buffer->status;
    view.data = buffer->ptr;
    view.buffer = std::move(buffer);
    view.rows = rows;
    view.cols = cols;
    view.count = int64_t(count);
    view.row_stride = int64_t(cols);
    view.offset = 0;
    view.element_size = element_size;
    view.dtype = dtype;
    return status;
}

namespace {
struct WorkTerms {
    uint64_t a, b, c;
};
WorkTerms work_terms(int n, int32_t dtype) {
    const uint64_t f = dtype == dtype_complex64 ? 1 : 2;
    const uint64_t a = f * (n < 5 ? (uint64_t(1) << (n - 1)) : 16);
    const uint64_t b = std::max<uint64_t>((uint64_t(1) << n) * f / 8, 4);
    const uint64_t c = n > one_block_row_qubits ? (uint64_t(1) << n) / 32 : 0;  // the partial sums
    return {a, b, c};
}
}  // namespace

uint64_t min_work_words(int n, uint64_t rows, int32_t dtype) {
    const WorkTerms t = work_terms(n, dtype);
    uint64_t words = 0;
    // Saturates, so that an overflowing requirement never compares as small.
    if (__builtin_mul_overflow(rows, std::max({t.a, t.b, t.c}), &words)) return UINT64_MAX;
    return words;
}

uint64_t work_buffer_words(int n, uint64_t rows, int32_t dtype, uint64_t extra) {
    const WorkTerms t = work_terms(n, dtype);
    uint64_t per_row = 0, words = 0;
    if (__builtin_add_overflow(extra, t.c, &per_row)) return 0;
    per_row = std::max({t.a, t.b, per_row});
    if (__builtin_mul_overflow(rows, per_row, &words)) return 0;
    return words;
}

bool fits_work_buffer(const DeviceArray& state, const DeviceArray& work) {
    // A distributed state is served by the distributed operations only (fits_slice_work_buffer).
    if (state.distribution) return false;
    return fits_slice_work_buffer(state, work);
}

bool fits_slice_work_buffer(const DeviceArray& state, const DeviceArray& work) {
    if (!state.is_state() || work.kind != kind_work) return false;
    const WorkBuffer w(work);
    if (state.primary.rows > w.built_rows()) return false;
    const uint64_t need = min_work_words(state.qubits(), uint64_t(state.primary.rows), state.primary.dtype);
    return need <= uint64_t(INT64_MAX) && int64_t(need) <= w.words();
}

bool fits_work_buffer_for(const DeviceArray& work, int n, int64_t rows, int32_t dtype) {
    const WorkBuffer w(work);
    if (work.kind != kind_work || w.built_rows() != rows) return false;
    const uint64_t need = min_work_words(n, uint64_t(rows), dtype);
    return need <= uint64_t(INT64_MAX) && int64_t(need) <= w.words();
}

ErrorCode build_work_buffer(DeviceArray& work, int n, int64_t rows, int32_t dtype, int64_t extra) {
    work.kind = kind_work;
    const uint64_t words = work_buffer_words(n, uint64_t(rows), dtype, uint64_t(extra));
    if (words == 0 || words > uint64_t(INT64_MAX)) return code::allocation_refused;
    if (ErrorCode s = allocate_view(work.primary, int64_t(words), 0, 8, dtype_float64)) return s;
    return allocate_view(work.secondary, rows, 0, 4, dtype_uint32);
}

ErrorCode cuda_ready_check() {
    static ArrayView* ready = nullptr;
    if (ready != nullptr) return 0;
    auto view = std::make_unique<ArrayView>();
    const ErrorCode s = allocate_view(*view, 1, 0, 1, dtype_uint8);
    if (s != 0) return s;
    ready = view.release();  // kept for the life of the process
    return 0;
}
