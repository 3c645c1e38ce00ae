// The work-buffer size rule and the pairing checks of states with work buffers.
#include "device/work_buffer.hpp"

#include <algorithm>

namespace {
// Sizes work buffers in 8-byte words and decides whether a given buffer serves a state. Both size
// functions start from the same per-row terms: min_work_words gives the least a buffer must have,
// and work_buffer_words, used when building, also makes room for the caller's extra words. A
// buffer built here therefore passes the later checks for the same n, rows and dtype.
struct WorkTerms {
    uint64_t a, b, c;
};
WorkTerms work_terms(int n, int32_t dtype) {
    const uint64_t f = dtype == dtype_complex64 ? 1 : 2;
    // The shift needs n >= 1. For n = 10 and a dtype other than complex64, f is 2, so a = 32 and b
    // = 1024 * 2 / 8 = 256.
    const uint64_t a = f * (n < 5 ? (uint64_t(1) << (n - 1)) : 16);
    const uint64_t b = std::max<uint64_t>((uint64_t(1) << n) * f / 8, 4);
    // At most a quarter of b, so this term decides a size only when extra is added to it.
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
    // Zero stands for overflow here, and build_work_buffer refuses it. Zero rows also give 0 and
    // are refused alike.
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
    // The range test must come before the cast: a saturated UINT64_MAX would turn into -1 and seem
    // to fit.
    return need <= uint64_t(INT64_MAX) && int64_t(need) <= w.words();
}

bool fits_work_buffer_for(const DeviceArray& work, int n, int64_t rows, int32_t dtype) {
    const WorkBuffer w(work);
    // Rows must match exactly here, whereas fits_slice_work_buffer also accepts a state with fewer
    // rows than the buffer was built for.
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

