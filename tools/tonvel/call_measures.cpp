#include "tools/tonvel/call_measures.h"

#include <algorithm>
#include <cmath>

namespace tonvel::tool {

std::vector<float> MonoBlocks(const std::vector<float>& interleaved, std::uint16_t channels,
                              std::uint32_t factor) {
    std::vector<float> out;
    const std::size_t frames = interleaved.size() / channels;
    out.reserve(frames / factor + 1);
    for (std::size_t at = 0; at + factor <= frames; at += factor) {
        double sum = 0;
        for (std::uint32_t k = 0; k < factor; ++k) sum += interleaved[(at + k) * channels];
        out.push_back(static_cast<float>(sum / factor));
    }
    return out;
}

double Energy(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count ? sum / static_cast<double>(count) : 0.0;
}

int BestLag(const std::vector<float>& earlier, const std::vector<float>& later, int maxLag) {
    // Normalised correlation of the envelopes' magnitudes, so that the
    // codec's and the converters' phase changes do not matter.
    std::vector<float> a(earlier.size()), b(later.size());
    std::transform(earlier.begin(), earlier.end(), a.begin(), [](float v) { return std::fabs(v); });
    std::transform(later.begin(), later.end(), b.begin(), [](float v) { return std::fabs(v); });
    if (Energy(a.data(), a.size()) <= 0 || Energy(b.data(), b.size()) <= 0) return -1;
    int best = -1;
    double bestScore = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double dot = 0, na = 0, nb = 0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < b.size() && i < a.size(); ++i) {
            const double x = a[i], y = b[i + static_cast<std::size_t>(lag)];
            dot += x * y;
            na += x * x;
            nb += y * y;
        }
        const double score = na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Stretches of 20 ms where the party's own loudspeaker plays and the party
// has been silent for half a second (the canceller settles again after double
// talk): the canceller's share of the echo there.
std::optional<double> EchoReturnLossEnhancement(const TPartyResult& near) {
    constexpr std::size_t kSettleFrames = 25;  // 500 ms
    constexpr std::size_t kSpeakerFramesPer8k = kSpeakerRateHz / kEngineRateHz;
    const std::size_t n = std::min({near.micRaw.size(), near.micClean.size(), near.talker.size()});
    double raw = 0, clean = 0;
    std::size_t used = 0;
    for (std::size_t at = kSettleFrames * kFrameSamples; at + kFrameSamples <= n;
         at += kFrameSamples) {
        const double nearTalk = Energy(&near.talker[at - kSettleFrames * kFrameSamples],
                                       (kSettleFrames + 1) * kFrameSamples);
        // What the loudspeaker played over the 100 ms before this frame.
        double played = 0;
        const std::size_t from = (at - 5 * kFrameSamples) * kSpeakerFramesPer8k,
                          to = at * kSpeakerFramesPer8k;
        for (std::size_t f = from; f < to && f * kSpeakerChannels < near.loudspeaker.size(); ++f)
            played += static_cast<double>(near.loudspeaker[f * kSpeakerChannels]) *
                      near.loudspeaker[f * kSpeakerChannels];
        played /= static_cast<double>(to - from);
        const double mic = Energy(&near.micRaw[at], kFrameSamples);
        if (nearTalk > 1e-7 || played < 1e-5 || mic < 1e-8) continue;
        raw += mic;
        clean += Energy(&near.micClean[at], kFrameSamples);
        ++used;
    }
    if (used < 10 || clean <= 0) return std::nullopt;
    return 10.0 * std::log10(raw / clean);
}

int MouthToEarMs(const std::vector<float>& talker, const std::vector<float>& farLoudspeaker) {
    // The talker at 1 kHz against the far loudspeaker's channel 0 at 1 kHz.
    const std::vector<float> said = MonoBlocks(talker, 1, kEngineRateHz / 1000);
    const std::vector<float> heard =
        MonoBlocks(farLoudspeaker, kSpeakerChannels, kSpeakerRateHz / 1000);
    return BestLag(said, heard, 1000);
}

TPlayoutSample PlayoutSample(std::uint64_t ms, const NativeAudio::TPlayoutStatistics& now,
                             const std::optional<NativeAudio::TPlayoutStatistics>& last) {
    // The mean playout delay of the frames buffered in the interval, and the
    // frames waiting at its end.
    const std::uint64_t buffered = now.framesBuffered - (last ? last->framesBuffered : 0);
    const std::int64_t delaySum = now.delaySumMs - (last ? last->delaySumMs : 0);
    TPlayoutSample sample;
    sample.ms = ms;
    sample.waitingFrames = now.framesBuffered >= now.framesPlayed + now.framesLate
                               ? now.framesBuffered - now.framesPlayed - now.framesLate
                               : 0;
    sample.delayMs =
        buffered ? static_cast<double>(delaySum) / static_cast<double>(buffered) : -1.0;
    return sample;
}

}  // namespace tonvel::tool
