// Arrays handed to the application: a new task-memory block per result.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/rt/platform_exception.h"

namespace tonvel::rt {

// Copies `elements` into a new block and stores it with its length in the two
// out parameters. An empty source gives a null block of length 0.
template <class T>
void NewArray(std::span<const T> elements, std::uint32_t* length, T** data) {
    *length = 0;
    *data = nullptr;
    if (elements.empty()) return;
    auto* block = static_cast<T*>(CoTaskMemAlloc(elements.size_bytes()));
    if (!block) Throw(E_OUTOFMEMORY);
    std::memcpy(block, elements.data(), elements.size_bytes());
    *length = static_cast<std::uint32_t>(elements.size());
    *data = block;
}

// A new block of `count` elements (at least one), filled in place and then
// handed out with HandOut; freed if it never is, when the call fails after
// all. It saves the copy a result built elsewhere would take.
template <class T>
class CNewArray {
public:
    explicit CNewArray(std::uint32_t count)
        : data_(static_cast<T*>(CoTaskMemAlloc(sizeof(T) * std::size_t{count}))), count_(count) {
        if (!data_) Throw(E_OUTOFMEMORY);
    }
    ~CNewArray() { CoTaskMemFree(data_); }
    CNewArray(const CNewArray&) = delete;
    CNewArray& operator=(const CNewArray&) = delete;

    T* Data() const noexcept { return data_; }
    void HandOut(std::uint32_t* length, T** data) noexcept {
        *length = count_;
        *data = data_;
        data_ = nullptr;
    }

private:
    T* data_;
    std::uint32_t count_;
};

}  // namespace tonvel::rt
