// Device buffers and the allocation of views onto them.
#include "device/device_array.hpp"

#include <pthread.h>

#include <atomic>
#include <new>

#include "device/transfer.hpp"
#include "platform/runtime.hpp"

namespace {
std::atomic<DeviceFree> device_free{rt::free_device};
std::atomic<void (*)()> last_buffer_hook{nullptr};
}  // namespace

// The DeviceBuffers alive, in a list of their own links. A child made by fork() has only the forking
// thread: a buffer's lock that another thread held (inside a call that released the interpreter lock)
// would stay held there for good, so the child renews every one.
class LiveBuffers {
public:
    static LiveBuffers& list() {
        static auto* live = new LiveBuffers;  // never destroyed: buffers may go during static destruction
        return *live;
    }

    void add(DeviceBuffer* b) {
        std::lock_guard hold(lock_);
        b->next_ = first_;
        if (first_ != nullptr) first_->previous_ = b;
        first_ = b;
        ++count_;
    }

    // The buffers that remain.
    int64_t remove(DeviceBuffer* b) {
        std::lock_guard hold(lock_);
        (b->previous_ != nullptr ? b->previous_->next_ : first_) = b->next_;
        if (b->next_ != nullptr) b->next_->previous_ = b->previous_;
        return --count_;
    }

private:
    LiveBuffers() {
        pthread_atfork([] { list().lock_.lock(); }, [] { list().lock_.unlock(); }, [] { list().renew(); });
    }

    // In the child, which holds the list's lock since the fork.
    void renew() {
        new (&lock_) std::mutex;
        for (DeviceBuffer* b = first_; b != nullptr; b = b->next_) new (&b->in_use) std::mutex;
    }

    std::mutex lock_;
    DeviceBuffer* first_ = nullptr;
    int64_t count_ = 0;
};

void set_device_free(DeviceFree free) { device_free = free; }

int free_device_memory(void* ptr) { return device_free.load()(ptr); }

void when_no_buffer_remains(void (*hook)()) { last_buffer_hook = hook; }

DeviceBuffer::DeviceBuffer() { LiveBuffers::list().add(this); }

DeviceBuffer::~DeviceBuffer() {
    free_device_memory(ptr);
    if (LiveBuffers::list().remove(this) > 0) return;
    if (void (*hook)() = last_buffer_hook.load()) hook();
}

ErrorCode allocate_view(ArrayView& view, int64_t rows, uint64_t cols, uint64_t element_size, int32_t dtype) {
    uint64_t count = 0;
    if (rows > 0) {
        if (cols == 0) {
            count = uint64_t(rows);
        } else if (__builtin_mul_overflow(uint64_t(rows), cols, &count)) {
            count = 0;
        }
    }
    uint64_t bytes = 0;
    if (count == 0 || count > uint64_t(INT64_MAX) || __builtin_mul_overflow(count, element_size, &bytes) ||
        bytes == 0) {
        auto refused = std::make_shared<DeviceBuffer>();
        refused->status = code::allocation_refused;
        view.buffer = std::move(refused);
        return code::allocation_refused;
    }
    auto buffer = std::make_shared<DeviceBuffer>();
    buffer->bytes = bytes;
    buffer->status = answered(rt::malloc_device(&buffer->ptr, bytes));
    if (buffer->status != 0) buffer->ptr = nullptr;
    const ErrorCode status = buffer->status;
    view.data = buffer->ptr;
    view.buffer = std::move(buffer);
    view.rows = rows;
    view.cols = cols;
    view.count = int64_t(count);
    view.row_stride = int64_t(cols);
    view.offset = 0;
    view.element_size = element_size;
    view.dtype = dtype;
    return status;
}

ErrorCode cuda_ready_check() {
    // The probe is kept for the life of the process, in no DeviceBuffer (it is no array's), and where a
    // leak check sees it held; of two threads probing at once, the second gives its probe back.
    static std::atomic<void*> kept{nullptr};
    if (kept.load() != nullptr) return 0;
    void* probe = nullptr;
    if (ErrorCode s = answered(rt::malloc_device(&probe, 1))) return s;
    void* none = nullptr;
    if (!kept.compare_exchange_strong(none, probe)) free_device_memory(probe);
    return 0;
}
