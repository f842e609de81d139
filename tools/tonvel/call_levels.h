// A loudspeaker's levels, as the call's measures take them: gathered as it
// plays, so that an hour's samples need not be kept.
#pragma once

#include <cstddef>
#include <vector>

namespace tonvel::tool {

// What the measures take of a loudspeaker as played (kSpeakerRateHz,
// kSpeakerChannels), gathered as it plays so that its samples need not be
// kept: per millisecond of channel 0, the sum of its squares, from which
// both its envelope (as Envelope gives it) and its level over any stretch
// follow.
class CSpeakerLevels {
public:
    void Add(const float* interleaved, std::size_t frames);
    std::size_t Frames() const { return frames_; }
    // The sum of squares of channel 0 over frames [from, to); `from` a whole
    // millisecond's frame, `to` one too or the end.
    double SquareSum(std::size_t from, std::size_t to) const;
    // Envelope(...) of channel 0 of the frames so far.
    std::vector<float> Envelope() const;
    std::size_t KeptBytes() const { return msSquares_.capacity() * sizeof(double); }

private:
    std::size_t frames_ = 0;
    std::vector<double> msSquares_;  // each whole millisecond's
    double partialSquares_ = 0;      // the millisecond being played
};

// The levels of a whole recording at once.
CSpeakerLevels SpeakerLevels(const std::vector<float>& interleaved);

}  // namespace tonvel::tool
