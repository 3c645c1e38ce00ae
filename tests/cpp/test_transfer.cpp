// Pitched copies: copy_rows splits what the runtime refuses, and copies exactly the rows on every path.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "device/transfer.hpp"
#include "platform/runtime.hpp"

namespace {

constexpr uint64_t width = 200;                              // bytes per row
constexpr uint64_t rows = 3;
constexpr uint64_t margin = 64;                              // bytes watched on each side of a row
constexpr uint64_t big_pitch = (uint64_t(1) << 31) + 64;     // beyond rt::max_copy_pitch
constexpr unsigned char unwritten = 0xA5;
constexpr unsigned char between_source_rows = 0x5A;

uint64_t region_bytes(uint64_t pitch, uint64_t count) { return margin + (count - 1) * pitch + width + margin; }

// Host memory left as untouched virtual memory: only the pages a test writes become resident.
struct HostRegion {
    char* base = nullptr;
    uint64_t bytes;
    explicit HostRegion(uint64_t b) : bytes(b) {
        void* p = mmap(nullptr, b, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) base = static_cast<char*>(p);
    }
    ~HostRegion() {
        if (base != nullptr) munmap(base, bytes);
    }
};

// Device memory, reached only through runtime copies (the device guard closes it to the host).
struct DeviceRegion {
    char* base = nullptr;
    explicit DeviceRegion(uint64_t b) {
        void* p = nullptr;
        if (answered(rt::malloc_device(&p, b)) == rt::success) base = static_cast<char*>(p);
    }
    ~DeviceRegion() { rt::free_device(base); }
};

unsigned char pattern(uint64_t r, uint64_t i) { return static_cast<unsigned char>(r * 31 + i * 7 + 1); }

// Writes or reads bytes of host or device memory (device memory through a runtime copy).
void put(char* at, const void* bytes, uint64_t count, bool device) {
    if (device) {
        ASSERT_EQ(rt::copy(at, bytes, count, rt::CopyKind::host_to_device), rt::success);
    } else {
        std::memcpy(at, bytes, count);
    }
}
std::vector<char> get(const char* at, uint64_t count, bool device) {
    std::vector<char> out(count);
    if (device) {
        EXPECT_EQ(rt::copy(out.data(), at, count, rt::CopyKind::device_to_host), rt::success);
    } else {
        std::memcpy(out.data(), at, count);
    }
    return out;
}

// Sets the rows at `pitch` from base + margin, and `margin` bytes on each side of each, to `around`; then
// the rows' bytes to the pattern if asked.
void fill_rows(char* base, uint64_t pitch, unsigned char around, bool with_pattern, bool device) {
    const std::vector<char> window(width + 2 * margin, char(around));
    for (uint64_t r = 0; r < rows; ++r) put(base + r * pitch, window.data(), window.size(), device);
    if (!with_pattern) return;
    for (uint64_t r = 0; r < rows; ++r) {
        std::vector<char> row(width);
        for (uint64_t i = 0; i < width; ++i) row[i] = char(pattern(r, i));
        put(base + margin + r * pitch, row.data(), width, device);
    }
}

// Every byte in the windows fill_rows set holds the pattern where it lies in a row and is unwritten elsewhere.
void expect_rows_only(const char* base, uint64_t pitch, bool device) {
    for (uint64_t r = 0; r < rows; ++r) {
        const std::vector<char> window = get(base + r * pitch, width + 2 * margin, device);
        for (int64_t i = -int64_t(margin); i < int64_t(width + margin); ++i) {
            const int64_t at = int64_t(r * pitch) + i;   // from the first row's start
            const bool in_row = at >= 0 && uint64_t(at) % pitch < width && uint64_t(at) / pitch < rows;
            const unsigned char want = in_row ? pattern(uint64_t(at) / pitch, uint64_t(at) % pitch) : unwritten;
            ASSERT_EQ(uint8_t(window[size_t(i + int64_t(margin))]), want) << "row " << r << ", byte " << i;
        }
    }
}

struct CopyCase {
    const char* name;
    rt::CopyKind kind;
    uint64_t dst_pitch, src_pitch;
};

TEST(CopyRows, CopiesEveryRowAndNothingBetween) {
    const CopyCase cases[] = {
        {"both pitches fit", rt::CopyKind::host_to_device, 256, 320},
        {"host pitch beyond the limit, upload", rt::CopyKind::host_to_device, width, big_pitch},
        {"device pitch beyond the limit, upload", rt::CopyKind::host_to_device, big_pitch, 256},
        {"host pitch beyond the limit, download", rt::CopyKind::device_to_host, big_pitch, width},
        {"device pitch beyond the limit, download", rt::CopyKind::device_to_host, 256, big_pitch},
        {"both pitches beyond the limit", rt::CopyKind::device_to_host, big_pitch + 8, big_pitch},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool upload = c.kind == rt::CopyKind::host_to_device;
        const uint64_t host_pitch = upload ? c.src_pitch : c.dst_pitch;
        const uint64_t device_pitch = upload ? c.dst_pitch : c.src_pitch;
        HostRegion host(region_bytes(host_pitch, rows));
        DeviceRegion device(region_bytes(device_pitch, rows));
        ASSERT_NE(host.base, nullptr);
        ASSERT_NE(device.base, nullptr);
        char* dst = upload ? device.base : host.base;
        char* src = upload ? host.base : device.base;
        fill_rows(src, c.src_pitch, between_source_rows, true, !upload);
        fill_rows(dst, c.dst_pitch, unwritten, false, upload);

        ASSERT_EQ(copy_rows(dst + margin, c.dst_pitch, src + margin, c.src_pitch, width, rows, c.kind), code::ok);
        expect_rows_only(dst, c.dst_pitch, upload);
    }
}

struct RefusalCase {
    uint64_t dst_pitch, src_pitch, width, rows;
    ErrorCode expected;
};

TEST(CopyRows, EmptyCopiesAndWidthsBeyondAPitch) {
    HostRegion src(region_bytes(big_pitch, 2)), dst(region_bytes(big_pitch, 2));
    ASSERT_NE(src.base, nullptr);
    ASSERT_NE(dst.base, nullptr);
    std::memset(dst.base, unwritten, margin + width);
    const RefusalCase cases[] = {
        {big_pitch, big_pitch, 0, 2, code::ok},
        {big_pitch, 256, width, 0, code::ok},
        {128, 256, width, 2, rt::error_invalid_value},
        {256, 128, width, 2, rt::error_invalid_value},
        {128, big_pitch, width, 2, rt::error_invalid_value},   // refused on the per-row path too
        {big_pitch, 128, width, 2, rt::error_invalid_value},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(copy_rows(dst.base + margin, c.dst_pitch, src.base + margin, c.src_pitch, c.width, c.rows,
                            rt::CopyKind::host_to_device),
                  c.expected)
            << c.dst_pitch << " " << c.src_pitch << " " << c.width << " " << c.rows;
    }
    EXPECT_EQ(copy_rows(nullptr, 256, nullptr, 256, 0, 4, rt::CopyKind::device_to_host), code::ok);
    for (uint64_t i = 0; i < margin + width; ++i) ASSERT_EQ(uint8_t(dst.base[i]), unwritten) << i;
}

TEST(CopyRows, RuntimeRefusesAPitchBeyondTheLimit) {
    const uint64_t limit = rt::max_copy_pitch;
    HostRegion src(region_bytes(limit + 1, 2));
    DeviceRegion dst(region_bytes(limit + 1, 2));
    ASSERT_NE(src.base, nullptr);
    ASSERT_NE(dst.base, nullptr);
    const RefusalCase cases[] = {
        {limit, limit, width, 2, rt::success},
        {limit + 1, 256, width, 2, rt::error_invalid_pitch_value},
        {256, limit + 1, width, 2, rt::error_invalid_pitch_value},
        {limit + 1, limit + 1, width, 1, rt::error_invalid_pitch_value},   // even for a single row
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(rt::copy_2d(dst.base + margin, c.dst_pitch, src.base + margin, c.src_pitch, c.width, c.rows,
                              rt::CopyKind::host_to_device),
                  c.expected)
            << c.dst_pitch << " " << c.src_pitch << " " << c.rows;
        EXPECT_EQ(rt::get_last_error(), c.expected) << "a refused copy leaves its error pending";
    }
}

}  // namespace
