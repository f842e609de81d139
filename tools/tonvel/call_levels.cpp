#include "tools/tonvel/call_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

void CSpeakerLevels::Add(const float* interleaved, std::size_t frames) {
    constexpr std::size_t perMs = kSpeakerRateHz / 1000;
    for (std::size_t f = 0; f < frames; ++f) {
        const double v = interleaved[f * kSpeakerChannels];
        partialSquares_ += v * v;
        if (++frames_ % perMs == 0) {
            msSquares_.Push(partialSquares_);
            partialSquares_ = 0;
        }
    }
}

double CSpeakerLevels::SquareSum(std::size_t from, std::size_t to) const {
    constexpr std::size_t perMs = kSpeakerRateHz / 1000;
    to = std::min(to, frames_);
    if (from >= to) return 0.0;
    double sum = 0;
    for (std::size_t ms = from / perMs; ms < to / perMs; ++ms) sum += msSquares_[ms];
    if (to == frames_ && to % perMs != 0 && from <= to - to % perMs) sum += partialSquares_;
    return sum;
}

CSpeakerLevels SpeakerLevels(const std::vector<float>& interleaved) {
    CSpeakerLevels levels;
    levels.Add(interleaved.data(), interleaved.size() / kSpeakerChannels);
    return levels;
}

}  // namespace tonvel::tool
