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

std::vector<float> CSpeakerLevels::Envelope() const {
    // As Envelope() does it, from the sums it would take.
    constexpr std::size_t kSmoothMs = 10;
    constexpr std::uint32_t perMs = kSpeakerRateHz / 1000;
    std::vector<float> out(msSquares_.size());
    double running = 0;
    for (std::size_t m = 0; m < msSquares_.size(); ++m) {
        running += std::sqrt(msSquares_[m] / perMs);
        if (m >= kSmoothMs) running -= std::sqrt(msSquares_[m - kSmoothMs] / perMs);
        out[m] = static_cast<float>(running / kSmoothMs);
    }
    return out;
}

CSpeakerLevels SpeakerLevels(const std::vector<float>& interleaved) {
    CSpeakerLevels levels;
    levels.Add(interleaved.data(), interleaved.size() / kSpeakerChannels);
    return levels;
}

}  // namespace tonvel::tool
