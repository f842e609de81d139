// Reads a fuzz input as operands, front to back; past the end every byte is 0,
// so any input is a whole program of operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvel::fuzz {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const noexcept { return at_ < size_; }
    std::uint32_t Byte() noexcept { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t Word() noexcept { return Byte() | Byte() << 8; }
    // Up to `n` bytes, fewer where the input ends.
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        const std::size_t take = n < size_ - at_ ? n : size_ - at_;
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + take);
        at_ += take;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace tonvel::fuzz
