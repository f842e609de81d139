#include "tools/tonvel/call_far_end_clock.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tonvel::tool {

namespace {

// The far end's last samples kept to prime the converter: more than its
// filter reaches back.
constexpr std::size_t kHistorySamples = 256;
// The ratio is told from this much of both paces on, tried this often until
// it is.
constexpr double kFirstEstimateMs = 10000;
constexpr std::uint64_t kEstimateEveryMs = 1000;
// The converter's ratio in steps of a tenth of a ppm.
constexpr double kRatioScale = 1e7;
// Told apart from 1: beyond this many standard errors, and this many ppm.
constexpr double kToldErrors = 4;
constexpr double kToldPpm = 0.5;

}  // namespace

void CPaceLine::Add(std::uint64_t ms, std::uint64_t count) {
    if (!started_) {
        started_ = true;
        firstMs_ = ms;
        firstCount_ = count;
    }
    const double t = static_cast<double>(ms - firstMs_);
    const double n = static_cast<double>(count - firstCount_);
    ++points_;
    lastMs_ = t;
    st_ += t;
    sn_ += n;
    stt_ += t * t;
    stn_ += t * n;
    snn_ += n * n;
}

std::optional<double> CPaceLine::Slope() const {
    if (points_ < 3) return std::nullopt;
    const double n = static_cast<double>(points_);
    const double tt = stt_ - st_ * st_ / n;
    if (!(tt > 0)) return std::nullopt;
    return (stn_ - st_ * sn_ / n) / tt;
}

double CPaceLine::SlopeError() const {
    const auto slope = Slope();
    if (!slope) return 0;
    const double n = static_cast<double>(points_);
    const double tt = stt_ - st_ * st_ / n;
    const double tn = stn_ - st_ * sn_ / n;
    const double residual = std::max(0.0, snn_ - sn_ * sn_ / n - *slope * tn);
    return std::sqrt(residual / (n - 2) / tt);
}

CFarEndClock::CFarEndClock(std::uint32_t rateHz) : rateHz_(rateHz) {
    history_.reserve(kHistorySamples);
}

void CFarEndClock::Captured(std::uint64_t ms, std::uint32_t samples) {
    std::lock_guard lock(mutex_);
    capturedCount_ += samples;
    captured_.Add(ms, capturedCount_);
}

std::optional<double> CFarEndClock::TellRatio() const {
    // The devices' positions where they tell them, else the engine's counts.
    const bool positions = microphone_.Points() > 0;
    const CPaceLine& near = positions ? microphone_ : captured_;
    const CPaceLine& far = positions ? loudspeaker_ : requested_;
    if (near.SpanMs() < kFirstEstimateMs || far.SpanMs() < kFirstEstimateMs) return std::nullopt;
    const auto nearSlope = near.Slope(), farSlope = far.Slope();
    if (!nearSlope || !farSlope || !(*nearSlope > 0) || !(*farSlope > 0)) return std::nullopt;
    const double nearHz = positions ? microphoneHz_ : rateHz_;
    const double farHz = positions ? loudspeakerHz_ : rateHz_;
    const double ratio = (*nearSlope / nearHz) / (*farSlope / farHz);
    if (converter_) return ratio;  // once told, it follows the estimate
    const double uncertainty = near.SlopeError() / *nearSlope + far.SlopeError() / *farSlope;
    const double off = std::abs(ratio - 1);
    if (off * 1e6 < kToldPpm || off <= kToldErrors * uncertainty) return std::nullopt;
    return ratio;
}

std::span<std::int16_t> CFarEndClock::ForCanceller(
    std::uint64_t ms, std::span<std::int16_t> block,
    const std::optional<TDevicePositions>& positions) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        started_ = true;
        firstMs_ = ms;
        nextEstimateMs_ = ms + kEstimateEveryMs;
    }
    if (positions && positions->microphoneHz != 0 && positions->loudspeakerHz != 0) {
        microphone_.Add(ms, positions->microphoneFrames);
        loudspeaker_.Add(ms, positions->loudspeakerFrames);
        microphoneHz_ = positions->microphoneHz;
        loudspeakerHz_ = positions->loudspeakerHz;
        if (positions->microphoneLostFrames > lostSeen_) {
            dropOwed_ += static_cast<double>(positions->microphoneLostFrames - lostSeen_) *
                         rateHz_ / positions->microphoneHz;
            lostSeen_ = positions->microphoneLostFrames;
        }
        if (positions->loudspeakerGlitchFrames > glitchSeen_) {
            silenceOwed_ += static_cast<double>(positions->loudspeakerGlitchFrames - glitchSeen_) *
                            rateHz_ / positions->loudspeakerHz;
            glitchSeen_ = positions->loudspeakerGlitchFrames;
        }
    }
    // The loudspeaker's pace from the capture's first frame on: before it,
    // the render fills its device at twice its pace.
    if (capturedCount_ > 0) {
        requestedCount_ += block.size();
        requested_.Add(ms, requestedCount_);
    }
    if (ms >= nextEstimateMs_) {
        if (const auto ratio = TellRatio()) {
            // The converter's in : out is the loudspeaker's pace to the
            // microphone's, in steps of a tenth of a ppm.
            const auto den = static_cast<std::uint64_t>(std::llround(*ratio * kRatioScale));
            const auto num = static_cast<std::uint64_t>(kRatioScale);
            const std::uint64_t common = std::gcd(num, den);
            const CResampler::TRatio next{static_cast<std::uint32_t>(num / common),
                                          static_cast<std::uint32_t>(den / common)};
            // A new filter only for a ratio moved by more than it is told to:
            // each one starts at a whole sample of the history.
            if (!converter_ || std::abs(*ratio - ratio_) * 1e6 >= kToldPpm) {
                converter_.emplace(rateHz_, rateHz_, next);
                ratio_ = *ratio;
                // Primed with the last samples passed; those and the filter's
                // delay come off its output, so that the next sample out is
                // the one after the last passed.
                std::vector<std::int16_t> primed;
                converter_->Process(history_.data(), history_.size(), primed);
                toDrop_ = history_.size() + converter_->OutputLatency();
                toDrop_ -= std::min(toDrop_, primed.size());
            }
            // Then again once the estimate has had ten times as long.
            nextEstimateMs_ = ms + std::max<std::uint64_t>(kEstimateEveryMs, 9 * (ms - firstMs_));
        } else {
            nextEstimateMs_ = ms + kEstimateEveryMs;
        }
    }
    // The newest kHistorySamples of the far end, to prime a new filter.
    const std::size_t take = std::min(block.size(), kHistorySamples);
    const std::size_t keep = std::min(history_.size(), kHistorySamples - take);
    history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(keep));
    history_.insert(history_.end(), block.end() - static_cast<std::ptrdiff_t>(take), block.end());
    if (!converter_) return Settled(block);
    out_.clear();
    converter_->Process(block.data(), block.size(), out_);
    const std::size_t dropped = std::min(toDrop_, out_.size());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(dropped));
    toDrop_ -= dropped;
    return Settled(out_);
}

std::span<std::int16_t> CFarEndClock::Settled(std::span<std::int16_t> far) {
    if (silenceOwed_ < 1 && dropOwed_ < 1) return far;
    // The silence the loudspeaker sounded comes before what it plays next;
    // what the microphone lost leaves from the front.
    const auto silence = static_cast<std::size_t>(silenceOwed_);
    silenceOwed_ -= static_cast<double>(silence);
    adjusted_.assign(silence, 0);
    adjusted_.insert(adjusted_.end(), far.begin(), far.end());
    const auto drop = std::min(static_cast<std::size_t>(dropOwed_), adjusted_.size());
    dropOwed_ -= static_cast<double>(drop);
    adjusted_.erase(adjusted_.begin(), adjusted_.begin() + static_cast<std::ptrdiff_t>(drop));
    return adjusted_;
}

std::optional<double> CFarEndClock::RatioPpm() const {
    std::lock_guard lock(mutex_);
    if (!converter_) return std::nullopt;
    return (ratio_ - 1) * 1e6;
}

}  // namespace tonvel::tool
