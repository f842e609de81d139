#include "echo/far_end_buffer.h"

#include <algorithm>
#include <cstring>

namespace NativeAudio {

void CFarEndBuffer::Initialise() {
    constexpr std::int32_t kInitialCapacity = std::min(
        (kInitialFillBytes + (kFrameBytes + 128) * 2) / kGrowthStepBytes * kGrowthStepBytes,
        kMaxCapacityBytes);
    data_.reset();
    capacity_ = 0;
    fill_ = 0;
    data_ = std::make_unique<std::uint8_t[]>(kInitialCapacity);  // zeroed: the silence
    capacity_ = kInitialCapacity;
    fill_ = kInitialFillBytes;
    deficit_ = 0;
}

void CFarEndBuffer::Grow(std::int32_t neededBytes) {
    const std::int32_t capacity = std::min(
        neededBytes / kGrowthStepBytes * kGrowthStepBytes + kGrowthStepBytes, kMaxCapacityBytes);
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    if (fill_ > 0) std::memcpy(data.get(), data_.get(), static_cast<std::size_t>(fill_));
    data_ = std::move(data);
    capacity_ = capacity;
}

void CFarEndBuffer::Append(std::span<const std::int16_t> samples) {
    // 64-bit: the caller's count can be any 32-bit length.
    std::int64_t bytes = static_cast<std::int64_t>(samples.size()) * kBytesPerSample;
    const auto* source = reinterpret_cast<const std::uint8_t*>(samples.data());

    if (deficit_ > 0) {
        const std::int64_t paid = std::min<std::int64_t>(deficit_, bytes);
        deficit_ -= static_cast<std::int32_t>(paid);
        source += paid;
        bytes -= paid;
    }
    if (bytes == 0) return;

    const std::int64_t needed = std::int64_t{fill_} + bytes;
    if (needed > capacity_ && capacity_ < kMaxCapacityBytes)
        Grow(static_cast<std::int32_t>(std::min<std::int64_t>(needed, kMaxCapacityBytes)));
    const auto taken = static_cast<std::int32_t>(std::min<std::int64_t>(bytes, capacity_ - fill_));
    if (taken > 0) std::memcpy(data_.get() + fill_, source, static_cast<std::size_t>(taken));
    fill_ += taken;
}

bool CFarEndBuffer::ReadFrame(std::span<std::int16_t, kFrameSamples> frame) {
    auto* out = reinterpret_cast<std::uint8_t*>(frame.data());
    if (fill_ >= kFrameBytes) {
        std::memcpy(out, data_.get(), kFrameBytes);
        fill_ -= kFrameBytes;
        std::memmove(data_.get(), data_.get() + kFrameBytes, static_cast<std::size_t>(fill_));
        return true;
    }
    // What is there is used now and leaves the buffer; only the zeros are owed.
    if (fill_ > 0) std::memcpy(out, data_.get(), static_cast<std::size_t>(fill_));
    std::memset(out + fill_, 0, static_cast<std::size_t>(kFrameBytes - fill_));
    const bool alreadyOwing = deficit_ != 0;
    deficit_ += kFrameBytes - fill_;
    fill_ = 0;
    if (alreadyOwing && deficit_ > kDeficitLimitBytes) {
        Initialise();
        return false;
    }
    return true;
}

}  // namespace NativeAudio
