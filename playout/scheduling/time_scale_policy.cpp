/*
 * Turns a frame's lead over its playout time into a target length for the scaler, or copies the
 * frame untouched. The constructor works out the limits in samples once, and ScaleFrame compares
 * the lead with them. The stretch band is tested first, then the loss case, then the dead band,
 * and whatever is left is compressed; a frame after a loss has returned before that last step. The
 * policy itself changes nothing between calls.
 */
#include "playout/scheduling/time_scale_policy.h"

#include <algorithm>
#include <cstring>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

std::uint32_t Samples(std::uint32_t sampleRateHz, std::uint32_t ms) noexcept {
    return static_cast<std::uint32_t>(std::uint64_t{sampleRateHz} * ms / 1000);
}

}  // namespace

// At 8000 Hz with 160-sample frames compression starts at 160 - 480 = -320 samples, which is why
// that limit is signed. The stretch ramp is then 800 samples and the compress ramp 1600.
CTimeScalePolicy::CTimeScalePolicy(std::uint32_t frameSamples, std::uint32_t sampleRateHz,
                                   CTimeScaler* scaler)
    : frameSamples_(frameSamples),
      sampleRateHz_(sampleRateHz),
      scaler_(scaler),
      stretchRampSamples_(Samples(sampleRateHz, kStretchRampMs)),
      maximumLengthSamples_(static_cast<std::uint32_t>(frameSamples * kMaximumStretchFactor)),
      compressStartSamples_(static_cast<std::int32_t>(frameSamples) -
                            static_cast<std::int32_t>(Samples(sampleRateHz, kCompressThresholdMs))),
      compressRampSamples_(Samples(sampleRateHz, kCompressRampMs)),
      minimumLengthSamples_(static_cast<std::uint32_t>(frameSamples * kStrongestCompressFactor)) {}

void CTimeScalePolicy::Copy(const std::int16_t* frame, std::int16_t* output,
                            std::uint32_t* outputLength) const noexcept {
    std::memcpy(output, frame, std::size_t{frameSamples_} * sizeof(std::int16_t));
    *outputLength = frameSamples_;
}

void CTimeScalePolicy::ScaleTo(const std::int16_t* frame, double factor, std::int16_t* output,
                               std::uint32_t* outputLength) const noexcept {
    // The cap matters for the factor passed in after a loss, which may be above the largest
    // stretch factor.
    const auto target =
        std::min(static_cast<std::uint32_t>(frameSamples_ * factor), maximumLengthSamples_);
    scaler_->Scale(frame, output, outputLength, target);
}

void CTimeScalePolicy::ScaleFrame(const std::int16_t* frame, std::uint64_t chunkStartMs,
                                  std::uint64_t frameTimeMs, std::int16_t* output,
                                  std::uint32_t* outputLength, bool afterLoss,
                                  double factor) const noexcept {
    // The lead in ms over the low 32 bits, as a signed value; widened before
    // the conversion to samples so that a large lead cannot overflow.
    const auto leadMs =
        static_cast<std::int64_t>(static_cast<std::int32_t>(
            static_cast<std::uint32_t>(frameTimeMs) - static_cast<std::uint32_t>(chunkStartMs))) +
        kLeadOffsetMs;
    const std::int64_t a = leadMs * sampleRateHz_ / 1000;
    const auto fs = static_cast<std::int64_t>(frameSamples_);

    if (a >= fs) {
        // A 160-sample frame at 8000 Hz that starts exactly on time has a = 480 and an excess of
        // 320, so f = 1.25 + 0.4 * 1.05 = 1.67.
        const std::int64_t excess = a - fs;
        double f = kMaximumStretchFactor;
        if (excess < static_cast<std::int64_t>(stretchRampSamples_))
            f = kMinimumStretchFactor + (static_cast<double>(excess) / stretchRampSamples_) *
                                            (kMaximumStretchFactor - kMinimumStretchFactor);
        if (afterLoss && f < factor) f = factor;
        ScaleTo(frame, f, output, outputLength);
        return;
    }
    if (afterLoss) {
        // Scale takes a target equal to the frame length as a compression and would remove
        // samples, so a factor of 1.0 has to bypass it.
        if (factor == 1.0)
            Copy(frame, output, outputLength);
        else
            ScaleTo(frame, factor, output, outputLength);
        return;
    }
    if (a > compressStartSamples_) {
        Copy(frame, output, outputLength);
        return;
    }
    // With the same frame started 200 ms late, a = -1120 and the deficit is 800, half the ramp, so
    // f = 0.85 - 0.5 * 0.2 = 0.75.
    const std::int64_t deficit = compressStartSamples_ - a;
    double f = kStrongestCompressFactor;
    if (deficit < static_cast<std::int64_t>(compressRampSamples_))
        f = kMildestCompressFactor - (static_cast<double>(deficit) / compressRampSamples_) *
                                         (kMildestCompressFactor - kStrongestCompressFactor);
    const auto target =
        std::max(static_cast<std::uint32_t>(frameSamples_ * f), minimumLengthSamples_);
    scaler_->Scale(frame, output, outputLength, target);
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
