#include "tools/tonvel/call_room.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <utility>

namespace tonvel::tool {

namespace {

constexpr std::uint32_t kRoomMs = 30;
constexpr std::uint32_t kAcceptedRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                            48000, 88200, 96000, 176400, 192000};

}  // namespace

CRoom::CRoom(int index, const TCallOptions& options, TTalker talker)
    : index_(index),
      echoPath_(options.echoPath),
      seed_(options.seed),
      talker_(std::move(talker)),
      talkerFrames_(talker_.channels ? talker_.frames.size() / talker_.channels : 0),
      toMicRate_(kSpeakerRateHz, talker_.rateHz) {
    // A direct sound and a decaying tail of seeded reflections, scaled so
    // that its energy is the echo gain. Both parties' rooms are the same
    // one, the call's one echo path: what tells their cancellers apart is
    // then the conversation, not reflections of their own (which move a
    // canceller's figure by several dB). Their noises stay apart.
    std::mt19937 random(options.seed * 7919u);
    std::uniform_real_distribution<double> reflection(-1.0, 1.0);
    const std::uint32_t taps = talker_.rateHz * kRoomMs / 1000;
    taps_.resize(taps);
    double energy = 0;
    for (std::uint32_t k = 0; k < taps; ++k) {
        const double decay = std::exp(-static_cast<double>(k) / (talker_.rateHz * 0.005));
        taps_[k] = k == 0 ? 1.0 : 0.5 * decay * reflection(random);
        energy += taps_[k] * taps_[k];
    }
    const double gain = std::pow(10.0, options.echoGainDb / 20.0) / std::sqrt(energy);
    for (double& tap : taps_) tap *= gain;
    // The converter delays the loudspeaker already; the delay line adds the
    // rest (an echo delay is at least 20 ms, far more than the filter's).
    const std::uint64_t delayFrames = std::uint64_t{talker_.rateHz} * options.echoDelayMs / 1000;
    echoDelayFrames_ =
        delayFrames - std::min<std::uint64_t>(delayFrames, toMicRate_.OutputLatency());
    noiseAmplitude_ = options.noiseDbfs ? std::pow(10.0, *options.noiseDbfs / 20.0) : 0.0;
}

void CRoom::Hear(const std::vector<float>& loudspeaker) {
    if (!echoPath_) return;
    std::lock_guard lock(mutex_);
    const std::size_t frames = loudspeaker.size() / kSpeakerChannels;
    if (frames > heardFrames_) {
        toMicRate_.Process(&loudspeaker[heardFrames_ * kSpeakerChannels], frames - heardFrames_,
                           kSpeakerChannels, speakerAtMic_);
        heardFrames_ = frames;
    }
    // Past the filter's first taps, four samples at a time: each keeps its own
    // sum, taken in the same order as one at a time (so the same bits), and
    // the four chains of additions run side by side instead of one waiting on
    // the last.
    const std::size_t taps = taps_.size();
    while (echoAtMic_.size() < speakerAtMic_.size()) {
        const std::size_t m = echoAtMic_.size();
        if (taps > 0 && m + 1 >= taps && speakerAtMic_.size() - m >= 4) {
            // Tap k meets samples m - k .. m + 3 - k: one step on, the window
            // slides by one sample, so each sample is read once.
            const float* x = &speakerAtMic_[m];
            double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
            double sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
            for (std::size_t k = 0;; ++k) {
                const double tap = taps_[k];
                sum0 += tap * x0;
                sum1 += tap * x1;
                sum2 += tap * x2;
                sum3 += tap * x3;
                if (k + 1 == taps) break;
                x3 = x2;
                x2 = x1;
                x1 = x0;
                x0 = x[-static_cast<std::ptrdiff_t>(k + 1)];
            }
            // Converted before any call, so that no sum lives across one (and
            // the loop keeps them all in registers).
            const float out[4] = {static_cast<float>(sum0), static_cast<float>(sum1),
                                  static_cast<float>(sum2), static_cast<float>(sum3)};
            echoAtMic_.insert(echoAtMic_.end(), out, out + 4);
            continue;
        }
        double sum = 0;
        for (std::size_t k = 0; k < taps && k <= m; ++k) sum += taps_[k] * speakerAtMic_[m - k];
        echoAtMic_.push_back(static_cast<float>(sum));
    }
}

void CRoom::Fill(std::uint64_t first, float* frames, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t n = first + i;
        float echo = 0;
        if (echoPath_ && n >= echoDelayFrames_ && n - echoDelayFrames_ < echoAtMic_.size())
            echo = echoAtMic_[n - echoDelayFrames_];
        // Noise from a hash of the frame number, whatever order frames are asked in.
        float noise = 0;
        if (noiseAmplitude_ > 0) {
            std::uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull ^ (seed_ + 31u * index_);
            x ^= x >> 31;
            x *= 0xBF58476D1CE4E5B9ull;
            x ^= x >> 29;
            noise = static_cast<float>(
                noiseAmplitude_ * ((static_cast<double>(x >> 11) / 9007199254740992.0) * 2 - 1));
        }
        // A talker shorter than the call starts over at its end.
        const std::size_t at =
            talkerFrames_ ? static_cast<std::size_t>(n % talkerFrames_) * talker_.channels : 0;
        for (std::uint16_t c = 0; c < talker_.channels; ++c) {
            const float said = talkerFrames_ ? talker_.frames[at + c] : 0.0f;
            frames[static_cast<std::size_t>(i) * talker_.channels + c] = said + echo + noise;
        }
    }
}

void CRoom::Reserve(std::uint64_t ms) {
    if (!echoPath_) return;
    std::lock_guard lock(mutex_);
    speakerAtMic_.reserve(ms * talker_.rateHz / 1000);
    echoAtMic_.reserve(ms * talker_.rateHz / 1000);
}

std::size_t CRoom::KeptBytes() {
    std::lock_guard lock(mutex_);
    return (speakerAtMic_.size() + echoAtMic_.size()) * sizeof(float);
}

TTalker LoadTalker(const std::string& path) {
    TTalker talker = ReadTalker(path);
    if (std::find(std::begin(kAcceptedRates), std::end(kAcceptedRates), talker.rateHz) ==
        std::end(kAcceptedRates))
        throw std::runtime_error(
            path + " is sampled at " + std::to_string(talker.rateHz) +
            " Hz, which a microphone of the engine cannot have (8000, 11025, 16000, 22050, "
            "32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz)");
    return talker;
}

std::vector<float> TalkerAt8k(const TTalker& talker, std::uint32_t durationMs) {
    const std::size_t outFrames = static_cast<std::size_t>(durationMs) * kEngineRateHz / 1000;
    const std::size_t frames = talker.channels ? talker.frames.size() / talker.channels : 0;
    if (frames == 0) return std::vector<float>(outFrames, 0.0f);
    // The talker over and over, as the microphone hears it, streamed through
    // one filter until it has given the call's length past the filter's
    // delay: the copy stays in time with the microphone across each start
    // over, and only the 8 kHz result is ever held.
    CResampler resampler(talker.rateHz, kEngineRateHz);
    const std::size_t wanted = outFrames + resampler.OutputLatency();
    const std::size_t step = std::min<std::size_t>(frames, talker.rateHz / 10);
    std::vector<float> out;
    out.reserve(wanted + step * kEngineRateHz / talker.rateHz + 16);
    for (std::size_t at = 0; out.size() < wanted;) {
        const std::size_t n = std::min(step, frames - at);
        resampler.Process(&talker.frames[at * talker.channels], n, talker.channels, out);
        at = (at + n) % frames;
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(resampler.OutputLatency()));
    out.resize(outFrames);
    return out;
}

}  // namespace tonvel::tool
