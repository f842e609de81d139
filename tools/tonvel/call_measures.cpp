#include "tools/tonvel/call_measures.h"
#include "tools/tonvel/call_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tonvel::tool {

double Energy(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count ? sum / static_cast<double>(count) : 0.0;
}

namespace {

constexpr std::size_t kWindowMs = 1000;
constexpr std::size_t kCoarseMs = 10;  // the first search's step
constexpr std::size_t kFrameMs = 20;
constexpr double kSilentLoudspeaker = 1e-6;  // -60 dBFS: plays nothing
constexpr int kDistinctApartMs = 50;

struct TMatch {
    int lag = 0;
    double correlation = 0;
    // The best at a lag more than `apart` from `lag`; -1 where none fits.
    double elsewhere = -1;
};

// The normalised (mean-removed) correlation of `said` from `from` over `n`
// with `heard` from `from` + lag, at each lag in [first, last] that fits
// in `heard`; the best, none when no lag fits or `said` is flat there.
template <class Said, class Heard, class Sums>
std::optional<TMatch> BestMatch(const Said& said, const Heard& heard, const Sums& heardSums,
                                std::size_t from, std::size_t n, int first, int last,
                                int apart = 0) {
    if (from + n > said.size()) return std::nullopt;
    std::vector<double> centred(n);
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) mean += said[from + i];
    mean /= static_cast<double>(n);
    double saidVariance = 0;
    for (std::size_t i = 0; i < n; ++i) {
        centred[i] = said[from + i] - mean;
        saidVariance += centred[i] * centred[i];
    }
    if (saidVariance <= 0) return std::nullopt;
    std::optional<TMatch> best;
    std::vector<double> correlations;
    first = std::max(0, first);
    for (int lag = first; lag <= last; ++lag) {
        const std::size_t at = from + static_cast<std::size_t>(lag);
        if (at + n > heard.size()) break;
        double dot = 0;
        for (std::size_t i = 0; i < n; ++i) dot += centred[i] * heard[at + i];
        const double heardVariance = heardSums.Variance(at, n);
        const double correlation =
            heardVariance > 0 ? dot / std::sqrt(saidVariance * heardVariance) : 0.0;
        correlations.push_back(correlation);
        if (!best || correlation > best->correlation) best = TMatch{lag, correlation};
    }
    if (best)
        for (std::size_t k = 0; k < correlations.size(); ++k)
            if (std::abs(first + static_cast<int>(k) - best->lag) > apart)
                best->elsewhere = std::max(best->elsewhere, correlations[k]);
    return best;
}

std::string Format(const char* format, double value) {
    char text[200];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void CEnvelopeSums::Push(float value) {
    values.Push(value);
    sum.Push(sum[sum.size() - 1] + value);
    square.Push(square[square.size() - 1] + static_cast<double>(value) * value);
    blockSum_ += value;
    if (++inBlock_ < kCoarseMs) return;
    const auto block = static_cast<float>(blockSum_ / static_cast<double>(kCoarseMs));
    coarse.Push(block);
    coarseSum.Push(coarseSum[coarseSum.size() - 1] + block);
    coarseSquare.Push(coarseSquare[coarseSquare.size() - 1] + static_cast<double>(block) * block);
    blockSum_ = 0;
    inBlock_ = 0;
}

CEnvelopeSums::CEnvelopeSums() {
    sum.Push(0.0);
    square.Push(0.0);
    coarseSum.Push(0.0);
    coarseSquare.Push(0.0);
}

void CEnvelopeSums::Forget(std::size_t ms) {
    values.Forget(ms);
    sum.Forget(ms);
    square.Forget(ms);
    coarse.Forget(ms / kCoarseMs);
    coarseSum.Forget(ms / kCoarseMs);
    coarseSquare.Forget(ms / kCoarseMs);
}

std::size_t CEnvelopeSums::KeptBytes() const {
    return values.KeptBytes() + sum.KeptBytes() + square.KeptBytes() + coarse.KeptBytes() +
           coarseSum.KeptBytes() + coarseSquare.KeptBytes();
}

namespace {

// The variance of any stretch of an envelope (or its coarse blocks) from
// its running sums, in constant time.
struct TVariance {
    const CSliding<double>& sum;
    const CSliding<double>& square;
    // Of `n` from `at`, times n.
    double Variance(std::size_t at, std::size_t n) const {
        const double s = sum[at + n] - sum[at];
        return std::max(0.0, square[at + n] - square[at] - s * s / static_cast<double>(n));
    }
};

}  // namespace

CMouthToEarMeter::CMouthToEarMeter(std::uint32_t longestLagMs) : longestLagMs_(longestLagMs) {
    figures_.minCorrelation = kMinMouthToEarCorrelation;
}

void CMouthToEarMeter::Talker(const float* samples, std::size_t count) {
    constexpr std::size_t perMs = kEngineRateHz / 1000;
    talker_.Append(samples, count);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = samples[i];
        saidSquares_ += v * v;
        if (++saidInMs_ < perMs) continue;
        saidRunning_.Push(std::sqrt(saidSquares_ / perMs));
        saidSquares_ = 0;
        saidInMs_ = 0;
        Smooth(saidRunning_, saidSmoothing_, said_);
    }
    Advance(false);
}

void CMouthToEarMeter::FarLoudspeaker(const float* interleaved, std::size_t frames) {
    constexpr std::uint32_t perMs = kSpeakerRateHz / 1000;
    const std::size_t before = levels_.Ms();
    levels_.Add(interleaved, frames);
    for (std::size_t m = before; m < levels_.Ms(); ++m) {
        heardRms_.Push(std::sqrt(levels_.MsSquares(m) / perMs));
        Smooth(heardRms_, heardSmoothing_, heard_);
    }
    Advance(false);
}

// The next value of an envelope: the mean of the last 10 milliseconds' RMS,
// summed oldest first.
void CMouthToEarMeter::Smooth(const CSliding<double>& rms, double& running, CEnvelopeSums& out) {
    constexpr std::size_t kSmoothMs = 10;
    const std::size_t m = rms.size() - 1;
    running += rms[m];
    if (m >= kSmoothMs) running -= rms[m - kSmoothMs];
    out.Push(static_cast<float>(running / kSmoothMs));
}

void CMouthToEarMeter::Advance(bool final) {
    for (;; nextMs_ += kWindowMs) {
        if (nextMs_ + kWindowMs > said_.values.size()) break;
        // A second is judged once all its lags are heard, or at the end.
        if (!final && nextMs_ + kWindowMs + longestLagMs_ > heard_.values.size()) break;
        Window(nextMs_);
    }
    const std::size_t keep = nextMs_;
    talker_.Forget(keep * (kEngineRateHz / 1000));
    said_.Forget(keep);
    heard_.Forget(keep);
    levels_.Forget(keep);
    saidRunning_.Forget(saidRunning_.size() >= 10 ? saidRunning_.size() - 10 : 0);
    heardRms_.Forget(heardRms_.size() >= 10 ? heardRms_.size() - 10 : 0);
}

void CMouthToEarMeter::Window(std::size_t from) {
    const std::size_t perMs8k = kEngineRateHz / 1000, perMsSpeaker = kSpeakerRateHz / 1000;
    std::size_t speaking = 0;
    for (std::size_t f = from * perMs8k; f < (from + kWindowMs) * perMs8k; f += kFrameSamples)
        speaking += Energy(talker_.At(f), kFrameSamples) >= kSpeakingFrameEnergy;
    if (speaking < kSpeakingFramesPerSecond) return;
    ++figures_.secondsWithSpeech;
    const CSliding<float>& heard = heard_.values;
    if (from + kWindowMs + std::uint64_t{longestLagMs_} <= heard.size()) ++figures_.secondsCovered;
    TMouthToEarWindow window;
    window.ms = from;
    // What the far loudspeaker played from this second on, over the lags.
    const std::size_t playedFrom = from * perMsSpeaker,
                      playedTo = std::min(levels_.Frames(),
                                          (from + kWindowMs + longestLagMs_) * perMsSpeaker);
    const double played = levels_.SquareSum(playedFrom, playedTo);
    if (playedTo > playedFrom &&
        played / static_cast<double>(playedTo - playedFrom) >= kSilentLoudspeaker)
        anyPlayed_ = true;
    // A first search over 10 ms steps finds the region, a second over each
    // millisecond around it the lag: a hundredth of the work of the second
    // alone over the whole range, which an hour's call would feel.
    const int lastCoarse = static_cast<int>(longestLagMs_ / kCoarseMs);
    const auto coarse = BestMatch(
        said_.coarse, heard_.coarse, TVariance{heard_.coarseSum, heard_.coarseSquare},
        from / kCoarseMs, kWindowMs / kCoarseMs, 0, lastCoarse, kDistinctApartMs / kCoarseMs);
    if (coarse) {
        const int centre = coarse->lag * static_cast<int>(kCoarseMs);
        const auto fine = BestMatch(
            said_.values, heard, TVariance{heard_.sum, heard_.square}, from, kWindowMs,
            centre - static_cast<int>(kCoarseMs),
            std::min<int>(static_cast<int>(longestLagMs_), centre + static_cast<int>(kCoarseMs)));
        if (fine) {
            window.correlation = fine->correlation;
            bestSeen_ = std::max(bestSeen_, fine->correlation);
            if (fine->correlation >= kMinMouthToEarCorrelation &&
                fine->correlation >= coarse->elsewhere + kMinMouthToEarMargin) {
                window.delayMs = fine->lag;
                delays_.push_back(fine->lag);
            }
        }
    }
    figures_.overTime.push_back(window);
}

TMouthToEar CMouthToEarMeter::Finish() {
    Advance(true);
    TMouthToEar figures = std::move(figures_);
    std::vector<int> delays = std::move(delays_);
    figures.secondsMeasured = delays.size();
    figures.farSilent = figures.secondsWithSpeech > 0 && !anyPlayed_;
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        figures.medianMs = delays[(delays.size() - 1) / 2];
        figures.minMs = delays.front();
        figures.maxMs = delays.back();
    } else if (figures.secondsWithSpeech == 0) {
        figures.reason = "no second of the call had 400 ms of the talker's speech";
    } else if (figures.farSilent) {
        figures.reason = "the far loudspeaker was silent while the talker spoke";
    } else if (bestSeen_ < 0) {
        figures.reason = "the call ended before any second of speech could reach the far end";
    } else {
        figures.reason =
            Format("no second of speech was found at the far loudspeaker (best correlation %.2f, ",
                   bestSeen_);
        figures.reason += Format("at least %.2f needed)", kMinMouthToEarCorrelation);
    }
    return figures;
}

std::size_t CMouthToEarMeter::KeptBytes() const {
    return talker_.KeptBytes() + said_.KeptBytes() + heard_.KeptBytes() + levels_.KeptBytes() +
           saidRunning_.KeptBytes() + heardRms_.KeptBytes() +
           figures_.overTime.size() * sizeof(TMouthToEarWindow) + delays_.size() * sizeof(int);
}

void CMouthToEarMeter::Reserve(std::size_t seconds) {
    figures_.overTime.reserve(seconds);
    delays_.reserve(seconds);
}

TMouthToEar MeasureMouthToEar(const std::vector<float>& talker,
                              const std::vector<float>& farLoudspeaker,
                              std::uint32_t longestLagMs) {
    CMouthToEarMeter meter(longestLagMs);
    meter.Talker(talker.data(), talker.size());
    meter.FarLoudspeaker(farLoudspeaker.data(), farLoudspeaker.size() / kSpeakerChannels);
    return meter.Finish();
}

namespace {

constexpr std::size_t kSettleFrames = 25;  // 500 ms of near silence before a frame
constexpr std::size_t kPlayedFrames = 5;   // 100 ms of loudspeaker before it
constexpr std::size_t kFramesPerSecond = 1000 / kFrameMs;
constexpr std::size_t kLeastFramesInWindow = 5;  // 100 ms of far-end single talk
constexpr std::size_t kLeastTalkFrames = 10;     // 200 ms
constexpr double kNearSilent = 1e-7;             // -70 dBFS
constexpr double kPlaying = 1e-5;                // -50 dBFS
constexpr double kMicHears = 1e-8;
constexpr std::size_t kSpeakerFramesPer8k = kSpeakerRateHz / kEngineRateHz;
// The lag searches take the first so many of their frames: a minute's.
constexpr std::size_t kMostLagFrames = 3000;
constexpr std::size_t kCleanLagLongest = 2 * kFrameSamples;
constexpr std::size_t kTalkerLagLongest = 3 * kFrameSamples;
// How far past a frame its searches read the cleaned microphone.
constexpr std::size_t kLookAheadFrames = kTalkerLagLongest / kFrameSamples + 1;

}  // namespace

CEchoMeter::CEchoMeter(std::uint32_t farSingleTalkNeededMs)
    : neededFrames_((farSingleTalkNeededMs + kFrameMs - 1) / kFrameMs),
      cleanLag_(kCleanLagLongest + 1),
      talkerLag_(kTalkerLagLongest + 1),
      gains_{TLagSums(kTalkerLagLongest + 1), TLagSums(kTalkerLagLongest + 1)} {
    echo_.farSingleTalkNeededMs = farSingleTalkNeededMs;
}

void CEchoMeter::Talker(const float* samples, std::size_t count) {
    talker_.Append(samples, count);
    Advance(false);
}

void CEchoMeter::Microphone(const float* raw, const float* clean, std::size_t count) {
    raw_.Append(raw, count);
    clean_.Append(clean, count);
    Advance(false);
}

void CEchoMeter::Loudspeaker(const float* interleaved, std::size_t frames) {
    levels_.Add(interleaved, frames);
    Advance(false);
}

void CEchoMeter::Loudspeaker(const CSpeakerLevels& played) {
    levels_ = played;
    Advance(false);
}

void CEchoMeter::Advance(bool final) {
    const std::size_t frames =
        std::min({raw_.size(), clean_.size(), talker_.size()}) / kFrameSamples;
    for (; next_ < frames; ++next_) {
        // A frame is judged once all it reads is there (what later frames
        // bring cannot change it), or at the end.
        if (!final && (talker_.size() < (next_ + kLookAheadFrames) * kFrameSamples ||
                       clean_.size() < (next_ + kLookAheadFrames + 1) * kFrameSamples ||
                       levels_.Frames() < next_ * kFrameSamples * kSpeakerFramesPer8k))
            break;
        Frame(next_, frames);
    }
    talker_.Forget(next_ * kFrameSamples);
    raw_.Forget(next_ * kFrameSamples);
    clean_.Forget(next_ * kFrameSamples);
    levels_.Forget((next_ >= kPlayedFrames ? next_ - kPlayedFrames : 0) * kFrameMs);
}

// Over frame `f` of `reference`, its product with `signal` at each lag from
// 0 to `sums.size() - 1` samples later (the power taken of `signal` or of
// `reference`), as far as `signal` goes. Sample by sample, each lag's sums
// take the products in the order AddLag takes them, so the figures are the
// same; the lags of one sample are independent, and run side by side.
template <class Signal, class Reference>
void CEchoMeter::AddLags(const Signal& signal, const Reference& reference, std::size_t f,
                         TLagSums& sums, bool ofSignal) {
    double* const dot = sums.dot.data();
    double* const power = sums.power.data();
    for (std::size_t i = f * kFrameSamples; i < (f + 1) * kFrameSamples; ++i) {
        if (i >= signal.size() || i >= reference.size()) break;
        const std::size_t reach = std::min(sums.size(), signal.size() - i);
        const float* const s = signal.At(i);
        const float r = reference[i];
        if (ofSignal)
            AddProductsAndSquares(dot, power, s, r, reach);
        else
            AddProductsAndConstant(dot, power, s, r, reach);
    }
}

template <class Signal, class Reference>
void CEchoMeter::AddLag(const Signal& signal, const Reference& reference, std::size_t f,
                        std::size_t lag, TLagSums& sums, bool ofSignal) {
    double dot = sums.dot[lag], power = sums.power[lag];
    for (std::size_t i = f * kFrameSamples; i < (f + 1) * kFrameSamples; ++i) {
        if (i + lag >= signal.size() || i >= reference.size()) break;
        if (ofSignal) {
            dot += signal[i + lag] * reference[i];
            power += static_cast<double>(signal[i + lag]) * signal[i + lag];
        } else {
            const double r = reference[i];
            dot += signal[i + lag] * r;
            power += r * r;
        }
    }
    sums.dot[lag] = dot;
    sums.power[lag] = power;
}

// The lag whose product with the signal, against the signal's power, is
// the largest; 0 when none is positive.
std::size_t CEchoMeter::BestLag(const TLagSums& sums) {
    std::size_t best = 0;
    double bestScore = 0;
    for (std::size_t lag = 0; lag < sums.size(); ++lag) {
        const double score = sums.power[lag] > 0 ? sums.dot[lag] / std::sqrt(sums.power[lag]) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

void CEchoMeter::Frame(std::size_t f, std::size_t frames) {
    // The near talker, what the loudspeaker played over the 100 ms before,
    // the microphone; whether the frame is far-end single talk, double
    // talk, the near talker alone.
    const double nearEnergy = Energy(talker_.At(f * kFrameSamples), kFrameSamples);
    settle_ += nearEnergy;
    if (f > kSettleFrames) settle_ -= nearEnergies_[(f - kSettleFrames - 1) % nearEnergies_.size()];
    nearEnergies_[f % nearEnergies_.size()] = nearEnergy;
    const std::size_t from = (f >= kPlayedFrames ? f - kPlayedFrames : 0) * kFrameSamples *
                             kSpeakerFramesPer8k,
                      to = std::min(levels_.Frames(), f * kFrameSamples * kSpeakerFramesPer8k);
    const double played = to > from ? levels_.SquareSum(from, to) : 0.0;
    const bool playing = to > from && played / static_cast<double>(to - from) >= kPlaying;
    const double micEnergy = Energy(raw_.At(f * kFrameSamples), kFrameSamples);
    if (micEnergy >= kMicHears && heardFrames_++ < kMostLagFrames)
        AddLags(clean_, raw_, f, cleanLag_, true);
    if (nearEnergy >= kSpeakingFrameEnergy) {
        if (!playing && nearAloneFrames_ < kMostLagFrames)
            AddLags(clean_, talker_, f, talkerLag_, true);
        const int set = playing ? 1 : 0;
        ++(playing ? doubleTalkFrames_ : nearAloneFrames_);
        // The near talker's gain is read at the lag the search finds: each
        // lag's is kept until that lag is known.
        if (talkerLagFound_)
            AddLag(clean_, talker_, f, *talkerLagFound_, gains_[set], false);
        else
            AddLags(clean_, talker_, f, gains_[set], false);
        if (!talkerLagFound_ && nearAloneFrames_ == kMostLagFrames)
            talkerLagFound_ = BestLag(talkerLag_);
    }
    const std::size_t span = std::min(f, kSettleFrames) + 1;
    const bool farSingle = playing && settle_ / static_cast<double>(span) <= kNearSilent;
    if (!farSingle) return;

    // The canceller hands each frame back a little later than it took it
    // (the engine's 20 ms): its output is compared with the input it came
    // from, whole frames apart, which the search over the first frames
    // heard says at the end. Until then each whole-frame shift is summed.
    const bool adapted = farSingleFrames_ >= neededFrames_;
    if (farSingleFrames_ == neededFrames_) echo_.convergedAtMs = f * kFrameMs;
    ++farSingleFrames_;
    const std::size_t w = f / kFramesPerSecond;
    for (std::size_t shift = 0; shift < kShifts; ++shift) {
        TShiftSums& sums = shifts_[shift];
        if (micEnergy < kMicHears || f + shift >= frames) continue;
        const double cleaned = Energy(clean_.At((f + shift) * kFrameSamples), kFrameSamples);
        (adapted ? sums.raw : sums.rawBefore) += micEnergy;
        (adapted ? sums.clean : sums.cleanBefore) += cleaned;
        ++(adapted ? sums.used : sums.usedBefore);
        if (sums.windows.size() <= w) sums.windows.resize(w + 1);
        sums.windows[w].raw += micEnergy;
        sums.windows[w].clean += cleaned;
        ++sums.windows[w].frames;
    }
}

TEchoFigures CEchoMeter::Finish() {
    Advance(true);
    TEchoFigures echo = std::move(echo_);
    const std::size_t frames =
        std::min({raw_.size(), clean_.size(), talker_.size()}) / kFrameSamples;
    const std::size_t cleanLag = BestLag(cleanLag_);
    const std::size_t shift = (cleanLag + kFrameSamples / 2) / kFrameSamples;
    const TShiftSums& sums = shifts_[std::min(shift, kShifts - 1)];
    echo.farSingleTalkMs = farSingleFrames_ * kFrameMs;

    const auto ratio = [](double r, double c) -> std::optional<double> {
        if (c <= 0) return std::nullopt;
        return 10.0 * std::log10(r / c);
    };
    if (sums.used > 0 && sums.clean > 0) {
        echo.erleDb = ratio(sums.raw, sums.clean);
    } else if (farSingleFrames_ <= neededFrames_) {
        echo.erleReason =
            Format("the canceller had %.1f s of far-end single talk, ",
                   static_cast<double>(echo.farSingleTalkMs) / 1000) +
            Format("not the %.1f s it needs to adapt", echo.farSingleTalkNeededMs / 1000.0);
    } else if (sums.used == 0) {
        echo.erleReason = "the microphone heard nothing in far-end single talk after start-up";
    } else {
        echo.erleReason =
            "the cleaned microphone was all zeros in far-end single talk after start-up: more "
            "than 16-bit samples can show";
    }
    if (sums.usedBefore > 0) echo.firstSecondsErleDb = ratio(sums.rawBefore, sums.cleanBefore);
    for (std::size_t w = 0; w * kFramesPerSecond < frames; ++w) {
        TEchoFigures::TWindow window;
        window.ms = w * 1000;
        const TWindowSums in = w < sums.windows.size() ? sums.windows[w] : TWindowSums{};
        if (in.frames >= kLeastFramesInWindow) window.erleDb = ratio(in.raw, in.clean);
        if (window.erleDb) {
            if (!echo.timeTo10DbMs && *window.erleDb >= 10) echo.timeTo10DbMs = window.ms + 1000;
            if (!echo.timeTo20DbMs && *window.erleDb >= 20) echo.timeTo20DbMs = window.ms + 1000;
        }
        echo.overTime.push_back(window);
    }

    echo.doubleTalkMs = doubleTalkFrames_ * kFrameMs;
    if (doubleTalkFrames_ < kLeastTalkFrames) {
        echo.doubleTalkReason = doubleTalkFrames_ == 0 ? "the two talkers never talked at once"
                                                       : "less than 200 ms of double talk";
        return echo;
    }
    if (nearAloneFrames_ < kLeastTalkFrames) {
        echo.doubleTalkReason = "less than 200 ms of the near talker alone to compare with";
        return echo;
    }
    // The near talker reaches the cleaned microphone through the device's
    // converter and the canceller, some samples late.
    const std::size_t lag = talkerLagFound_ ? *talkerLagFound_ : BestLag(talkerLag_);
    const double aloneDot = gains_[0].dot[lag], alonePower = gains_[0].power[lag];
    const double bothDot = gains_[1].dot[lag], bothPower = gains_[1].power[lag];
    if (aloneDot <= 0 || alonePower <= 0) {
        echo.doubleTalkReason = "the near talker alone did not come through the canceller";
    } else if (bothDot <= 0 || bothPower <= 0) {
        echo.doubleTalkReason = "none of the near talker came through the canceller in double talk";
    } else {
        echo.nearTalkerKeptDb = 20.0 * std::log10((bothDot / bothPower) / (aloneDot / alonePower));
    }
    return echo;
}

std::size_t CEchoMeter::KeptBytes() const {
    std::size_t windows = 0;
    for (const TShiftSums& sums : shifts_) windows += sums.windows.size();
    return talker_.KeptBytes() + raw_.KeptBytes() + clean_.KeptBytes() + levels_.KeptBytes() +
           windows * sizeof(TWindowSums);
}

void CEchoMeter::Reserve(std::size_t seconds) {
    for (TShiftSums& sums : shifts_) sums.windows.reserve(seconds);
}

TEchoFigures MeasureEcho(const TPartyResult& near, std::uint32_t farSingleTalkNeededMs) {
    CEchoMeter meter(farSingleTalkNeededMs);
    meter.Talker(near.talker.data(), near.talker.size());
    const std::size_t n = std::min(near.micRaw.size(), near.micClean.size());
    meter.Microphone(near.micRaw.data(), near.micClean.data(), n);
    meter.Loudspeaker(near.loudspeaker);
    return meter.Finish();
}

TPlayoutSample PlayoutSample(std::uint64_t ms, const NativeAudio::TPlayoutStatistics& now,
                             const std::optional<NativeAudio::TPlayoutStatistics>& last) {
    // The mean playout delay of the frames buffered in the interval, what
    // else it did in the interval, and the frames waiting at its end.
    const auto since = [&](std::uint64_t NativeAudio::TPlayoutStatistics::*count) {
        return now.*count - (last ? (*last).*count : 0);
    };
    const std::uint64_t buffered = since(&NativeAudio::TPlayoutStatistics::framesBuffered);
    const std::int64_t delaySum = now.delaySumMs - (last ? last->delaySumMs : 0);
    TPlayoutSample sample;
    sample.ms = ms;
    sample.waitingFrames = now.framesWaiting;
    sample.delayMs =
        buffered ? static_cast<double>(delaySum) / static_cast<double>(buffered) : -1.0;
    sample.lateFrames = since(&NativeAudio::TPlayoutStatistics::framesLate);
    sample.concealedChunks = since(&NativeAudio::TPlayoutStatistics::concealedChunks);
    sample.scaledFrames = since(&NativeAudio::TPlayoutStatistics::scaledFrames);
    return sample;
}

}  // namespace tonvel::tool
