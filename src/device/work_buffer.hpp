// The work buffer as operations see it: its size in 8-byte words, typed areas at word offsets, and the
// row-table area (one uint32 per row of the batch it was built for).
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
