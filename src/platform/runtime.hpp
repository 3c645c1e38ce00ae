// The GPU runtime as the engine sees it: the few operations it relies on, with the runtime's own error numbers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rt {

// Error numbers of the runtime (the values the real runtime uses; passed on unchanged as positive codes).
enum Error : int {
    success = 0,
    error_invalid_value = 1,
    error_memory_allocation = 2,
    error_initialization = 3,
    error_invalid_configuration = 9,
    error_invalid_pitch_value = 12,
    error_invalid_device_pointer = 17,
    error_invalid_memcpy_direction = 21,
    error_insufficient_driver = 35,
    error_no_device = 100,
    error_launch_out_of_resources = 701,
    error_not_supported = 801,
};

enum class CopyKind { host_to_device, device_to_host };

// Launch configuration limits of the devices the engine targets.
inline constexpr unsigned max_block_threads = 1024;
inline constexpr size_t max_shared_bytes = 48 * 1024;
inline constexpr uint32_t max_grid_x = 2147483647u;
inline constexpr uint32_t max_grid_yz = 65535u;
// Largest pitch (row-to-row distance in bytes) a 2-D copy accepts, on either side.
inline constexpr size_t max_copy_pitch = 2147483647u;

struct Dim3 {
    uint32_t x = 1, y = 1, z = 1;
};

// The largest grid x extent of the device: max_grid_x (the cpu backend's tests may lower it, so that
// grids split on small states).
uint32_t grid_x_limit();

int malloc_device(void** ptr, size_t bytes);
int free_device(void* ptr);
int get_last_error();   // returns and clears the pending error
int synchronize();      // waits for all queued work; reports execution errors
int copy(void* dst, const void* src, size_t bytes, CopyKind kind);
// Refused with error_invalid_pitch_value when either pitch exceeds max_copy_pitch: callers split such
// copies (see copy_rows in device/transfer.hpp).
int copy_2d(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width_bytes,
            size_t height, CopyKind kind);
int memset_device(void* ptr, int value, size_t bytes);
// Page-locked host memory, which copies to and from the device reach directly (the staging buffers of
// the exchange between processes).
int malloc_host(void** ptr, size_t bytes);
int free_host(void* ptr);
// Makes device `index` modulo the device count this process's device, unless it has already allocated
// device memory (which stays where it was made, and the kernels with it).
void select_device(int index);

// Where device memory lives, in DLPack's terms: device type (1 host, 2 CUDA device) and device number.
struct DeviceLocation {
    int type = 1;
    int id = 0;
};
DeviceLocation device_location();
// Whether host code (a library such as MPI) may read and write device memory directly: on the cpu
// backend, outside the device guard, where device memory is host memory open to it.
bool host_reaches_device_memory();
// The allocation holding ptr is shared with code outside the engine (a zero-copy export) for the rest of
// its life: the cpu backend's device guard then leaves it open to the host.
void share_with_host(const void* ptr);

}  // namespace rt
