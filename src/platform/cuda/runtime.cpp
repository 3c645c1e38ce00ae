// The thin adapter onto the real CUDA runtime; its error numbers pass through unchanged.
#include <cuda_runtime.h>

#include <atomic>

#include "platform/runtime.hpp"

namespace rt {
namespace {
cudaMemcpyKind kind_of(CopyKind k) {
    return k == CopyKind::host_to_device ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
}
}  // namespace

namespace {
std::atomic<bool> allocated{false};  // device memory was made on the current device
}  // namespace

int malloc_device(void** ptr, size_t bytes) {
    const cudaError_t e = cudaMalloc(ptr, bytes);
    if (e == cudaSuccess) allocated = true;
    return int(e);
}
int free_device(void* ptr) { return int(cudaFree(ptr)); }
int get_last_error() { return int(cudaGetLastError()); }
int synchronize() { return int(cudaDeviceSynchronize()); }

int copy(void* dst, const void* src, size_t bytes, CopyKind kind) {
    return int(cudaMemcpy(dst, src, bytes, kind_of(kind)));
}

int copy_2d(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width_bytes, size_t height,
            CopyKind kind) {
    return int(cudaMemcpy2D(dst, dst_pitch, src, src_pitch, width_bytes, height, kind_of(kind)));
}

int memset_device(void* ptr, int value, size_t bytes) { return int(cudaMemset(ptr, value, bytes)); }
int malloc_host(void** ptr, size_t bytes) { return int(cudaMallocHost(ptr, bytes)); }
int free_host(void* ptr) { return int(cudaFreeHost(ptr)); }

void select_device(int index) {
    if (allocated) return;
    int count = 0;
    if (cudaGetDeviceCount(&count) == cudaSuccess && count > 0 && cudaSetDevice(index % count) == cudaSuccess) return;
    cudaGetLastError();  // leaves no pending error for the next launch to report
}

uint32_t grid_x_limit() { return max_grid_x; }

DeviceLocation device_location() {
    int device = 0;
    if (cudaGetDevice(&device) != cudaSuccess) {
        cudaGetLastError();  // leaves no pending error for the next launch to report
        device = 0;
    }
    return {2, device};
}

bool host_reaches_device_memory() { return false; }

void share_with_host(const void*) {}

}  // namespace rt
