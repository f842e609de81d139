// The measures of a call, taken from its recordings and the playouts' own
// counts after the fact or between its steps: levels, mouth to ear per
// second of speech, the cancellers' echo return loss enhancement once they
// had time to adapt, double talk, and the receiving playout over one
// interval. Nothing here touches the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tonvel/native_audio.h>

#include "tools/tonvel/call_figures.h"
#include "tools/tonvel/call_levels.h"
#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

// Mean square of a stretch.
double Energy(const float* samples, std::size_t count);

// A talker speaks in a 20 ms frame whose mean square reaches -40 dBFS, and
// in a 1 s window in which it speaks in at least 20 of the 50 frames
// (400 ms): with less, one syllable makes the window's envelope, and one
// syllable matches another anywhere.
inline constexpr double kSpeakingFrameEnergy = 1e-4;
inline constexpr std::size_t kSpeakingFramesPerSecond = 20;

// A second of speech counts as found at the far loudspeaker when the
// normalised correlation of the two envelopes reaches this at the best lag,
// and the best lag beats every lag more than 50 ms from it by the margin:
// one loud syllable can carry a window's envelope and match another
// syllable anywhere. Over 30 s calls through each codec, with 60 ms jitter
// and reordering, 10 % loss in bursts, or noise at -50 dBFS, the seconds of
// real speech matched at 0.66 to 1.00 (median 0.99), and 218 of 240 pass
// both; the same talker's speech taken from 3.7 s and 6.1 s away peaked at
// -0.51 to 0.77, the other talker against a loudspeaker of full-scale noise
// at 0.18 to 0.40, and babble made of noise syllables against other babble
// at up to 0.88. A second that fails is not measured; the others still are.
inline constexpr double kMinMouthToEarCorrelation = 0.9;
inline constexpr double kMinMouthToEarMargin = 0.1;

// The 1 kHz envelope of channel 0 of `frames` frames of `channels`
// interleaved samples at `perMs` frames a millisecond: the RMS of each
// millisecond, averaged over the last 10.
std::vector<float> Envelope(const float* samples, std::size_t frames, std::uint16_t channels,
                            std::uint32_t perMs);

// Mouth to ear from the talker (8 kHz, on the call's timeline) to the far
// loudspeaker's channel 0 as played (48 kHz stereo): for each second the
// talker speaks in, the lag from 0 to `longestLagMs` at which the far
// loudspeaker's envelope best matches the talker's, kept when it matches at
// kMinMouthToEarCorrelation or better. The figure is the median (the lower of
// two middle seconds, so always a second's own delay) with the least and the
// largest. `reason` says why when no second is measured.
TMouthToEar MeasureMouthToEar(const std::vector<float>& talker,
                              const CSpeakerLevels& farLoudspeaker, std::uint32_t longestLagMs);
TMouthToEar MeasureMouthToEar(const std::vector<float>& talker,
                              const std::vector<float>& farLoudspeaker, std::uint32_t longestLagMs);

// The canceller of `near` (its talker, microphone before and after the
// canceller, loudspeaker as played). Far-end single talk is a 20 ms frame in
// which the loudspeaker has played at -50 dBFS or more over the 100 ms
// before and the near talker has been silent (below -70 dBFS) over that
// frame and the 500 ms before. The enhancement after start-up is over the
// far-end single-talk frames that come once the canceller has had
// `farSingleTalkNeededMs` of them; the first seconds' over those before.
// Double talk: the near talker speaks in the frame while the loudspeaker
// plays; how much of the near talker the canceller keeps there is the
// least-squares gain of the talker in the cleaned microphone over those
// frames against the same over the frames where the near talker speaks
// alone, in dB.
TEchoFigures MeasureEcho(const TPartyResult& near, std::uint32_t farSingleTalkNeededMs);

// The time of far-end single talk before a canceller's enhancement counts:
// the engine's 700 ms filter takes 140 frames (2.8 s) of it to adapt, and 5 s
// leaves it room.
inline constexpr std::uint32_t kFarSingleTalkNeededMs = 5000;

// The receiving playout over the interval from `last` (none: the start) to
// `now`, at `ms` of the call.
TPlayoutSample PlayoutSample(std::uint64_t ms, const NativeAudio::TPlayoutStatistics& now,
                             const std::optional<NativeAudio::TPlayoutStatistics>& last);

}  // namespace tonvel::tool
