#include "tools/tonvel/call_room.h"
#include "tools/tonvel/call_sums.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

namespace tonvel::tool {

namespace {

constexpr std::uint32_t kRoomMs = 30;
constexpr std::uint32_t kAcceptedRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                            48000, 88200, 96000, 176400, 192000};

// The room's converters run on whole ppm, as the options give them.
std::int32_t ClockPpm(const audio::EndpointClock& clock) {
    return static_cast<std::int32_t>(std::lround(clock.ratePpm));
}

}  // namespace

CRoom::CRoom(int index, const TCallOptions& options, TTalker talker)
    : index_(index),
      echoPath_(options.echoPath),
      seed_(options.seed),
      talker_(std::move(talker)),
      talkerFrames_(talker_.channels ? talker_.frames.size() / talker_.channels : 0),
      micClock_(static_cast<std::uint64_t>(1000000 + ClockPpm(options.captureClock[index]))),
      toMicRate_(kSpeakerRateHz, talker_.rateHz, ClockPpm(options.renderClock[index]),
                 ClockPpm(options.captureClock[index])) {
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
    if (echoPath_) {
        // The filter's history and one harvest's samples: a harvest is 10 ms.
        speakerAtMic_.reserve(taps_.size() + talker_.rateHz);
        echoAtMic_.resize(echoDelayFrames_ + std::uint64_t{talker_.rateHz} * kEchoKeptMs / 1000);
    }
}

void CRoom::Hear(const float* played, std::size_t count) {
    if (!echoPath_) return;
    std::lock_guard lock(mutex_);
    converted_.clear();
    toMicRate_.Process(played, count, kSpeakerChannels, converted_);
    // The history the filter reaches back over, then the new samples, in
    // one run. Tap by tap over the whole harvest: each output still sums its
    // taps in their order (the same figures as one output at a time), and
    // the outputs of one tap are independent, and run side by side. An output reaches back over as
    // many samples as were heard.
    const std::size_t history = speakerAtMic_.size(), line = echoAtMic_.size();
    speakerAtMic_.insert(speakerAtMic_.end(), converted_.begin(), converted_.end());
    const std::size_t count8 = converted_.size();
    sums_.assign(count8, 0.0);
    const float* const first = speakerAtMic_.data() + history;  // output 0's newest sample
    for (std::size_t k = 0; k < taps_.size(); ++k) {
        // Output i reads sample speakerCount_ + i - k, which was heard when
        // that is not negative.
        const std::size_t from =
            k > speakerCount_ ? static_cast<std::size_t>(k - speakerCount_) : 0;
        if (from < count8)
            AddScaled(sums_.data() + from, first - k + from, taps_[k], count8 - from);
    }
    for (std::size_t i = 0; i < count8; ++i)
        echoAtMic_[echoCount_++ % line] = static_cast<float>(sums_[i]);
    speakerCount_ += count8;
    // Keep the filter's reach, less the newest sample's own tap.
    const std::size_t keep = std::min(speakerAtMic_.size(), taps_.empty() ? 0 : taps_.size() - 1);
    speakerAtMic_.erase(speakerAtMic_.begin(),
                        speakerAtMic_.end() - static_cast<std::ptrdiff_t>(keep));
}

void CRoom::Fill(std::uint64_t first, float* frames, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t n = first + i;
        float echo = 0;
        if (echoPath_ && n >= echoDelayFrames_) {
            const std::uint64_t at = n - echoDelayFrames_;
            if (at < echoCount_ && echoCount_ - at <= echoAtMic_.size())
                echo = echoAtMic_[at % echoAtMic_.size()];
        }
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
        for (std::uint16_t c = 0; c < talker_.channels; ++c)
            frames[static_cast<std::size_t>(i) * talker_.channels + c] = Said(n, c) + echo + noise;
    }
}

float CRoom::Said(std::uint64_t n, std::uint16_t c) const {
    if (talkerFrames_ == 0) return 0.0f;
    // A talker shorter than the call starts over at its end.
    const auto frame = [&](std::uint64_t k) {
        return talker_.frames[static_cast<std::size_t>(k % talkerFrames_) * talker_.channels + c];
    };
    if (micClock_ == 1000000) return frame(n);
    // The talker's position at the microphone's frame n is n 1e6 / micClock_
    // of its frames, kept as a whole part and an exact remainder; a cubic
    // through the four frames around it (Catmull-Rom) reads between them.
    // Within the call's length the product stays far inside 64 bits.
    const std::uint64_t scaled = n * 1000000;
    const std::uint64_t whole = scaled / micClock_;
    const double t = static_cast<double>(scaled % micClock_) / static_cast<double>(micClock_);
    const double p0 = whole == 0 ? frame(talkerFrames_ - 1) : frame(whole - 1);
    const double p1 = frame(whole), p2 = frame(whole + 1), p3 = frame(whole + 2);
    const double value =
        p1 +
        0.5 * t *
            (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
    return static_cast<float>(value);
}

std::size_t CRoom::KeptBytes() {
    std::lock_guard lock(mutex_);
    return (speakerAtMic_.capacity() + echoAtMic_.capacity() + converted_.capacity()) *
           sizeof(float);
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

CTalkerAt8k::CTalkerAt8k(const TTalker& talker)
    : talker_(talker),
      frames_(talker.channels ? talker.frames.size() / talker.channels : 0),
      resampler_(talker.rateHz ? talker.rateHz : kEngineRateHz, kEngineRateHz),
      toDrop_(resampler_.OutputLatency()) {}

void CTalkerAt8k::Next(std::size_t count, std::vector<float>& out) {
    made_ += count;
    if (frames_ == 0) {
        out.insert(out.end(), count, 0.0f);
        return;
    }
    // A tenth of a second at a time (or the whole talker, when shorter),
    // starting over at its end.
    const std::size_t step = std::min<std::size_t>(frames_, talker_.rateHz / 10);
    while (ready_.size() < toDrop_ + count) {
        const std::size_t n = std::min(step, frames_ - at_);
        resampler_.Process(&talker_.frames[at_ * talker_.channels], n, talker_.channels, ready_);
        at_ = (at_ + n) % frames_;
    }
    const auto from = ready_.begin() + static_cast<std::ptrdiff_t>(toDrop_);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(count));
    ready_.erase(ready_.begin(), from + static_cast<std::ptrdiff_t>(count));
    toDrop_ = 0;
}

std::vector<float> TalkerAt8k(const TTalker& talker, std::uint32_t durationMs) {
    const std::size_t outFrames = static_cast<std::size_t>(durationMs) * kEngineRateHz / 1000;
    CTalkerAt8k copy(talker);
    std::vector<float> out;
    out.reserve(outFrames);
    copy.Next(outFrames, out);
    return out;
}

}  // namespace tonvel::tool
