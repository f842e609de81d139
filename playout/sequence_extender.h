// Unwraps the application's 16-bit sequence numbers to 32 bits.
//
// The highest number seen so far (in wrapping order) is the reference: a
// number at most half the 16-bit range ahead of it is newer, and the offset
// grows by 65536 when such a step crosses from 65535 to 0; a number behind it
// is older, and belongs before the last wrap when it is numerically above the
// reference. A reordered frame therefore never moves the reference back, so
// two frames swapped around 32768 cannot fake a wrap. A frame from before the
// stream's first wrap point (it would need a negative extended number) is
// refused.
#pragma once

#include <cstdint>

namespace NativeAudio {

class CSequenceExtender {
public:
    // False when the number lies before the start of the 32-bit range.
    bool Extend(std::uint16_t sequence, std::uint32_t* extended) noexcept {
        if (!haveSequence_) {
            haveSequence_ = true;
            lastSequence_ = sequence;
            wrapOffset_ = 0;
            *extended = sequence;
            return true;
        }
        const auto step =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - lastSequence_));
        if (step < 0) {
            if (sequence > lastSequence_) {  // sent before the last wrap
                if (wrapOffset_ == 0) return false;
                *extended = sequence + wrapOffset_ - 65536u;
                return true;
            }
            *extended = sequence + wrapOffset_;
            return true;
        }
        if (sequence < lastSequence_) wrapOffset_ += 65536u;
        lastSequence_ = sequence;
        *extended = sequence + wrapOffset_;
        return true;
    }

    std::uint16_t LastSequence() const noexcept { return lastSequence_; }
    std::uint32_t WrapOffset() const noexcept { return wrapOffset_; }

private:
    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
    std::uint32_t wrapOffset_ = 0;
};

}  // namespace NativeAudio
