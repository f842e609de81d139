// Gives every received frame the time on the playout clock at which it ought
// to start playing.
//
// Why this design: arrivals are measured in frame periods of the playout
// itself (the frames the device has asked for, plus whole periods since the
// last such step), so the estimate follows the rate at which audio is really
// consumed rather than the sender's clock. A frame's lateness is how much
// worse its transit was than the best-placed earlier-numbered frame among
// the last 35; it is scheduled at its jitter-free arrival time plus one frame
// period plus an upper quantile of the recent lateness.
//
// On the fast path (TEstimationPath) the arrivals are also kept as two flat
// arrays, sequence numbers and transit offsets, padded to a multiple of four
// entries; an entry out of play holds the highest sequence number, which no
// frame is numbered above, so the scan for the best-placed frame has no
// branches and the compiler runs it four entries at a time.
#pragma once

#include <array>
#include <cstdint>

#include "playout/scheduling/delay_history.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

class CDelayEstimator {
public:
    static constexpr std::int32_t kArrivalCount = 35;

    struct TArrival {
        std::uint32_t sequence;
        std::uint32_t positionFramePeriods;  // how far playout had advanced at the arrival
    };

    // A duration of 0 ms is taken as 1 ms so that no step divides by it.
    explicit CDelayEstimator(std::uint32_t frameDurationMs,
                             TEstimationPath path = DefaultEstimationPath()) noexcept;

    // The audio requested from the stream has crossed into `framesAdded` new
    // frames at `nowMs`. The first call starts the estimator.
    void AdvancePlayout(std::uint64_t nowMs, std::uint32_t framesAdded) noexcept;

    // Records the arrival of `sequence` now (on the playout clock) and writes
    // its scheduled playout time. False, with nothing changed, until started.
    bool ScheduleFrame(std::uint32_t sequence, std::uint64_t* playoutTimeMs) noexcept;

    bool Started() const noexcept { return started_; }
    // The playout clock's reading at the last scheduled arrival: a frame's
    // playout delay is its scheduled time minus this.
    std::uint64_t LastArrivalMs() const noexcept { return lastArrivalMs_; }
    // For tests: the arrival table and lateness history the estimate rests on.
    std::int32_t NextEntry() const noexcept { return nextEntry_; }
    bool ArrivalsFull() const noexcept { return arrivalsFull_; }
    const TArrival& Arrival(std::int32_t index) const noexcept {
        return arrivals_[static_cast<std::uint32_t>(index) % kArrivalCount];
    }
    const CDelayHistory& History() const noexcept { return history_; }
    TEstimationPath Path() const noexcept { return history_.Path(); }

private:
    static constexpr std::uint32_t kLanes = (kArrivalCount + 3) / 4 * 4;

    // The largest lateness in frame periods against an earlier-numbered
    // arrival in play, 0 when there is none.
    std::int32_t PlainLateFrames(std::uint32_t sequence, std::uint32_t position) const noexcept;
    std::int32_t FastLateFrames(std::uint32_t sequence, std::uint32_t position) noexcept;
    // Sequence numbers as signed lanes in the same order: SSE2 compares
    // signed 32-bit lanes only.
    static constexpr std::int32_t LaneKey(std::uint32_t sequence) noexcept {
        return static_cast<std::int32_t>(sequence ^ 0x80000000u);
    }

    std::uint32_t frameDurationMs_;
    bool started_ = false;
    std::uint64_t lastArrivalMs_ = 0;
    std::uint64_t referenceTimeMs_ = 0;
    std::uint32_t lastStep_ = 0;
    std::uint32_t framesBefore_ = 0;
    bool historyInitialised_ = false;
    std::array<TArrival, kArrivalCount> arrivals_{};
    std::int32_t nextEntry_ = 0;
    bool arrivalsFull_ = false;
    CDelayHistory history_;
    // Fast path: the arrivals' sequence numbers as lane keys (that of
    // UINT32_MAX out of play) and their positions minus sequence numbers.
    alignas(16) std::array<std::int32_t, kLanes> laneSequences_;
    alignas(16) std::array<std::uint32_t, kLanes> laneOffsets_{};
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
