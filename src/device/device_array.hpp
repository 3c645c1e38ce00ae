// DeviceBuffer, ArrayView and DeviceArray: device memory, windows onto it, and the states and work buffers.
#pragma once
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/array_kinds.hpp"
#include "core/error_code.hpp"
#include "device/bit_order.hpp"

class LiveBuffers;

// One block of device memory, shared by every view of it; the last reference frees it. The buffers alive
// are listed, so that a child made by fork() renews their locks and the last one to go can say so.
struct DeviceBuffer {
    void* ptr = nullptr;
    uint64_t bytes = 0;
    ErrorCode status = 0;
    // Held by an engine call for as long as it works on this memory, so that calls from several host
    // threads on a state and its views run one after the other.
    std::mutex in_use;
    DeviceBuffer();
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    ~DeviceBuffer();

private:
    friend class LiveBuffers;
    DeviceBuffer* previous_ = nullptr;
    DeviceBuffer* next_ = nullptr;
};

// How device memory is returned (by a DeviceBuffer, and by free_device_memory): rt::free_device, unless
// the binding layer wraps it (on the cuda backend a free waits for the device, which must not happen
// while the interpreter lock is held).
using DeviceFree = int (*)(void*);
void set_device_free(DeviceFree free);
int free_device_memory(void* ptr);

// Called when the last DeviceBuffer alive goes, outside every lock of the buffers (the engine's scratch
// block is freed then). One hook; a later call replaces it.
void when_no_buffer_remains(void (*hook)());

// A rows x cols window (in elements) onto a DeviceBuffer. cols 0 makes it one-dimensional.
struct ArrayView {
    std::shared_ptr<DeviceBuffer> buffer;
    void* data = nullptr;
    int64_t rows = 0;
    uint64_t cols = 0;
    int64_t count = 0;
    int64_t row_stride = 0;
    int64_t offset = 0;
    uint64_t element_size = 0;
    int32_t dtype = 0;

    // Address of element `index` counted from data.
    char* at(int64_t index) const { return static_cast<char*>(data) + index * int64_t(element_size); }
    // Address of logical row 0 (data plus offset).
    char* origin() const { return at(offset); }
};

// The spread of a state over processes (distributed/distribution.hpp); null for a state held whole.
struct Distribution;

struct DeviceArray {
    ArrayView primary;
    ArrayView secondary;
    int32_t kind = kind_fresh;
    std::unique_ptr<uint32_t[]> row_table;
    bool default_order = true;
    // Set for a distributed state: the views then hold this process's slice, and qubits() counts its qubits.
    std::shared_ptr<Distribution> distribution;

    DeviceArray() = default;
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    bool is_state() const { return kind == kind_vector || kind == kind_batch; }
    bool single_precision() const { return primary.dtype == dtype_complex64; }
    int qubits() const { return std::countr_zero(primary.cols); }
    BitOrder bit_order() const { return {qubits(), default_order}; }
    int64_t rows() const { return primary.rows; }
    // Physical buffer row of logical row r, in units of cols.
    int64_t physical_row(int64_t r) const {
        if (row_table) return row_table[r];
        return (primary.offset + r * primary.row_stride) >> qubits();
    }
    uint64_t device_bytes() const {
        return uint64_t(primary.count) * primary.element_size + uint64_t(secondary.count) * secondary.element_size;
    }
};

// Gives the view a new buffer of rows x cols elements; the outcome is the new buffer's status.
ErrorCode allocate_view(ArrayView& view, int64_t rows, uint64_t cols, uint64_t element_size, int32_t dtype);

inline uint64_t element_size_of(int32_t dtype) { return dtype == dtype_complex64 ? 8 : 16; }

// States of up to this many qubits are reduced, sampled, collapsed and normalised one block per row;
// larger rows are spread over several blocks whose partial sums wait in the work buffer, which the
// work-buffer rule makes room for.
inline constexpr int one_block_row_qubits = 15;

// One-time check that device memory can be allocated at all.
ErrorCode cuda_ready_check();
