// The echo reference: far-end bytes queued from the start of one array, read
// one 160-sample frame at a time for each near-end frame.
//
// It starts with 400 samples of silence, the fixed delay by which the
// reference leads the microphone. It grows in 256-byte steps up to 16384
// bytes and never shrinks until it is initialised afresh; a block it cannot
// take whole is cut.
//
// A starved read is completed with zeros and the zeros are owed. The deficit
// counts the bytes that were zero-filled and not yet made up. The far-end
// samples that arrive while it is pending belong to time the near end has
// already been through, so the oldest of them are dropped until it is paid
// off and only the rest is queued; the reference stays aligned with the
// microphone. A deficit past 3200 bytes (200 ms) is a lost stream:
// the buffer starts afresh and the read fails, which the engine answers by
// warming up again.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace NativeAudio {

class CFarEndBuffer {
public:
    static constexpr std::int32_t kInitialFillBytes = 800;
    static constexpr std::int32_t kFrameBytes = 320;
    static constexpr std::int32_t kBytesPerSample = 2;
    static constexpr std::int32_t kDeficitLimitBytes = 3200;
    static constexpr std::int32_t kMaxCapacityBytes = 16384;
    static constexpr std::int32_t kGrowthStepBytes = 256;
    static constexpr std::int32_t kFrameSamples = kFrameBytes / kBytesPerSample;

    // Releases the old array and queues the initial silence in a new one of
    // 1536 bytes; the deficit goes to 0.
    void Initialise();

    // Queues the samples after those already there, settling a pending
    // deficit first. An allocation failure while growing leaves the buffer
    // as it was and raises std::bad_alloc.
    void Append(std::span<const std::int16_t> samples);

    // Fills `frame` with the next 160 samples. A short buffer gives what it
    // has, then zeros. False only when the deficit has passed its limit;
    // the buffer is then initialised afresh (which can raise std::bad_alloc).
    bool ReadFrame(std::span<std::int16_t, kFrameSamples> frame);

    std::int32_t CapacityBytes() const noexcept { return capacity_; }
    std::int32_t FillBytes() const noexcept { return fill_; }
    std::int32_t DeficitBytes() const noexcept { return deficit_; }
    // The queued samples, oldest first.
    std::span<const std::uint8_t> Queued() const noexcept {
        return {data_.get(), static_cast<std::size_t>(fill_)};
    }

private:
    void Grow(std::int32_t neededBytes);

    std::unique_ptr<std::uint8_t[]> data_;
    std::int32_t capacity_ = 0;
    std::int32_t fill_ = 0;
    std::int32_t deficit_ = 0;
};

}  // namespace NativeAudio
