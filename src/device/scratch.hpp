// The engine's device scratch block, for temporaries that do not fit the caller's work buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error_code.hpp"

// One block, grown when a call needs more and kept for later calls, so that repeating an operation
// allocates (and, on a GPU, synchronises on a free) only the first time. Calls from several host threads
// take it in turn: a ScratchHold keeps it from its first take() until the hold ends. A hold taken on a
// thread whose earlier hold still keeps the block (a circuit that reserved it for its whole list) shares
// that one's turn.
class ScratchHold {
public:
    ScratchHold();
    ~ScratchHold();
    ScratchHold(const ScratchHold&) = delete;
    ScratchHold& operator=(const ScratchHold&) = delete;

    // Points *out at `bytes` bytes of scratch (content undefined), valid while the hold lasts. A smaller
    // block is freed before the larger one is allocated, so a refused growth returns the allocation's
    // code and leaves no block.
    ErrorCode take(uint64_t bytes, void** out);

private:
    std::unique_lock<std::mutex> hold_;
};

// What an operation takes beyond the caller's work buffer: bytes of the scratch block and doubles of host
// staging.
struct UploadNeeds {
    uint64_t scratch_bytes = 0;
    uint64_t staging_doubles = 0;
};

// Host memory to stage an upload in (a matrix reordered for the device). A circuit reserves the largest
// its list needs before its first write (HostStagingRoom); a staging on that thread within the room
// allocates nothing, any other has memory of its own: in place up to a 3-qubit matrix's planes (the
// per-call cost of a small gate), else allocated.
class HostStaging {
public:
    explicit HostStaging(size_t doubles);
    HostStaging(const HostStaging&) = delete;
    HostStaging& operator=(const HostStaging&) = delete;
    double* data() { return data_; }

private:
    static constexpr size_t in_place = 2 * 8 * 8;
    double small_[in_place];
    std::vector<double> own_;
    double* data_;
};

class HostStagingRoom {
public:
    explicit HostStagingRoom(size_t doubles);  // may throw std::bad_alloc
    ~HostStagingRoom();
    HostStagingRoom(const HostStagingRoom&) = delete;
    HostStagingRoom& operator=(const HostStagingRoom&) = delete;

private:
    std::vector<double> room_;
    std::vector<double>* outer_;
};

// What an operation's needs name, taken at once and held while it lives: the scratch block at the size
// named (where any) and the host staging room.
class Reservation {
public:
    ErrorCode take(const UploadNeeds& needs);  // the host room may throw std::bad_alloc

private:
    ScratchHold scratch_;
    std::optional<HostStagingRoom> staging_;
};

// Bytes the block holds now; 0 when there is none.
uint64_t device_scratch_bytes();

// Frees the block; the next call that needs scratch allocates anew.
void release_device_scratch();
