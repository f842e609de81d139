// A working buffer whose capacity only grows, until it is released. The audio
// path reuses it block after block, so a steady stream allocates nothing.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace NativeAudio {

template <class T>
class TGrowBuffer {
public:
    // Room for at least `count` elements. Growing drops the old contents.
    // False when the memory cannot be had; the buffer is then unchanged.
    bool Reserve(std::size_t count) {
        if (count <= capacity_) return true;
        std::unique_ptr<T[]> grown(new (std::nothrow) T[count]);
        if (!grown) return false;
        data_ = std::move(grown);
        capacity_ = count;
        return true;
    }

    // As Reserve, but the first `keep` elements survive the growth.
    bool ReservePreserving(std::size_t count, std::size_t keep) {
        if (count <= capacity_) return true;
        std::unique_ptr<T[]> grown(new (std::nothrow) T[count]);
        if (!grown) return false;
        if (keep > capacity_) keep = capacity_;
        if (keep > 0) std::memcpy(grown.get(), data_.get(), keep * sizeof(T));
        data_ = std::move(grown);
        capacity_ = count;
        return true;
    }

    void Release() {
        data_.reset();
        capacity_ = 0;
    }

    T* Data() { return data_.get(); }
    const T* Data() const { return data_.get(); }
    std::size_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t capacity_ = 0;
};

}  // namespace NativeAudio
