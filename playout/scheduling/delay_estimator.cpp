#include "playout/scheduling/delay_estimator.h"

#include <algorithm>
#include <limits>

#include "playout/playout_time.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

// Half away from zero.
std::int64_t Round(double value) noexcept {
    return static_cast<std::int64_t>(value >= 0.0 ? value + 0.5 : value - 0.5);
}

}  // namespace

CDelayEstimator::CDelayEstimator(std::uint32_t frameDurationMs, TEstimationPath path) noexcept
    : frameDurationMs_(frameDurationMs == 0 ? 1 : frameDurationMs), history_(path) {
    laneSequences_.fill(LaneKey(std::numeric_limits<std::uint32_t>::max()));
}

void CDelayEstimator::AdvancePlayout(std::uint64_t nowMs, std::uint32_t framesAdded) noexcept {
    // Adds the previous step, not the new one, so framesBefore_ is the position where the newly
    // added frames begin: from 5 with a last step of 1, adding 2 frames gives 6.
    framesBefore_ += lastStep_;
    lastStep_ = framesAdded;
    referenceTimeMs_ = nowMs;
    started_ = true;
}

bool CDelayEstimator::ScheduleFrame(std::uint32_t sequence, std::uint64_t* playoutTimeMs) noexcept {
    if (!started_) return false;

    const std::uint64_t now = NativeAudio::PlayoutClock::Now();
    lastArrivalMs_ = now;
    // A reference taken from ahead of the clock counts as no time elapsed.
    const std::uint64_t elapsed = now >= referenceTimeMs_ ? now - referenceTimeMs_ : 0;
    const std::uint32_t positionFramePeriods =
        framesBefore_ + static_cast<std::uint32_t>(elapsed / frameDurationMs_);
    arrivals_[static_cast<std::uint32_t>(nextEntry_)] = {sequence, positionFramePeriods};

    // Lateness in frames against the best-placed earlier-numbered arrival.
    const std::int32_t lateFrames = history_.Path() == TEstimationPath::kFast
                                        ? FastLateFrames(sequence, positionFramePeriods)
                                        : PlainLateFrames(sequence, positionFramePeriods);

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

std::int32_t CDelayEstimator::PlainLateFrames(std::uint32_t sequence,
                                              std::uint32_t positionFramePeriods) const noexcept {
    const std::int32_t valid = arrivalsFull_ ? kArrivalCount : nextEntry_;
    bool found = false;
    std::int32_t lateFrames = 0;
    for (std::int32_t i = 0; i < valid; ++i) {
        if (i == nextEntry_) continue;
        const TArrival& other = arrivals_[static_cast<std::uint32_t>(i)];
        if (other.sequence >= sequence) continue;
        // Position minus sequence stays constant for evenly spaced frames, so a change in it is
        // delay in frames: 105 at position 12 against 104 at position 10 gives 1.
        const auto d = static_cast<std::int32_t>((positionFramePeriods - sequence) -
                                                 (other.positionFramePeriods - other.sequence));
        // Taking the first match whatever its sign lets a negative maximum stand; 0 is left for
        // when no earlier-numbered arrival exists.
        if (!found || d > lateFrames) {
            lateFrames = d;
            found = true;
        }
    }
    return lateFrames;
}

std::int32_t CDelayEstimator::FastLateFrames(std::uint32_t sequence,
                                             std::uint32_t positionFramePeriods) noexcept {
    constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min();
    const auto entry = static_cast<std::uint32_t>(nextEntry_);
    const std::uint32_t own = positionFramePeriods - sequence;
    const std::int32_t key = LaneKey(sequence);
    // The entry the new arrival replaces takes no part, as the plain scan
    // skips it; the slots not yet written hold the out-of-play number.
    laneSequences_[entry] = LaneKey(std::numeric_limits<std::uint32_t>::max());
    // Masks rather than conditions, so that the loop is vectorised.
    std::int32_t best = kNone;
    std::int32_t found = 0;
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        // All ones when the lane holds a lower number, otherwise zero; the masks below then pick d
        // or kNone, which cannot raise the maximum.
        const std::int32_t inPlay = -static_cast<std::int32_t>(laneSequences_[i] < key);
        const auto d = static_cast<std::int32_t>(own - laneOffsets_[i]);
        best = std::max(best, (d & inPlay) | (kNone & ~inPlay));
        found |= inPlay;
    }
    laneSequences_[entry] = key;
    laneOffsets_[entry] = own;
    return found != 0 ? best : 0;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
