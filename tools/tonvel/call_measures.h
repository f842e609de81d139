// The measures of a call, taken from its recordings and the playouts' own
// counts after the fact or between its steps: levels, the lag between two
// signals, the cancellers' echo return loss enhancement, mouth to ear, and
// the receiving playout over one interval. Nothing here touches the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tonvel/native_audio.h>

#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

// Mean square of a stretch.
double Energy(const float* samples, std::size_t count);

// Channel 0 of `interleaved`, averaged in blocks of `factor` frames.
std::vector<float> MonoBlocks(const std::vector<float>& interleaved, std::uint16_t channels,
                              std::uint32_t factor);

// The lag (in samples of `later`) at which `later` best matches `earlier`,
// searched up to `maxLag`; -1 when either is silent.
int BestLag(const std::vector<float>& earlier, const std::vector<float>& later, int maxLag);

// The canceller's share of the echo over the stretches where only the far
// end talked; none when too few such stretches.
std::optional<double> EchoReturnLossEnhancement(const TPartyResult& near);

// From the talker (8 kHz, on the call's timeline) to the far loudspeaker's
// channel 0 as played, in ms; -1 when either is silent.
int MouthToEarMs(const std::vector<float>& talker, const std::vector<float>& farLoudspeaker);

// The receiving playout over the interval from `last` (none: the start) to
// `now`, at `ms` of the call.
TPlayoutSample PlayoutSample(std::uint64_t ms, const NativeAudio::TPlayoutStatistics& now,
                             const std::optional<NativeAudio::TPlayoutStatistics>& last);

}  // namespace tonvel::tool
