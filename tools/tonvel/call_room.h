// The room of one party: what its microphone hears. Its talker, the echo of
// its own loudspeaker through a small room (a direct sound and a decaying
// tail of seeded reflections, after the echo delay; the same room for both
// parties of a call), and optional noise. It
// is the call's one echo model: the microphone's bytes come from here, the
// loudspeaker's recording going in as the party harvests it, brought to the
// microphone's rate.
//
// The room is true time; each device samples it by its own clock. The
// loudspeaker's frame m leaves it at m / (Rs (1 + es)), and the microphone's
// frame n is taken at n / (Rm (1 + em)) (R the nominal rate, e the clock's
// ppm x 1e-6). So the echo of the loudspeaker reaches the microphone through
// a converter of the exact ratio Rs (1 + es) : Rm (1 + em), and the talker,
// a sound in the room at its file's rate, is read at n / (1 + em) of its
// frames. Two clocks apart, the echo slides against what the loudspeaker
// was fed, as in a real room; with both at their nominal rates the mapping
// is the plain one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_resampler.h"
#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

class CRoom {
public:
    // Party `index` (0 for A), whose microphone takes the talker's format.
    CRoom(int index, const TCallOptions& options, TTalker talker);

    const TTalker& Talker() const noexcept { return talker_; }

    // On the host thread: the next `count` frames the party's loudspeaker
    // played (at kSpeakerRateHz, kSpeakerChannels).
    void Hear(const float* played, std::size_t count);
    // On the microphone's thread: `count` frames from frame `first` on; a
    // talker shorter than the call starts over at its end. The echo of a
    // frame is there from the harvest of what caused it until the delay
    // line has moved kEchoKeptMs past it: a microphone asks its frames in
    // turn, within its own buffer of the present.
    void Fill(std::uint64_t first, float* frames, std::uint32_t count);

    // What it holds for the echo: the delay line and the filter's reach,
    // whatever the call's length.
    std::size_t KeptBytes();

private:
    // Channel `c` of the talker at the microphone's frame `n`, between the
    // talker's own frames when the microphone's clock is off.
    float Said(std::uint64_t n, std::uint16_t c) const;

    const int index_;
    const bool echoPath_;
    const std::uint32_t seed_;
    const TTalker talker_;
    const std::size_t talkerFrames_;  // 0: a talker with nothing to say
    // The microphone's clock, 1e6 + its ppm; 1e6: the talker read frame by
    // frame.
    const std::uint64_t micClock_;
    std::vector<double> taps_;  // the impulse response, at the microphone's rate
    // What the delay line adds to the converter's own delay for the echo
    // delay asked.
    std::uint64_t echoDelayFrames_ = 0;
    double noiseAmplitude_ = 0;

    std::mutex mutex_;      // the host's harvest against the microphone's fill
    CResampler toMicRate_;  // the loudspeaker's rate to the microphone's
    std::vector<float> converted_;
    std::vector<double> sums_;  // one harvest's outputs, tap by tap
    // At the microphone's rate: the loudspeaker's channel 0 over the
    // filter's reach (the newest samples, oldest first), and, a ring by
    // absolute frame, that through the room (before the delay) over the
    // delay line and the margin the microphone reads behind the present.
    std::vector<float> speakerAtMic_, echoAtMic_;
    std::uint64_t speakerCount_ = 0, echoCount_ = 0;
};

// How far behind the newest echo the room keeps it, past the echo delay.
inline constexpr std::uint32_t kEchoKeptMs = 2000;

// The talker of `path`, at a rate a microphone of the engine can have.
// Throws std::runtime_error saying why not.
TTalker LoadTalker(const std::string& path);

// The talker's channel 0 at 8 kHz on the call's timeline, as it goes: the
// talker over and over, as the microphone hears it, streamed through one
// filter, so that the copy stays in time with the microphone across each
// start over; only the filter's own few samples are held.
class CTalkerAt8k {
public:
    explicit CTalkerAt8k(const TTalker& talker);
    // The next `count` samples, appended to `out`.
    void Next(std::size_t count, std::vector<float>& out);
    std::size_t Made() const { return made_; }

private:
    const TTalker& talker_;
    const std::size_t frames_;
    CResampler resampler_;
    std::size_t at_ = 0;        // the talker's next frame to convert
    std::size_t toDrop_ = 0;    // of the filter's delay, not dropped yet
    std::size_t made_ = 0;      // samples given
    std::vector<float> ready_;  // converted, not given yet
};

// The talker's channel 0 at 8 kHz on the call's timeline, at once;
// a talker shorter than the call starts over at its end, as the microphone
// hears it.
std::vector<float> TalkerAt8k(const TTalker& talker, std::uint32_t durationMs);

}  // namespace tonvel::tool
