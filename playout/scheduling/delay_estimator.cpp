#include "playout/scheduling/delay_estimator.h"

#include "diag/playout_clock.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

// Half away from zero.
std::int64_t Round(double value) noexcept {
    return static_cast<std::int64_t>(value >= 0.0 ? value + 0.5 : value - 0.5);
}

}  // namespace

CDelayEstimator::CDelayEstimator(std::uint32_t frameDurationMs) noexcept
    : frameDurationMs_(frameDurationMs == 0 ? 1 : frameDurationMs) {}

void CDelayEstimator::AdvancePlayout(std::uint64_t nowMs, std::uint32_t framesAdded) noexcept {
    framesBefore_ += lastStep_;
    lastStep_ = framesAdded;
    referenceTimeMs_ = nowMs;
    started_ = true;
}

bool CDelayEstimator::ScheduleFrame(std::uint32_t sequence, std::uint64_t* playoutTimeMs) noexcept {
    if (!started_) return false;

    const std::uint64_t now = NativeAudio::Diag::PlayoutClock::Now();
    lastArrivalMs_ = now;
    // A reference taken from ahead of the clock counts as no time elapsed.
    const std::uint64_t elapsed = now >= referenceTimeMs_ ? now - referenceTimeMs_ : 0;
    const std::uint32_t positionFramePeriods =
        framesBefore_ + static_cast<std::uint32_t>(elapsed / frameDurationMs_);
    arrivals_[static_cast<std::uint32_t>(nextEntry_)] = {sequence, positionFramePeriods};

    // Lateness in frames against the best-placed earlier-numbered arrival.
    const std::int32_t valid = arrivalsFull_ ? kArrivalCount : nextEntry_;
    bool found = false;
    std::int32_t lateFrames = 0;
    for (std::int32_t i = 0; i < valid; ++i) {
        if (i == nextEntry_) continue;
        const TArrival& other = arrivals_[static_cast<std::uint32_t>(i)];
        if (other.sequence >= sequence) continue;
        const auto d = static_cast<std::int32_t>((positionFramePeriods - sequence) -
                                                 (other.positionFramePeriods - other.sequence));
        if (!found || d > lateFrames) {
            lateFrames = d;
            found = true;
        }
    }

    const auto lateMs =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(lateFrames) * frameDurationMs_ +
                                  static_cast<std::uint32_t>(elapsed % frameDurationMs_));

    if (!historyInitialised_) {
        history_.FillMs(lateMs);
        historyInitialised_ = true;
    }
    history_.PushMs(lateMs);

    // The jitter-free arrival plus one frame period, then the quantile.
    const auto periods = static_cast<std::int32_t>(
        (positionFramePeriods - framesBefore_ - static_cast<std::uint32_t>(lateFrames) + 1) *
        frameDurationMs_);
    const std::uint64_t idealMs =
        referenceTimeMs_ + static_cast<std::uint64_t>(std::int64_t{periods});
    if (playoutTimeMs)
        *playoutTimeMs = idealMs + static_cast<std::uint64_t>(Round(history_.Percentile()));

    if (++nextEntry_ == kArrivalCount) {
        nextEntry_ = 0;
        arrivalsFull_ = true;
    }
    return true;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
