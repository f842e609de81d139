#include "playout/playout_instance.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "playout/playout_time.h"
#include "playout/scheduling/playout_journal.h"

namespace NativeAudio {

namespace {

using Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::CPlayoutJournal;

struct TThresholds {
    std::uint32_t high;
    std::uint32_t low;
};
constexpr TThresholds kUnderrunThresholds{96, 6};
constexpr TThresholds kScaledThresholds{38, 3};
constexpr TThresholds kGapThresholds{8, 1};

std::uint32_t Score(std::uint32_t value, TThresholds limits) noexcept {
    if (value <= limits.low) return 10;
    if (value >= limits.high) return 1;
    return 10 - (value - limits.low) * 10 / (limits.high - limits.low);
}

}  // namespace

std::int32_t PlayoutQuality(std::uint32_t underruns, std::uint32_t scaledPerSecond,
                            std::uint32_t gapsPerSecond) noexcept {
    return static_cast<std::int32_t>(Score(underruns, kUnderrunThresholds) *
                                     Score(scaledPerSecond, kScaledThresholds) *
                                     Score(gapsPerSecond, kGapThresholds) / 100);
}

PlayoutInstance::PlayoutInstance(std::int32_t sampleRateHz, std::int32_t codecId, bool flag,
                                 std::int32_t frameMs)
    : sampleRateHz_(sampleRateHz), codecId_(codecId), flag_(flag), frameMs_(frameMs) {
    Diag::CTraceScope scope(u"NativeAudio::PlayoutInstance::PlayoutInstance");
    PlayoutClockSources::Register(&time_);
    // Report pacing reads this instance's own uptime: the clock's source may
    // be another instance created later.
    lastReportMs_ = time_.ElapsedSinceStart();
    codec_.Start(codecId, frameMs, 0);  // an unsupported codec simply never decodes
    CPlayoutJournal::Restart();
}

PlayoutInstance::~PlayoutInstance() {
    // Cancel destroys an instance inside the application's call; a playout
    // released without Cancel destroys it where no call is in progress, and
    // there the block is bracketed. A failing sink must not leave a
    // destructor.
    tonvel::rt::AbiCall([&] {
        Diag::CTraceThreadScope thread;
        Diag::CTraceScope scope(u"NativeAudio::PlayoutInstance::~PlayoutInstance");
        codec_.Stop();
    });
    scheduler_.reset();
    buffer_.reset();
    estimator_.reset();
    PlayoutClockSources::Unregister(&time_);
}

bool PlayoutInstance::Initialise(const std::uint8_t* data, std::uint32_t length) {
    // A rate of 0 or a frame shorter than a millisecond would divide by zero
    // in the buffer, estimator and scheduler: such a stream never starts.
    if (sampleRateHz_ <= 0) return false;
    std::int16_t* samples = nullptr;
    std::uint32_t count = 0;
    if (!codec_.DecodeFrame(data, length, &samples, &count)) return false;
    const auto rate = static_cast<std::uint32_t>(sampleRateHz_);
    const auto durationMs = static_cast<std::uint32_t>(std::uint64_t{count} * 1000 / rate);
    if (count == 0 || durationMs == 0) return false;
    estimator_ = std::make_unique<Estimator>(durationMs);
    buffer_ = std::make_unique<Buffer>(&codec_, durationMs);
    scheduler_ = std::make_unique<Scheduler>(buffer_.get(), count, rate, durationMs);
    frameSamples_ = count;
    initialised_ = true;
    return true;
}

void PlayoutInstance::HandleStreamData(const std::uint8_t* data, std::uint32_t length,
                                       std::uint16_t sequence) {
    Diag::CTraceScope scope(u"NativeAudio::PlayoutInstance::HandleStreamData");
    ++statistics_.framesPut;
    if (!initialised_ && !Initialise(data, length)) {
        ++statistics_.framesDropped;
        return;
    }
    std::uint32_t extended = 0;
    if (!sequences_.Extend(sequence, &extended)) {
        ++statistics_.framesLate;  // sent before a wrap the stream never saw
        return;
    }
    std::uint64_t playoutTimeMs = 0;
    // Until the first request after initialisation the estimator refuses
    // frames, and they are dropped, the initialising one included.
    if (!estimator_->ScheduleFrame(extended, &playoutTimeMs)) {
        ++statistics_.framesDropped;
        return;
    }
    if (!buffer_->NewData(data, length, extended, playoutTimeMs, estimator_->LastArrivalMs())) {
        ++statistics_.framesLate;
        return;
    }
    ++statistics_.framesBuffered;
    CountDelay(playoutTimeMs);
}

void PlayoutInstance::CountDelay(std::uint64_t playoutTimeMs) noexcept {
    const auto delay = static_cast<std::int64_t>(playoutTimeMs - estimator_->LastArrivalMs());
    const auto ms = static_cast<std::uint64_t>(delay < 0 ? 0 : delay);
    statistics_.delaySumMs += static_cast<std::int64_t>(ms);
    const auto clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
    statistics_.delayMaxMs = std::max(statistics_.delayMaxMs, clamped);
    constexpr std::uint32_t kBins = std::size(TPlayoutStatistics{}.delayHistogram10Ms);
    ++statistics_.delayHistogram10Ms[std::min(clamped / 10, kBins - 1)];
}

void PlayoutInstance::Statistics(TPlayoutStatistics* statistics) const noexcept {
    *statistics = statistics_;
    if (!scheduler_) return;
    const auto& totals = scheduler_->Totals();
    statistics->framesPlayed = totals.framesPlayed;
    statistics->concealedChunks = totals.concealedChunks;
    statistics->bridgedChunks = totals.bridgedChunks;
    statistics->scaledFrames = totals.scaledFrames;
    statistics->underruns = totals.underruns;
    statistics->silentSamples = totals.silentSamples;
    statistics->framesHeld = totals.framesHeld;
    statistics->heldSumUs = totals.heldSumUs;
    const auto& buffer = buffer_->Totals();
    statistics->framesReplaced = buffer.replaced;
    statistics->framesFlushed = buffer.flushed;
    statistics->framesUndecodable = buffer.undecodable;
    statistics->framesWaiting = buffer_->FrameCount();
}

bool PlayoutInstance::GetAudio(std::uint32_t count, std::int16_t* out, std::int32_t* quality) {
    ++statistics_.requests;
    statistics_.samplesServed += count;
    if (!initialised_) {
        std::fill_n(out, count, std::int16_t{0});
        return false;
    }
    samplesRequested_ += count;
    // This request's one reading: the journal, the estimator and the
    // scheduler see the same instant.
    const std::uint64_t nowMs = PlayoutClock::Now();
    if (lastRequestMs_ != 0)
        requestIntervalMs_ = static_cast<std::uint32_t>(nowMs - lastRequestMs_);
    lastRequestMs_ = nowMs;
    CPlayoutJournal::AudioRequest(nowMs, count, static_cast<std::uint32_t>(samplesRequested_),
                                  requestIntervalMs_);
    const std::uint64_t frames = (samplesRequested_ + frameSamples_ - 1) / frameSamples_;
    if (frames > framesRequested_) {
        estimator_->AdvancePlayout(nowMs, static_cast<std::uint32_t>(frames - framesRequested_));
        framesRequested_ = frames;
    }
    scheduler_->FillOutput(nowMs, count, out);
    return QualityDue(quality);
}

bool PlayoutInstance::QualityDue(std::int32_t* quality) {
    const std::uint64_t uptimeMs = time_.ElapsedSinceStart();
    if (uptimeMs - lastReportMs_ < kReportIntervalMs) return false;
    lastReportMs_ = uptimeMs;
    const auto counters = scheduler_->TakeCounters();
    std::uint32_t underruns = counters.underruns;
    for (const std::uint32_t window : underrunHistory_) underruns += window;
    std::rotate(underrunHistory_.begin(), underrunHistory_.begin() + 1, underrunHistory_.end());
    underrunHistory_.back() = counters.underruns;
    *quality = PlayoutQuality(underruns, counters.scaledFrames / 10, counters.gaps / 10);
    return true;
}

}  // namespace NativeAudio
