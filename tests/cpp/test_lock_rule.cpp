// The rule for releasing the interpreter lock: every call on the cuda backend, large ones on the cpu backend.
#include <gtest/gtest.h>

#include "module/lock_rule.hpp"

namespace {

TEST(LockRule, EveryCudaCallReleasesTheInterpreterLockLargeCpuCallsOnly) {
    const struct {
        int n;
        int64_t rows;
        bool cpu;
    } cases[] = {
        {0, 0, false},  // no state: allocation, a work buffer alone
        {1, 1, false},   {15, 1, false}, {16, 1, true},  {10, 63, false},
        {10, 64, true},  {3, 8191, false}, {3, 8192, true}, {40, 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(releases_interpreter_lock(DeviceBackend::cuda, c.n, c.rows)) << c.n << " x " << c.rows;
        EXPECT_EQ(releases_interpreter_lock(DeviceBackend::cpu, c.n, c.rows), c.cpu) << c.n << " x " << c.rows;
    }
}

}  // namespace
