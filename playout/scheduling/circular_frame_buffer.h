// The jitter buffer of one received stream: encoded frames filed by extended
// sequence number, handed out strictly in sequence order and decoded on the
// way out.
//
// Why this design: a ring of one slot per frame period covering two seconds
// means filing and reading are both one index computation, and reordering on
// the network costs nothing. The read position walks one slot per frame, so a
// slot that is empty at its turn is a lost frame for the scheduler to
// conceal. Slots keep their byte buffers and only grow them, so a steady
// stream allocates nothing after the first lap of the ring. Decoding waits
// until a frame is actually played.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/frame_decoder.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

struct TFrameSlot {
    NativeAudio::IFrameDecoder* decoder = nullptr;  // not owned; the stream's
    bool present = false;                           // holds a frame not yet read
    std::unique_ptr<std::uint8_t[]> data;           // the encoded frame
    std::uint32_t capacity = 0;                     // bytes allocated for data; only grows
    std::uint32_t length = 0;                       // bytes of the stored frame
    std::uint32_t sequence = 0;                     // extended sequence number
    std::uint64_t playoutTimeMs = 0;                // scheduled start on the playout clock
    std::uint64_t arrivalMs = 0;                    // when it was filed, on the playout clock
};

// Where the frames filed but never handed out went, cumulative since
// construction: with the frames handed out and those still waiting, they
// account for every frame NewData accepted.
struct TFrameBufferTotals {
    std::uint64_t replaced = 0;     // an unread frame overwritten by a later one in its slot
    std::uint64_t flushed = 0;      // unread frames a Reset emptied out
    std::uint64_t undecodable = 0;  // taken at their turn, failed to decode, handed out as lost
};

class CCircularFrameBuffer {
public:
    // GetFrame results.
    static constexpr std::uint32_t kOk = 0;
    static constexpr std::uint32_t kCurrentFrameNotPresent = 1;
    static constexpr std::uint32_t kNextFrameNotPresent = 2;
    static constexpr std::uint32_t kNotEnoughFramesInBuffer = 3;

    // The journal's text for a GetFrame result (0 to 3).
    static const char16_t* ResultText(std::uint32_t result) noexcept;

    // The ring covers 2000 ms: 100 slots for 20 ms frames. A duration of 0 is
    // taken as 1 ms and one longer than 2000 ms still gets one slot, so the
    // slot count is never 0.
    CCircularFrameBuffer(NativeAudio::IFrameDecoder* decoder, std::uint32_t frameDurationMs);
    CCircularFrameBuffer(const CCircularFrameBuffer&) = delete;
    CCircularFrameBuffer& operator=(const CCircularFrameBuffer&) = delete;

    // Files a copy of one encoded frame; the caller keeps its bytes. Too old
    // frames are dropped (false). An allocation failure while growing the
    // slot propagates (std::bad_alloc) and leaves the slot and the frame
    // count as they were.
    // `arrivalMs` is kept for the statistics only.
    bool NewData(const std::uint8_t* data, std::uint32_t length, std::uint32_t sequence,
                 std::uint64_t playoutTimeMs, std::uint64_t arrivalMs = 0);

    // Reads the slot at the read position (results above). On kOk and
    // kNextFrameNotPresent `samples` points at the decoder's own buffer and
    // `playoutTimeMs` is the frame's scheduled time; `sampleCount`, when given,
    // receives the count the decoder reported. On the other results nothing
    // is written.
    std::uint32_t GetFrame(std::int16_t** samples, std::uint64_t* playoutTimeMs,
                           std::uint32_t minimumFrames, std::uint32_t* sampleCount = nullptr);

    // Steps over the missing frame after the one just handed out.
    void SkipFrame() noexcept;

    // Empties the buffer for a new start; slot buffers are kept.
    void Reset() noexcept;

    // The state the scheduling reads; ReadPosition exists for tests.
    std::uint32_t SlotCount() const noexcept { return slotCount_; }
    std::uint32_t FrameCount() const noexcept { return frameCount_; }
    std::uint32_t ReadPosition() const noexcept { return readPosition_; }
    bool HaveLast() const noexcept { return haveLast_; }
    std::uint32_t LastSequence() const noexcept { return lastSequence_; }
    // When the frame handed out last was filed.
    std::uint64_t LastArrivalMs() const noexcept { return lastArrivalMs_; }
    std::uint32_t FirstSequence() const noexcept { return firstSequence_; }
    const TFrameSlot& Slot(std::uint32_t index) const noexcept {
        return slots_[index % slotCount_];
    }
    const TFrameBufferTotals& Totals() const noexcept { return totals_; }

private:
    std::uint32_t slotCount_;
    std::unique_ptr<TFrameSlot[]> slots_;
    bool started_ = false;
    std::uint32_t firstSequence_ = 0;
    std::uint32_t frameCount_ = 0;
    std::uint32_t readPosition_ = 0;
    bool haveLast_ = false;
    std::uint32_t lastSequence_ = 0;
    std::uint64_t lastArrivalMs_ = 0;
    // Slots read or skipped since the first frame was accepted: the slot at the
    // read position belongs to firstSequence_ + turnsTaken_.
    std::uint32_t turnsTaken_ = 0;
    TFrameBufferTotals totals_;
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
