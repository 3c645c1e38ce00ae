// A list that keeps up to 64 entries in place and grows onto the heap beyond that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

template <class T, int64_t N = 64>
class SmallList {
public:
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
    T inline_[N]{};  // zeroed: copying a list copies every slot, live or not
    std::vector<T> grown_;
    int64_t size_ = 0;
};
