// The canceller's far end kept in step with the microphone. An application
// whose loudspeaker and microphone run on clocks of their own feeds the far
// end at the loudspeaker's pace (the render asks for what it played) and
// takes near-end frames at the microphone's: 100 ppm apart, the echo slides
// by 0.8 samples a second against the reference, which no adaptive filter
// follows, and the reference's fill creeps until it starves or overflows.
//
// So the party measures both paces against the host's clock, as a calling
// application does, and brings the far end from the loudspeaker's clock to
// the microphone's before the canceller takes it. The paces are best read
// from the devices' own positions (their frames at their clocks, read at
// the host's ticks): a line through them tells 100 ppm apart within a
// second or two. Where the devices tell no position (a real one), the
// counts of the engine's samples asked by the render and delivered by the
// capture stand in; they move by whole packets, so they tell the same only
// after minutes. Each pace is a least-squares line through all its moments
// since the start. Until the ratio is told apart from 1 (by more than its
// own uncertainty and 0.5 ppm), the far end passes as it is; from then on
// it goes through a converter of the ratio estimated, primed with the last
// samples passed, so that the switch moves the reference by no sample. The
// estimate is tried again each time it has had ten times as long (3 s, 30 s,
// 5 min ...), and a ratio moved by 0.5 ppm or more gets a new converter,
// which starts at a whole sample: a step of under one sample, rarely.
//
// A device that stalls moves the echo against the reference for good: a
// microphone that overruns drops what came meanwhile, so its frames after
// are later than the reference thinks; a loudspeaker that glitches sounds
// silence, so what it plays after is later than the reference has it. The
// devices tell both (as a real device's position and flags do), and the
// party follows: it drops as much of the far end as the microphone lost,
// and gives the canceller as much silence as the loudspeaker sounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "tools/tonvel/call_resampler.h"

namespace tonvel::tool {

// A least-squares line through (ms, count) moments, held as sums about the
// first moment.
class CPaceLine {
public:
    void Add(std::uint64_t ms, std::uint64_t count);
    std::size_t Points() const noexcept { return points_; }
    // The span of the moments, ms.
    double SpanMs() const noexcept { return lastMs_; }
    // Counts per ms, and its standard error; none with fewer than three
    // moments or no span.
    std::optional<double> Slope() const;
    double SlopeError() const;

private:
    bool started_ = false;
    std::uint64_t firstMs_ = 0, firstCount_ = 0;
    std::size_t points_ = 0;
    double lastMs_ = 0;
    double st_ = 0, sn_ = 0, stt_ = 0, stn_ = 0, snn_ = 0;
};

class CFarEndClock {
public:
    // The far end and the near end at the engine's rate.
    explicit CFarEndClock(std::uint32_t rateHz);

    // On the capture thread: `samples` more of the microphone, at tick `ms`.
    void Captured(std::uint64_t ms, std::uint32_t samples);
    // Where the devices are at tick `ms`: their frames at their own clocks,
    // and their nominal rates.
    struct TDevicePositions {
        std::uint64_t microphoneFrames = 0, loudspeakerFrames = 0;
        std::uint32_t microphoneHz = 0, loudspeakerHz = 0;
        // Since the start: the microphone's frames it dropped (an overrun),
        // and the loudspeaker's it sounded as silence (a glitch).
        std::uint64_t microphoneLostFrames = 0, loudspeakerGlitchFrames = 0;
    };
    // On the render thread: `block`, just asked at the loudspeaker's pace at
    // tick `ms`, as the canceller is to take it (valid until the next call),
    // with the devices' positions when they tell them.
    std::span<std::int16_t> ForCanceller(std::uint64_t ms, std::span<std::int16_t> block,
                                         const std::optional<TDevicePositions>& positions);

    // The ratio in use, the microphone's pace over the loudspeaker's, in
    // ppm off 1; none while the far end passes as it is.
    std::optional<double> RatioPpm() const;

private:
    // With mutex_ held: the estimate, when told apart from 1.
    std::optional<double> TellRatio() const;
    // With mutex_ held: `far` with what the stalls owe it settled.
    std::span<std::int16_t> Settled(std::span<std::int16_t> far);

    const std::uint32_t rateHz_;
    mutable std::mutex mutex_;            // the capture's line against the render's
    CPaceLine captured_, requested_;      // the engine's samples
    CPaceLine microphone_, loudspeaker_;  // the devices' positions
    std::uint32_t microphoneHz_ = 0, loudspeakerHz_ = 0;
    std::uint64_t capturedCount_ = 0, requestedCount_ = 0;
    bool started_ = false;
    std::uint64_t firstMs_ = 0, nextEstimateMs_ = 0;
    // The converter once the ratio is told, and its ratio; the far end's
    // last samples, to prime a new one.
    std::optional<CResampler> converter_;
    double ratio_ = 1;
    std::size_t toDrop_ = 0;
    std::vector<std::int16_t> history_, out_;
    // What the devices' stalls owe the far end, in its samples: silence to
    // add, samples to drop (with their fractions); the counts seen so far.
    std::uint64_t lostSeen_ = 0, glitchSeen_ = 0;
    double silenceOwed_ = 0, dropOwed_ = 0;
    std::vector<std::int16_t> adjusted_;
};

}  // namespace tonvel::tool
