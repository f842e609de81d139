#include "playout/scheduling/circular_frame_buffer.h"

#include <cstring>

#include "diag/trace.h"
#include "playout/scheduling/playout_journal.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

constexpr std::uint32_t kBufferedMs = 2000;

constexpr const char16_t* kResultTexts[] = {
    u"OK",
    u"CURRENT_FRAME_NOT_PRESENT",
    u"NEXT_FRAME_NOT_PRESENT",
    u"NOT_ENOUGH_FRAMES_IN_BUFFER",
};

std::uint32_t SlotCountFor(std::uint32_t frameDurationMs) noexcept {
    const std::uint32_t duration = frameDurationMs == 0 ? 1 : frameDurationMs;
    // Whole frames only: 30 ms frames get 66 slots, covering 1980 ms.
    const std::uint32_t count = kBufferedMs / duration;
    return count == 0 ? 1 : count;
}

}  // namespace

const char16_t* CCircularFrameBuffer::ResultText(std::uint32_t result) noexcept {
    // The texts stand in the order of the result constants; a result above 3 gets the last text
    // instead of reading past the table.
    return kResultTexts[result <= kNotEnoughFramesInBuffer ? result : kNotEnoughFramesInBuffer];
}

CCircularFrameBuffer::CCircularFrameBuffer(NativeAudio::IFrameDecoder* decoder,
                                           std::uint32_t frameDurationMs)
    : slotCount_(SlotCountFor(frameDurationMs)),
      slots_(std::make_unique<TFrameSlot[]>(slotCount_)) {
    for (std::uint32_t i = 0; i < slotCount_; ++i) slots_[i].decoder = decoder;
}

bool CCircularFrameBuffer::NewData(const std::uint8_t* data, std::uint32_t length,
                                   std::uint32_t sequence, std::uint64_t playoutTimeMs,
                                   std::uint64_t arrivalMs) {
    NativeAudio::Diag::CTraceScope scope(
        u"Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::"
        u"CCircularFrameBuffer::NewData");

    // Its time has passed.
    if (haveLast_ && sequence <= lastSequence_) return false;

    if (!started_) {
        started_ = true;
        firstSequence_ = sequence;
        readPosition_ = 0;
        turnsTaken_ = 0;
    } else if (sequence <= firstSequence_) {
        return false;
    } else if (sequence - firstSequence_ < turnsTaken_) {
        // Its slot's turn has already been taken as a loss; filed now it would
        // be played a whole ring later in the place of another frame.
        return false;
    }

    TFrameSlot& slot = slots_[(sequence - firstSequence_) % slotCount_];

    // Allocate before letting the old buffer go: if this throws, the slot
    // still owns a valid buffer and nothing else has changed.
    if (length > slot.capacity) {
        slot.data = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        slot.capacity = length;
    }

    // A duplicate, or a frame a whole ring ahead of an unread one, replaces
    // the stored frame without changing the count.
    if (slot.present)
        ++totals_.replaced;
    else
        ++frameCount_;

    if (length != 0) std::memcpy(slot.data.get(), data, length);
    slot.length = length;
    slot.sequence = sequence;
    slot.playoutTimeMs = playoutTimeMs;
    slot.arrivalMs = arrivalMs;
    slot.present = true;
    return true;
}

std::uint32_t CCircularFrameBuffer::GetFrame(std::int16_t** samples, std::uint64_t* playoutTimeMs,
                                             std::uint32_t minimumFrames,
                                             std::uint32_t* sampleCount) {
    if (frameCount_ < minimumFrames) {
        CPlayoutJournal::GetFrame(0, ResultText(kNotEnoughFramesInBuffer), frameCount_);
        return kNotEnoughFramesInBuffer;
    }

    TFrameSlot& slot = slots_[readPosition_];
    bool handedOut = false;
    if (slot.present) {
        slot.present = false;
        --frameCount_;
        std::int16_t* decoded = nullptr;
        std::uint32_t count = 0;
        // A frame that does not decode counts as lost.
        if (slot.decoder &&
            slot.decoder->DecodeFrame(slot.data.get(), slot.length, &decoded, &count)) {
            if (samples) *samples = decoded;
            if (playoutTimeMs) *playoutTimeMs = slot.playoutTimeMs;
            if (sampleCount) *sampleCount = count;
            lastSequence_ = slot.sequence;
            lastArrivalMs_ = slot.arrivalMs;
            haveLast_ = true;
            handedOut = true;
        } else {
            ++totals_.undecodable;
        }
    }

    readPosition_ = readPosition_ + 1 == slotCount_ ? 0 : readPosition_ + 1;
    ++turnsTaken_;

    if (!handedOut) {
        CPlayoutJournal::GetFrame(0, ResultText(kCurrentFrameNotPresent), frameCount_);
        return kCurrentFrameNotPresent;
    }
    const std::uint32_t result = slots_[readPosition_].present ? kOk : kNextFrameNotPresent;
    CPlayoutJournal::GetFrame(lastSequence_, ResultText(result), frameCount_);
    return result;
}

void CCircularFrameBuffer::SkipFrame() noexcept {
    readPosition_ = readPosition_ + 1 == slotCount_ ? 0 : readPosition_ + 1;
    ++turnsTaken_;
    // Counts the missing frame as the last one, so its late arrival is refused: after 41 and a
    // skip, NewData turns 42 away. The slot stepped over must be empty, since frameCount_ is not
    // adjusted.
    ++lastSequence_;
}

void CCircularFrameBuffer::Reset() noexcept {
    totals_.flushed += frameCount_;
    for (std::uint32_t i = 0; i < slotCount_; ++i) slots_[i].present = false;
    started_ = false;
    haveLast_ = false;
    frameCount_ = 0;
    readPosition_ = 0;
    turnsTaken_ = 0;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
