// The three error-code decoders, the seed setter and the bit-order setter.
#include "engine/measure.hpp"
#include "engine/views.hpp"
#include "module/bindings.hpp"
#include "module/device_work.hpp"

int64_t decode_code(int64_t c) {
    const int64_t v = int32_t(uint32_t(uint64_t(c)));
    return v >= 0 ? v : -((-v) & 0xFFFF);
}

int64_t decode_detail(int64_t c) {
    const int64_t v = int32_t(uint32_t(uint64_t(c)));
    return v >= 0 ? 0 : (-v) >> 16;
}

bool is_input_error(int64_t c) {
    const int64_t proper = decode_code(c);
    return proper >= -999 && proper <= -100;
}

void set_sampling_seed(uint32_t seed) { engine::reseed_sampling(seed); }

int set_bit_order(DeviceArray& state, bool default_order) {
    // Under the interpreter lock, where the properties are read, and after any call on the memory.
    MemoryLocks locks({&state});
    locks.keep_interpreter_lock();
    return on_device(std::move(locks), [&] { return engine::set_bit_order(state, default_order); });
}
