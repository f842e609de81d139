#include "tools/tonvel/call_measures.h"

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

std::vector<float> Envelope(const float* samples, std::size_t frames, std::uint16_t channels,
                            std::uint32_t perMs) {
    constexpr std::size_t kSmoothMs = 10;
    const std::size_t ms = frames / perMs;
    std::vector<double> rms(ms);
    for (std::size_t m = 0; m < ms; ++m) {
        double sum = 0;
        for (std::uint32_t k = 0; k < perMs; ++k) {
            const double v = samples[(m * perMs + k) * channels];
            sum += v * v;
        }
        rms[m] = std::sqrt(sum / perMs);
    }
    std::vector<float> out(ms);
    double running = 0;
    for (std::size_t m = 0; m < ms; ++m) {
        running += rms[m];
        if (m >= kSmoothMs) running -= rms[m - kSmoothMs];
        out[m] = static_cast<float>(running / kSmoothMs);
    }
    return out;
}

namespace {

constexpr std::size_t kWindowMs = 1000;
constexpr std::size_t kCoarseMs = 10;  // the first search's step
constexpr std::size_t kFrameMs = 20;
constexpr double kSilentLoudspeaker = 1e-6;  // -60 dBFS: plays nothing
constexpr int kDistinctApartMs = 50;

// Sums of a signal and of its square up to each index, for the mean and
// the variance of any window in constant time.
struct TPrefix {
    std::vector<double> sum, square;
    explicit TPrefix(const std::vector<float>& x) : sum(x.size() + 1), square(x.size() + 1) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            sum[i + 1] = sum[i] + x[i];
            square[i + 1] = square[i] + static_cast<double>(x[i]) * x[i];
        }
    }
    // Of `n` from `at`, times n.
    double Variance(std::size_t at, std::size_t n) const {
        const double s = sum[at + n] - sum[at];
        return std::max(0.0, square[at + n] - square[at] - s * s / static_cast<double>(n));
    }
};

struct TMatch {
    int lag = 0;
    double correlation = 0;
    // The best at a lag more than `apart` from `lag`; -1 where none fits.
    double elsewhere = -1;
};

// The normalised (mean-removed) correlation of `said` from `from` over `n`
// with `heard` from `from` + lag, at each lag in [first, last] that fits
// in `heard`; the best, none when no lag fits or `said` is flat there.
std::optional<TMatch> BestMatch(const std::vector<float>& said, const std::vector<float>& heard,
                                const TPrefix& heardSums, std::size_t from, std::size_t n,
                                int first, int last, int apart = 0) {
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

// Averages of `step` samples.
std::vector<float> Blocks(const std::vector<float>& x, std::size_t step) {
    std::vector<float> out(x.size() / step);
    for (std::size_t b = 0; b < out.size(); ++b) {
        double sum = 0;
        for (std::size_t k = 0; k < step; ++k) sum += x[b * step + k];
        out[b] = static_cast<float>(sum / static_cast<double>(step));
    }
    return out;
}

std::string Format(const char* format, double value) {
    char text[200];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

TMouthToEar MeasureMouthToEar(const std::vector<float>& talker,
                              const std::vector<float>& farLoudspeaker,
                              std::uint32_t longestLagMs) {
    return MeasureMouthToEar(talker, SpeakerLevels(farLoudspeaker), longestLagMs);
}

TMouthToEar MeasureMouthToEar(const std::vector<float>& talker,
                              const CSpeakerLevels& farLoudspeaker, std::uint32_t longestLagMs) {
    TMouthToEar figures;
    figures.minCorrelation = kMinMouthToEarCorrelation;
    const std::size_t perMs8k = kEngineRateHz / 1000, perMsSpeaker = kSpeakerRateHz / 1000;
    const std::vector<float> said = Envelope(talker.data(), talker.size(), 1, perMs8k);
    const std::vector<float> heard = farLoudspeaker.Envelope();
    // A first search over 10 ms steps finds the region, a second over each
    // millisecond around it the lag: a hundredth of the work of the second
    // alone over the whole range, which an hour's call would feel.
    const std::vector<float> saidCoarse = Blocks(said, kCoarseMs),
                             heardCoarse = Blocks(heard, kCoarseMs);
    const TPrefix heardSums(heard), heardCoarseSums(heardCoarse);
    const int lastCoarse = static_cast<int>(longestLagMs / kCoarseMs);
    double bestSeen = -1;
    bool anyPlayed = false;
    std::vector<int> delays;
    for (std::size_t from = 0; from + kWindowMs <= said.size(); from += kWindowMs) {
        std::size_t speaking = 0;
        for (std::size_t f = from * perMs8k; f < (from + kWindowMs) * perMs8k; f += kFrameSamples)
            speaking += Energy(&talker[f], kFrameSamples) >= kSpeakingFrameEnergy;
        if (speaking < kSpeakingFramesPerSecond) continue;
        ++figures.secondsWithSpeech;
        if (from + kWindowMs + std::uint64_t{longestLagMs} <= heard.size())
            ++figures.secondsCovered;
        TMouthToEarWindow window;
        window.ms = from;
        // What the far loudspeaker played from this second on, over the lags.
        const std::size_t playedFrom = from * perMsSpeaker,
                          playedTo = std::min(farLoudspeaker.Frames(),
                                              (from + kWindowMs + longestLagMs) * perMsSpeaker);
        const double played = farLoudspeaker.SquareSum(playedFrom, playedTo);
        if (playedTo > playedFrom &&
            played / static_cast<double>(playedTo - playedFrom) >= kSilentLoudspeaker)
            anyPlayed = true;
        const auto coarse =
            BestMatch(saidCoarse, heardCoarse, heardCoarseSums, from / kCoarseMs,
                      kWindowMs / kCoarseMs, 0, lastCoarse, kDistinctApartMs / kCoarseMs);
        if (coarse) {
            const int centre = coarse->lag * static_cast<int>(kCoarseMs);
            const auto fine = BestMatch(said, heard, heardSums, from, kWindowMs,
                                        centre - static_cast<int>(kCoarseMs),
                                        std::min<int>(static_cast<int>(longestLagMs),
                                                      centre + static_cast<int>(kCoarseMs)));
            if (fine) {
                window.correlation = fine->correlation;
                bestSeen = std::max(bestSeen, fine->correlation);
                if (fine->correlation >= kMinMouthToEarCorrelation &&
                    fine->correlation >= coarse->elsewhere + kMinMouthToEarMargin) {
                    window.delayMs = fine->lag;
                    delays.push_back(fine->lag);
                }
            }
        }
        figures.overTime.push_back(window);
    }
    figures.secondsMeasured = delays.size();
    figures.farSilent = figures.secondsWithSpeech > 0 && !anyPlayed;
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        figures.medianMs = delays[(delays.size() - 1) / 2];
        figures.minMs = delays.front();
        figures.maxMs = delays.back();
    } else if (figures.secondsWithSpeech == 0) {
        figures.reason = "no second of the call had 400 ms of the talker's speech";
    } else if (figures.farSilent) {
        figures.reason = "the far loudspeaker was silent while the talker spoke";
    } else if (bestSeen < 0) {
        figures.reason = "the call ended before any second of speech could reach the far end";
    } else {
        figures.reason =
            Format("no second of speech was found at the far loudspeaker (best correlation %.2f, ",
                   bestSeen);
        figures.reason += Format("at least %.2f needed)", kMinMouthToEarCorrelation);
    }
    return figures;
}

namespace {

// Over the frames `frames` of `reference`, its product with `signal`
// `lag` samples later, and its power: the least-squares gain of `reference`
// in `signal` is their ratio.
std::pair<double, double> Gain(const std::vector<float>& signal,
                               const std::vector<float>& reference,
                               const std::vector<std::size_t>& frames, std::size_t lag) {
    double dot = 0, power = 0;
    for (const std::size_t f : frames) {
        for (std::size_t i = f * kFrameSamples; i < (f + 1) * kFrameSamples; ++i) {
            if (i + lag >= signal.size() || i >= reference.size()) break;
            const double r = reference[i];
            dot += signal[i + lag] * r;
            power += r * r;
        }
    }
    return {dot, power};
}

// The lag from 0 to `longest` samples at which `reference` best matches
// `signal` over `frames` (the most of them the search takes: a minute's).
std::size_t BestLag(const std::vector<float>& signal, const std::vector<float>& reference,
                    std::vector<std::size_t> frames, std::size_t longest) {
    constexpr std::size_t kMostFrames = 3000;
    if (frames.size() > kMostFrames) frames.resize(kMostFrames);
    std::size_t best = 0;
    double bestScore = 0;
    for (std::size_t lag = 0; lag <= longest; ++lag) {
        double dot = 0, power = 0;
        for (const std::size_t f : frames) {
            for (std::size_t i = f * kFrameSamples; i < (f + 1) * kFrameSamples; ++i) {
                if (i + lag >= signal.size() || i >= reference.size()) break;
                dot += signal[i + lag] * reference[i];
                power += static_cast<double>(signal[i + lag]) * signal[i + lag];
            }
        }
        const double score = power > 0 ? dot / std::sqrt(power) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

}  // namespace

TEchoFigures MeasureEcho(const TPartyResult& near, std::uint32_t farSingleTalkNeededMs) {
    constexpr std::size_t kSettleFrames = 25;  // 500 ms of near silence before a frame
    constexpr std::size_t kPlayedFrames = 5;   // 100 ms of loudspeaker before it
    constexpr std::size_t kFramesPerSecond = 1000 / kFrameMs;
    constexpr std::size_t kLeastFramesInWindow = 5;  // 100 ms of far-end single talk
    constexpr std::size_t kLeastTalkFrames = 10;     // 200 ms
    constexpr double kNearSilent = 1e-7;             // -70 dBFS
    constexpr double kPlaying = 1e-5;                // -50 dBFS
    constexpr double kMicHears = 1e-8;
    constexpr std::size_t kSpeakerFramesPer8k = kSpeakerRateHz / kEngineRateHz;

    TEchoFigures echo;
    echo.farSingleTalkNeededMs = farSingleTalkNeededMs;
    const std::size_t frames =
        std::min({near.micRaw.size(), near.micClean.size(), near.talker.size()}) / kFrameSamples;
    const std::size_t speakerFrames = near.loudspeaker.Frames();
    // Per frame: the near talker, what the loudspeaker played over the 100 ms
    // before, the microphone; which frames are far-end single talk, double
    // talk, the near talker alone.
    std::vector<double> micEnergy(frames);
    std::vector<bool> farSingle(frames);
    std::vector<std::size_t> heard, doubleTalk, nearAlone;
    double settle = 0;  // the near talker over the frame and the 500 ms before
    std::vector<double> nearEnergy(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        nearEnergy[f] = Energy(&near.talker[f * kFrameSamples], kFrameSamples);
        settle += nearEnergy[f];
        if (f > kSettleFrames) settle -= nearEnergy[f - kSettleFrames - 1];
        const std::size_t from = (f >= kPlayedFrames ? f - kPlayedFrames : 0) * kFrameSamples *
                                 kSpeakerFramesPer8k,
                          to = std::min(speakerFrames, f * kFrameSamples * kSpeakerFramesPer8k);
        const double played = to > from ? near.loudspeaker.SquareSum(from, to) : 0.0;
        const bool playing = to > from && played / static_cast<double>(to - from) >= kPlaying;
        micEnergy[f] = Energy(&near.micRaw[f * kFrameSamples], kFrameSamples);
        if (micEnergy[f] >= kMicHears) heard.push_back(f);
        if (nearEnergy[f] >= kSpeakingFrameEnergy) (playing ? doubleTalk : nearAlone).push_back(f);
        const std::size_t span = std::min(f, kSettleFrames) + 1;
        farSingle[f] = playing && settle / static_cast<double>(span) <= kNearSilent;
    }

    // The canceller hands each frame back a little later than it took it
    // (the engine's 20 ms): its output is compared with the input it came
    // from, whole frames apart.
    const std::size_t cleanLag = BestLag(near.micClean, near.micRaw, heard, 2 * kFrameSamples);
    const std::size_t shift = (cleanLag + kFrameSamples / 2) / kFrameSamples;

    const std::size_t neededFrames = (farSingleTalkNeededMs + kFrameMs - 1) / kFrameMs;
    std::size_t farSingleFrames = 0;
    double raw = 0, clean = 0, rawBefore = 0, cleanBefore = 0;
    std::size_t used = 0, usedBefore = 0;
    std::vector<double> windowRaw(frames / kFramesPerSecond + 1), windowClean(windowRaw.size());
    std::vector<std::size_t> windowFrames(windowRaw.size());
    for (std::size_t f = 0; f < frames; ++f) {
        if (!farSingle[f]) continue;
        const bool adapted = farSingleFrames >= neededFrames;
        if (farSingleFrames == neededFrames) echo.convergedAtMs = f * kFrameMs;
        ++farSingleFrames;
        if (micEnergy[f] < kMicHears || f + shift >= frames) continue;
        const double cleaned = Energy(&near.micClean[(f + shift) * kFrameSamples], kFrameSamples);
        (adapted ? raw : rawBefore) += micEnergy[f];
        (adapted ? clean : cleanBefore) += cleaned;
        ++(adapted ? used : usedBefore);
        const std::size_t w = f / kFramesPerSecond;
        windowRaw[w] += micEnergy[f];
        windowClean[w] += cleaned;
        ++windowFrames[w];
    }
    echo.farSingleTalkMs = farSingleFrames * kFrameMs;

    const auto ratio = [](double r, double c) -> std::optional<double> {
        if (c <= 0) return std::nullopt;
        return 10.0 * std::log10(r / c);
    };
    if (used > 0 && clean > 0) {
        echo.erleDb = ratio(raw, clean);
    } else if (farSingleFrames <= neededFrames) {
        echo.erleReason =
            Format("the canceller had %.1f s of far-end single talk, ",
                   static_cast<double>(echo.farSingleTalkMs) / 1000) +
            Format("not the %.1f s it needs to adapt", farSingleTalkNeededMs / 1000.0);
    } else if (used == 0) {
        echo.erleReason = "the microphone heard nothing in far-end single talk after start-up";
    } else {
        echo.erleReason =
            "the cleaned microphone was all zeros in far-end single talk after start-up: more "
            "than 16-bit samples can show";
    }
    if (usedBefore > 0) echo.firstSecondsErleDb = ratio(rawBefore, cleanBefore);
    for (std::size_t w = 0; w * kFramesPerSecond < frames; ++w) {
        TEchoFigures::TWindow window;
        window.ms = w * 1000;
        if (windowFrames[w] >= kLeastFramesInWindow)
            window.erleDb = ratio(windowRaw[w], windowClean[w]);
        if (window.erleDb) {
            if (!echo.timeTo10DbMs && *window.erleDb >= 10) echo.timeTo10DbMs = window.ms + 1000;
            if (!echo.timeTo20DbMs && *window.erleDb >= 20) echo.timeTo20DbMs = window.ms + 1000;
        }
        echo.overTime.push_back(window);
    }

    echo.doubleTalkMs = doubleTalk.size() * kFrameMs;
    if (doubleTalk.size() < kLeastTalkFrames) {
        echo.doubleTalkReason = doubleTalk.empty() ? "the two talkers never talked at once"
                                                   : "less than 200 ms of double talk";
        return echo;
    }
    if (nearAlone.size() < kLeastTalkFrames) {
        echo.doubleTalkReason = "less than 200 ms of the near talker alone to compare with";
        return echo;
    }
    // The near talker reaches the cleaned microphone through the device's
    // converter and the canceller, some samples late.
    const std::size_t lag = BestLag(near.micClean, near.talker, nearAlone, 3 * kFrameSamples);
    const auto [aloneDot, alonePower] = Gain(near.micClean, near.talker, nearAlone, lag);
    const auto [bothDot, bothPower] = Gain(near.micClean, near.talker, doubleTalk, lag);
    if (aloneDot <= 0 || alonePower <= 0) {
        echo.doubleTalkReason = "the near talker alone did not come through the canceller";
    } else if (bothDot <= 0 || bothPower <= 0) {
        echo.doubleTalkReason = "none of the near talker came through the canceller in double talk";
    } else {
        echo.nearTalkerKeptDb = 20.0 * std::log10((bothDot / bothPower) / (aloneDot / alonePower));
    }
    return echo;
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
