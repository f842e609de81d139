// A synthetic acoustic echo path for the echo canceller's tests and benchmark:
// far-end speech played into a room and picked up by the microphone 50 ms
// later through a decaying room response at -6 dB, over a faint noise floor,
// optionally with near-end speech on top (double talk). Everything is
// deterministic: the room's taps and the noise come from a fixed-seed
// generator, the speech from data/.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/speech_data.h"

namespace tonvel::test {

inline constexpr std::size_t kEchoFrame = 160;
inline constexpr std::size_t kEchoDelaySamples = 400;  // 50 ms
inline constexpr std::size_t kRoomTaps = 800;          // 100 ms of reverberation
inline constexpr double kRoomDecaySamples = 80.0;      // e-folding time, 10 ms
inline constexpr double kEchoGain = 0.5;               // -6 dB
inline constexpr std::size_t kConvergenceSamples = 2 * 8000;
inline constexpr std::size_t kDoubleTalkStart = 3 * 8000;

// Linear congruential generator: the same numbers on every platform.
class TLcg {
public:
    explicit TLcg(std::uint32_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

struct TEchoScenario {
    std::vector<std::int16_t> farEnd;      // what the speaker plays, whole frames
    std::vector<double> echo;              // the echo alone at the microphone
    std::vector<std::int16_t> nearSpeech;  // near-end talker, zero outside double talk
    std::vector<std::int16_t> microphone;  // echo + noise + near speech, saturated
};

// The room: a direct tap, then random taps under an exponential decay; scaled
// so the echo carries a quarter of the far end's energy.
inline std::vector<double> RoomResponse() {
    TLcg random(20240613u);
    std::vector<double> taps(kRoomTaps);
    taps[0] = 1.0;
    for (std::size_t i = 1; i < kRoomTaps; ++i)
        taps[i] = 0.3 * random.Next() * std::exp(-static_cast<double>(i) / kRoomDecaySamples);
    double energy = 0;
    for (double t : taps) energy += t * t;
    const double scale = kEchoGain / std::sqrt(energy);
    for (double& t : taps) t *= scale;
    return taps;
}

inline TEchoScenario MakeEchoScenario(bool doubleTalk) {
    TEchoScenario s;
    const auto& speech = Speech8k();
    s.farEnd.assign(speech.begin(), speech.begin() + speech.size() / kEchoFrame * kEchoFrame);
    const std::size_t n = s.farEnd.size();
    const std::vector<double> room = RoomResponse();
    s.echo.assign(n, 0.0);
    for (std::size_t t = kEchoDelaySamples; t < n; ++t) {
        double sum = 0;
        const std::size_t source = t - kEchoDelaySamples;
        const std::size_t taps = std::min(kRoomTaps, source + 1);
        for (std::size_t i = 0; i < taps; ++i) sum += room[i] * s.farEnd[source - i];
        s.echo[t] = sum;
    }
    s.nearSpeech.assign(n, 0);
    if (doubleTalk) {
        // A second voice, at about the level of the echo.
        const std::vector<std::int16_t> talker = SpeechAt(8000);
        for (std::size_t i = 0; i < talker.size() && kDoubleTalkStart + i < n; ++i)
            s.nearSpeech[kDoubleTalkStart + i] = static_cast<std::int16_t>(talker[i] / 2);
    }
    TLcg noise(7u);
    s.microphone.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double value = s.echo[t] + 20.0 * noise.Next() + s.nearSpeech[t];
        s.microphone[t] =
            static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    }
    return s;
}

// The double-talk span: where the near talker speaks.
inline std::pair<std::size_t, std::size_t> DoubleTalkSpan(const TEchoScenario& s) {
    std::size_t first = s.nearSpeech.size(), last = 0;
    for (std::size_t i = 0; i < s.nearSpeech.size(); ++i)
        if (s.nearSpeech[i] != 0) {
            first = std::min(first, i);
            last = i + 1;
        }
    return {first / kEchoFrame * kEchoFrame, (last + kEchoFrame - 1) / kEchoFrame * kEchoFrame};
}

inline double DecibelRatio(double numerator, double denominator) {
    return 10.0 * std::log10(std::max(numerator, 1e-9) / std::max(denominator, 1e-9));
}

// Echo return loss enhancement over [from, to): the raw microphone's energy
// against the cleaned output's, in dB.
inline double Erle(const TEchoScenario& s, const std::vector<std::int16_t>& cleaned,
                   std::size_t from, std::size_t to) {
    double raw = 0, left = 0;
    for (std::size_t t = from; t < to; ++t) {
        raw += static_cast<double>(s.microphone[t]) * s.microphone[t];
        left += static_cast<double>(cleaned[t]) * cleaned[t];
    }
    return DecibelRatio(raw, left);
}

struct TDoubleTalkFigures {
    double speechSurvivalDb;  // level of the near talker in the output against the input
    double echoLossDb;        // echo in the microphone against what else is left
};

// Splits the output over the double-talk span into the near talker's part (its
// projection on the talker, at the best lag up to 40 ms) and the rest.
inline TDoubleTalkFigures DoubleTalk(const TEchoScenario& s,
                                     const std::vector<std::int16_t>& cleaned) {
    const auto [from, to] = DoubleTalkSpan(s);
    double speech = 0, echo = 0;
    for (std::size_t t = from; t < to; ++t) {
        speech += static_cast<double>(s.nearSpeech[t]) * s.nearSpeech[t];
        echo += s.echo[t] * s.echo[t];
    }
    double bestGain = 0;
    std::size_t bestLag = 0;
    for (std::size_t lag = 0; lag <= 320; ++lag) {
        double cross = 0;
        for (std::size_t t = from; t + lag < to; ++t)
            cross += static_cast<double>(cleaned[t + lag]) * s.nearSpeech[t];
        if (cross / speech > bestGain) {
            bestGain = cross / speech;
            bestLag = lag;
        }
    }
    double rest = 0;
    for (std::size_t t = from; t + bestLag < to; ++t) {
        const double r = cleaned[t + bestLag] - bestGain * s.nearSpeech[t];
        rest += r * r;
    }
    return {20.0 * std::log10(std::max(bestGain, 1e-6)), DecibelRatio(echo, rest)};
}

}  // namespace tonvel::test
