// Changes the duration of one decoded frame without changing its pitch, and
// joins two pieces of output with a short cross-fade.
//
// Why this design: voice is locally periodic, so inserting or removing one
// whole period where the signal best matches itself changes the length
// without a pitch shift. The match is a plain correlation over a fixed
// segment, tried over a fixed lag range in a fixed order with ties kept by
// the first candidate, so the result is exact and repeatable in integer
// arithmetic; a linear cross-fade over the segment hides the seam. Keeping
// the previous good frame as history lets a stretch borrow a period from
// before the current frame. Nothing is allocated while scaling: the history
// belongs to the scaler and the output buffer to the caller.
#pragma once

#include <cstdint>
#include <memory>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

enum class TLagMode { Stretch, Compress, Join };

class CTimeScaler {
public:
    // Allocates the history of 2 × frameSamples samples.
    explicit CTimeScaler(std::uint32_t frameSamples);
    CTimeScaler(const CTimeScaler&) = delete;
    CTimeScaler& operator=(const CTimeScaler&) = delete;

    // Writes a version of `input` (one frame) whose length is close to
    // `targetSamples`: stretched when the target is above the frame length,
    // otherwise compressed. `output` holds at least 4 × frame samples. A
    // frame too short for one step is copied unchanged.
    void Scale(const std::int16_t* input, std::int16_t* output, std::uint32_t* outputLength,
               std::uint32_t targetSamples) noexcept;

    // `buffer` holds `tailLength` samples followed by `newLength` new ones;
    // overlaps the end of the tail with the start of the new samples in
    // place. With nothing to overlap (either part empty) the two parts are
    // simply left one after the other.
    void Join(std::int16_t* buffer, std::uint32_t tailLength, std::uint32_t newLength,
              std::uint32_t* totalLength) noexcept;

    // The history: the first half holds the frame played before the one
    // being scaled while HistoryValid() is true.
    std::int16_t* History() noexcept { return history_.get(); }
    bool HistoryValid() const noexcept { return historyValid_; }
    void SetHistoryValid(bool valid) noexcept { historyValid_ = valid; }
    // Copies one frame into the first half of the history and marks it valid.
    void KeepHistory(const std::int16_t* frame) noexcept;

    // The working values Scale sets for each direction.
    void UseStretchParameters() noexcept;
    void UseCompressParameters() noexcept;
    std::uint32_t FrameSamples() const noexcept { return frameSamples_; }
    std::uint32_t SegmentLength() const noexcept { return segmentLength_; }
    std::uint32_t SearchSpan() const noexcept { return searchSpan_; }
    std::uint32_t MinimumLag() const noexcept { return minimumLag_; }

    // One stretch step at `position` of `work`: the output from
    // `outputPosition` on becomes the work from `position` on with `inserted`
    // samples repeated once. False, writing nothing, when the work is too
    // short for the step.
    bool StretchStep(const std::int16_t* work, std::uint32_t workLength, std::uint32_t position,
                     std::int16_t* output, std::uint32_t outputPosition,
                     std::uint32_t* inserted) const noexcept;

    // One compress step at `position` of a one-frame `input`, removing
    // `removed` samples. False, writing nothing, when the frame is too short.
    bool CompressStep(const std::int16_t* input, std::uint32_t position, std::int16_t* output,
                      std::uint32_t outputPosition, std::uint32_t* removed) const noexcept;

    // The lag whose candidate best matches the reference at `position`, tried
    // in the mode's order; a later lag wins only with a strictly higher
    // score. 0 when the mode's lag range is empty.
    std::int32_t FindBestLag(const std::int16_t* work, std::uint32_t position,
                             TLagMode mode) const noexcept;

private:
    std::uint32_t segmentLength_ = 0;  // L, the cross-fade length
    std::uint32_t frameSamples_;
    std::uint32_t searchSpan_ = 0;
    std::uint32_t minimumLag_ = 0;
    std::unique_ptr<std::int16_t[]> history_;  // 2 × frame samples
    bool historyValid_ = false;
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
