// A list that keeps up to 64 entries in place and grows onto the heap beyond that.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class T, int64_t N = 64>
class SmallList {
public:
    SmallList() = default;
    SmallList(const SmallList& o) { *this = o; }
    SmallList(SmallList&& o) noexcept { *this = std::move(o); }
    SmallList& operator=(const SmallList& o) { return assign(o, o.grown_); }
    SmallList& operator=(SmallList&& o) noexcept { return assign(o, std::move(o.grown_)); }

    void resize(int64_t n) {
        size_ = n;
        if (n > N) {
            grown_.resize(size_t(n));
        } else {
            grown_.clear();
        }
    }
    int64_t size() const { return size_; }
    T* data() { return size_ > N ? grown_.data() : inline_; }
    const T* data() const { return size_ > N ? grown_.data() : inline_; }
    T& operator[](int64_t i) { return data()[i]; }
    const T& operator[](int64_t i) const { return data()[i]; }

private:
    // A copy takes the live slots only: the others were never written.
    template <class V>
    SmallList& assign(const SmallList& o, V&& grown) {
        if (this != &o) {
            grown_ = std::forward<V>(grown);
            size_ = o.size_;
            if (size_ <= N) std::copy_n(o.inline_, size_, inline_);
        }
        return *this;
    }

    T inline_[N];
    std::vector<T> grown_;
    int64_t size_ = 0;
};
