// The work buffer: its size rule, the pairing of states with work buffers, and the buffer as operations
// see it (its size in 8-byte words, typed areas at word offsets, the row-table area: one uint32 per row
// of the batch it was built for).
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

class WorkBuffer {
public:
    explicit WorkBuffer(const DeviceArray& work) : work_(&work) {}

    int64_t words() const { return work_->primary.count; }
    uint64_t bytes() const { return uint64_t(words()) * 8; }
    // The area that starts at `word`, as T.
    template <class T>
    T* at(int64_t word) const {
        return reinterpret_cast<T*>(static_cast<uint64_t*>(work_->primary.data) + word);
    }
    uint32_t* row_table() const { return static_cast<uint32_t*>(work_->secondary.data); }
    int64_t built_rows() const { return work_->secondary.rows; }

private:
    const DeviceArray* work_;
};

// Work-buffer size rule, in 8-byte words.
uint64_t min_work_words(int n, uint64_t rows, int32_t dtype);
uint64_t work_buffer_words(int n, uint64_t rows, int32_t dtype, uint64_t extra);

// False for a distributed state: operations that do not know the spread answer -1000 for one.
bool fits_work_buffer(const DeviceArray& state, const DeviceArray& work);
// The same rule for the slice a process holds, distributed or not.
bool fits_slice_work_buffer(const DeviceArray& state, const DeviceArray& work);
bool fits_work_buffer_for(const DeviceArray& work, int n, int64_t rows, int32_t dtype);

// Builds a work buffer for (n, rows, dtype, extra) into a fresh array.
ErrorCode build_work_buffer(DeviceArray& work, int n, int64_t rows, int32_t dtype, int64_t extra);
