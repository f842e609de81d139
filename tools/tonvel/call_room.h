// The room of one party: what its microphone hears. Its talker, the echo of
// its own loudspeaker through a small room (a direct sound and a decaying
// tail of seeded reflections, after the echo delay; the same room for both
// parties of a call), and optional noise. It
// is the call's one echo model: the microphone's bytes come from here, the
// loudspeaker's recording going in as the party harvests it, brought to the
// microphone's rate.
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

    // On the host thread: the party's loudspeaker as recorded so far (at
    // kSpeakerRateHz, kSpeakerChannels); the room hears what is new of it.
    void Hear(const std::vector<float>& loudspeaker);
    // On the microphone's thread: `count` frames from frame `first` on; a
    // talker shorter than the call starts over at its end.
    void Fill(std::uint64_t first, float* frames, std::uint32_t count);

    // Room for `ms` of the echo up front, so that it never copies itself
    // while growing.
    void Reserve(std::uint64_t ms);
    // What it holds by design for the echo: it grows with the call.
    std::size_t KeptBytes();

private:
    const int index_;
    const bool echoPath_;
    const std::uint32_t seed_;
    const TTalker talker_;
    const std::size_t talkerFrames_;  // 0: a talker with nothing to say
    std::vector<double> taps_;        // the impulse response, at the microphone's rate
    // What the delay line adds to the converter's own delay for the echo
    // delay asked.
    std::uint64_t echoDelayFrames_ = 0;
    double noiseAmplitude_ = 0;

    std::mutex mutex_;                 // the host's harvest against the microphone's fill
    CResampler toMicRate_;             // the loudspeaker's rate to the microphone's
    std::size_t heardFrames_ = 0;      // of the loudspeaker's recording
    std::vector<float> speakerAtMic_;  // the loudspeaker's channel 0 at the microphone's rate
    std::vector<float> echoAtMic_;     // that through the room, before the delay
};

// The talker of `path`, at a rate a microphone of the engine can have.
// Throws std::runtime_error saying why not.
TTalker LoadTalker(const std::string& path);

// The talker's channel 0 at 8 kHz on the call's timeline, for the report;
// a talker shorter than the call starts over at its end, as the microphone
// hears it.
std::vector<float> TalkerAt8k(const TTalker& talker, std::uint32_t durationMs);

}  // namespace tonvel::tool
