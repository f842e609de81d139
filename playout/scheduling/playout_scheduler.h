// Turns the frames of a stream's frame buffer into a continuous sample stream
// for requests of any size.
//
// Why this design: requests are served by copying from the current chunk, and
// a new chunk (one decoded frame, played unchanged or time-scaled toward its
// scheduled time, or a concealment stretched from the last good frame) is
// made only when the current one runs out, so the cost per request is at
// most a frame or two of work. Three states decide what a chunk is: normal;
// bridged, where the previous frame was stretched over its missing
// successor; and concealing. Whenever a chunk borders concealed audio, half
// a frame is held back and cross-faded into the next chunk by the scaler's
// join, so no seam is heard. Three concealments in a row mean the stream has
// stopped: the buffer is reset and playback waits for two frames again.
//
// The scheduler keeps the deadline by which the audio produced so far will
// have played; while the caller asks early, the next chunk is placed at that
// deadline rather than at the clock, so the policy compares each frame's
// scheduled time with the moment it will really be heard.
#pragma once

#include <cstdint>
#include <memory>

#include "playout/scheduling/circular_frame_buffer.h"
#include "playout/scheduling/time_scale_policy.h"
#include "playout/scheduling/time_scaler.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

struct TPlayoutCounters {
    std::uint32_t underruns = 0;
    std::uint32_t scaledFrames = 0;
    std::uint32_t gaps = 0;
};

// Cumulative counts for diagnostics, never reset and not gated by warm-up:
// what the stream's statistics report.
struct TPlayoutTotals {
    std::uint64_t framesPlayed = 0;
    std::uint64_t concealedChunks = 0;  // bridges included
    std::uint64_t bridgedChunks = 0;
    std::uint64_t scaledFrames = 0;
    std::uint64_t underruns = 0;  // runs of silence after playback began, and restarts
    std::uint64_t silentSamples = 0;
    // Each played frame's time in the stream: from its arrival to the moment
    // its chunk's first sample left a request (the request's time plus the
    // samples before it in that request), in microseconds.
    std::uint64_t framesHeld = 0;
    std::int64_t heldSumUs = 0;
};

enum class TScheduleState : std::uint8_t { Normal = 0, Bridged = 1, Concealing = 2 };

class CPlayoutScheduler {
public:
    static constexpr std::uint64_t kWarmUpMs = 5000;
    static constexpr std::uint32_t kConcealmentsBeforeReset = 3;

    // `frameSamples` and `sampleRateHz` must not be 0; the instance never
    // builds a scheduler for such a stream.
    CPlayoutScheduler(CCircularFrameBuffer* buffer, std::uint32_t frameSamples,
                      std::uint32_t sampleRateHz, std::uint32_t frameDurationMs);
    CPlayoutScheduler(const CPlayoutScheduler&) = delete;
    CPlayoutScheduler& operator=(const CPlayoutScheduler&) = delete;

    // Writes exactly `count` samples to `out` for the request made at
    // `nowMs`, the request's one reading of the playout clock.
    void FillOutput(std::uint64_t nowMs, std::uint32_t count, std::int16_t* out);

    // The three counters since the last call; clears them.
    TPlayoutCounters TakeCounters() noexcept;

    // For tests: the state the edge cases are about.
    TScheduleState State() const noexcept { return state_; }
    bool Warm() const noexcept { return warm_; }
    bool HaveDeadline() const noexcept { return haveDeadline_; }
    std::uint64_t DeadlineMs() const noexcept { return deadlineMs_; }
    std::uint32_t ChunkLength() const noexcept { return chunkLength_; }
    std::uint32_t Consumed() const noexcept { return consumed_; }
    std::uint32_t MinimumFrames() const noexcept { return minimumFrames_; }
    const TPlayoutCounters& Counters() const noexcept { return counters_; }
    const TPlayoutTotals& Totals() const noexcept { return totals_; }
    std::uint32_t OutputCapacity() const noexcept { return outputCapacity_; }

private:
    // Produces the next chunk (chunkLength_ 0 for silence) for a chunk start
    // of `chunkStartMs`.
    void ProduceChunk(std::uint64_t chunkStartMs);
    // Takes a decoded frame into frame_, whatever length the decoder gave:
    // a short frame is padded with zeros, a long one cut to frame samples.
    void TakeFrame(const std::int16_t* decoded, std::uint32_t count) noexcept;
    // Counts the frame just taken as having left at `samplesBefore` into the
    // request made at `nowMs`, plus where it begins in its chunk.
    void CountHeld(std::uint64_t nowMs, std::uint32_t samplesBefore) noexcept;
    // After a join: the frame begins behind the tail held back before it.
    void MarkFrameAfterTail() noexcept;
    void KeepTail() noexcept;
    void Merge() noexcept;
    void WithholdHalfFrame() noexcept;
    void PlayFrameAfterLoss(std::uint64_t chunkStartMs, std::uint64_t frameTimeMs);
    void ConcealFromLastFrame() noexcept;
    void BridgeToNextFrame(std::uint64_t chunkStartMs, std::uint64_t frameTimeMs);

    CCircularFrameBuffer* buffer_;
    std::uint32_t frameSamples_;
    std::uint32_t sampleRateHz_;
    std::uint32_t frameDurationMs_;
    bool haveLastRequest_ = false;
    std::uint64_t lastRequestMs_ = 0;
    std::uint32_t expectedIntervalMs_ = 0;
    bool late_ = false;
    bool haveDeadline_ = false;
    std::uint64_t deadlineMs_ = 0;
    CTimeScaler scaler_;
    std::unique_ptr<CTimeScalePolicy> policy_;
    std::uint32_t outputCapacity_;
    TScheduleState state_ = TScheduleState::Normal;
    std::uint32_t concealedCount_ = 0;
    // The last decoded frame, copied out of the decoder: a decode that fails
    // later may write into the decoder's buffer, and concealment must still
    // stretch the frame that played.
    std::unique_ptr<std::int16_t[]> frame_;
    bool chunkInMerge_ = false;
    std::unique_ptr<std::int16_t[]> output_;
    std::uint32_t outputLength_ = 0;
    std::unique_ptr<std::int16_t[]> merge_;
    std::uint32_t mergeLength_ = 0;
    const std::int16_t* chunk_ = nullptr;
    std::uint32_t chunkLength_ = 0;
    std::uint32_t consumed_ = 0;
    std::uint32_t frameAt_ = 0;  // where the frame just taken begins in the chunk
    std::uint32_t minimumFrames_ = 2;
    bool haveStart_ = false;
    std::uint64_t startMs_ = 0;
    bool firstPlayed_ = false;
    bool warm_ = false;
    TPlayoutCounters counters_;
    TPlayoutTotals totals_;
    bool inSilence_ = false;  // the last chunk was silence, or a restart began
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
