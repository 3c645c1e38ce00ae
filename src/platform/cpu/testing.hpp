// Hooks of the cpu backend that tests use to watch and constrain device memory.
#pragma once
#include <cstdint>

namespace rt::cpu::testing {

uint64_t held_device_bytes();
// Successful device allocations since the process started (a repeated operation should add none).
uint64_t device_allocation_count();
// Caps the device memory held at once (0 removes the cap), to exercise out-of-memory paths.
void set_allocation_limit(uint64_t bytes);
// Lowers the device's grid x limit (0 restores max_grid_x), so that launch grids split on small states.
void set_grid_x_limit(uint32_t blocks);

}  // namespace rt::cpu::testing
