// The stream object behind a NativeAudio.Playout: codec handling, delay
// estimator, frame buffer and scheduler of one received stream, and a source
// of the playout clock.
//
// Every call on an instance holds its playout's lock (playout/playout.h);
// the clock it shares with other instances takes its own lock for each
// reading (playout/playout_time.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <tonvel/native_audio.h>

#include "codecs/codec_handling.h"
#include "playout/playout_time.h"
#include "playout/scheduling/circular_frame_buffer.h"
#include "playout/scheduling/delay_estimator.h"
#include "playout/scheduling/playout_scheduler.h"
#include "playout/sequence_extender.h"
#include "playout/tick_time.h"

namespace NativeAudio {

// The quality score 0 to 10 from underruns over the last six 10-second
// windows and the scaled frames and gaps per second of the last window.
std::int32_t PlayoutQuality(std::uint32_t underruns, std::uint32_t scaledPerSecond,
                            std::uint32_t gapsPerSecond) noexcept;

class PlayoutInstance {
public:
    static constexpr std::uint64_t kReportIntervalMs = 10000;
    static constexpr std::size_t kUnderrunWindows = 5;  // besides the current one

    // Registers itself as the playout clock's source.
    PlayoutInstance(std::int32_t sampleRateHz, std::int32_t codecId, bool flag,
                    std::int32_t frameMs);
    ~PlayoutInstance();
    PlayoutInstance(const PlayoutInstance&) = delete;
    PlayoutInstance& operator=(const PlayoutInstance&) = delete;

    void HandleStreamData(const std::uint8_t* data, std::uint32_t length, std::uint16_t sequence);

    // Writes exactly `count` samples. True when a quality report is due, with
    // the score in `quality`.
    bool GetAudio(std::uint32_t count, std::int16_t* out, std::int32_t* quality);

    bool Initialised() const noexcept { return initialised_; }
    std::uint32_t FrameSamples() const noexcept { return frameSamples_; }
    const CSequenceExtender& Sequences() const noexcept { return sequences_; }
    // What the stream has done since the instance was made.
    void Statistics(TPlayoutStatistics* statistics) const noexcept;

private:
    using Buffer =
        Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::CCircularFrameBuffer;
    using Estimator =
        Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::CDelayEstimator;
    using Scheduler =
        Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::CPlayoutScheduler;

    bool Initialise(const std::uint8_t* data, std::uint32_t length);
    bool QualityDue(std::int32_t* quality);
    void CountDelay(std::uint64_t playoutTimeMs) noexcept;

    CTickTime time_;
    CCodecHandling codec_;
    std::uint64_t lastReportMs_ = 0;
    std::array<std::uint32_t, kUnderrunWindows> underrunHistory_{};
    std::int32_t sampleRateHz_;
    bool initialised_ = false;
    std::uint32_t frameSamples_ = 0;
    CSequenceExtender sequences_;
    std::unique_ptr<Estimator> estimator_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<Scheduler> scheduler_;
    // 64-bit so that a call of days does not wrap the frame arithmetic.
    std::uint64_t samplesRequested_ = 0;
    std::uint64_t framesRequested_ = 0;
    std::uint64_t lastRequestMs_ = 0;
    std::uint32_t requestIntervalMs_ = 0;
    // Start's arguments as given; nothing reads them back yet.
    [[maybe_unused]] std::int32_t codecId_;
    [[maybe_unused]] bool flag_;
    [[maybe_unused]] std::int32_t frameMs_;
    // The counts the instance keeps itself; the scheduler keeps the rest.
    TPlayoutStatistics statistics_{};
};

}  // namespace NativeAudio
