// Decides how long a decoded frame plays: stretched when it starts early
// against its scheduled time (or to cover a loss), compressed when the stream
// runs far behind, unchanged in between.
//
// Why this design: the frame's lead over its scheduled playout time, in
// samples, is the only input. A dead band between the stretch and compress
// bands keeps ordinary jitter from changing any frame; inside a band the
// factor ramps linearly with the lead so a small error costs a small change.
// After a loss the frame is never compressed: it is stretched by at least the
// factor the scheduler asks for, so the cross-faded seam has room.
#pragma once

#include <cstdint>

#include "playout/scheduling/time_scaler.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

class CTimeScalePolicy {
public:
    static constexpr std::uint32_t kLeadOffsetMs = 60;
    static constexpr std::uint32_t kStretchRampMs = 100;
    static constexpr double kMinimumStretchFactor = 1.25;
    static constexpr double kMaximumStretchFactor = 2.3;
    static constexpr std::uint32_t kCompressThresholdMs = 60;
    static constexpr std::uint32_t kCompressRampMs = 200;
    static constexpr double kMildestCompressFactor = 0.85;
    static constexpr double kStrongestCompressFactor = 0.65;

    // `sampleRateHz` must not be 0 (the caller never builds a policy for such
    // a stream).
    CTimeScalePolicy(std::uint32_t frameSamples, std::uint32_t sampleRateHz, CTimeScaler* scaler);

    // Writes the frame (frame samples long) to `output`, scaled for a chunk
    // that starts playing at `chunkStartMs` while the frame was scheduled
    // for `frameTimeMs`. `afterLoss` with `factor` is the scheduler's
    // minimum stretch after a concealed gap.
    void ScaleFrame(const std::int16_t* frame, std::uint64_t chunkStartMs,
                    std::uint64_t frameTimeMs, std::int16_t* output, std::uint32_t* outputLength,
                    bool afterLoss, double factor) const noexcept;

    std::uint32_t StretchRampSamples() const noexcept { return stretchRampSamples_; }
    std::uint32_t MaximumLengthSamples() const noexcept { return maximumLengthSamples_; }
    std::int32_t CompressStartSamples() const noexcept { return compressStartSamples_; }
    std::uint32_t CompressRampSamples() const noexcept { return compressRampSamples_; }
    std::uint32_t MinimumLengthSamples() const noexcept { return minimumLengthSamples_; }

private:
    void Copy(const std::int16_t* frame, std::int16_t* output,
              std::uint32_t* outputLength) const noexcept;
    void ScaleTo(const std::int16_t* frame, double factor, std::int16_t* output,
                 std::uint32_t* outputLength) const noexcept;

    std::uint32_t frameSamples_;
    std::uint32_t sampleRateHz_;
    CTimeScaler* scaler_;
    std::uint32_t stretchRampSamples_;
    std::uint32_t maximumLengthSamples_;
    std::int32_t compressStartSamples_;
    std::uint32_t compressRampSamples_;
    std::uint32_t minimumLengthSamples_;
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
