// Three-point interpolation (three_point_formula.h) in blocks, to take a
// low-passed stream down to 8 kHz at a non-integer ratio.
//
// Why this design: after the low-pass the stream is oversampled at least 2.7
// times, so a quadratic through three neighbours is accurate enough for 8 kHz
// speech, and it needs no table and no state beyond two history samples and
// where the next output falls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/grow_buffer.h"

namespace NativeAudio {

// What InterpolateBlock carries from block to block: a buffer of two history
// samples followed by one block, and where the next output falls.
struct TBlockInterpolation {
    TGrowBuffer<int16_t> buffer;
    // The next output's position and the next block's first sample, both
    // counted from the stream's first sample. Summing the ratio onto the
    // stream position, rather than onto one rebased at every block, rounds
    // exactly as one long block does; a position less the block start is
    // exact, so the interpolation sees the same offsets too. After a day at
    // 176.4 kHz a double still places them within a few millionths of a sample.
    double position = 0.0;
    double blockStart = 0.0;

    // Room for a block of `samples` behind the history; a new buffer starts
    // with zero history.
    bool Prepare(std::size_t samples) {
        const bool created = buffer.Capacity() == 0;
        if (!buffer.ReservePreserving(samples + 2, 2)) return false;
        if (created) buffer.Data()[0] = buffer.Data()[1] = 0;
        return true;
    }
    void Release() {
        buffer.Release();
        position = 0.0;
        blockStart = 0.0;
    }
};

// The most samples InterpolateBlock gives for a block of `sourceLength`: the
// positions it can reach lie in an interval of the block's length, and the
// rounding of their sums may fit one more than the ratio alone allows.
inline int32_t MaxInterpolatedLength(int32_t sourceLength, double ratio) {
    return static_cast<int32_t>(sourceLength / ratio) + 2;
}

// Output samples at the stream positions 0, ratio, 2 * ratio, ... (each the
// previous plus the ratio), every one as soon as the three points it reads
// have arrived: the source sample j is the point j, the last two samples of
// the previous block the points -2 and -1 (zeros for a new buffer). A position
// whose last point is the sample after the block waits for the next block, so
// a stream cut into blocks of any size gives exactly the samples of one long
// block. The destination needs room for MaxInterpolatedLength samples.
// Produces nothing when the buffer cannot grow or the ratio is not at least 1.
void InterpolateBlock(TBlockInterpolation& state, const int16_t* source, int32_t sourceLength,
                      int16_t* destination, int32_t& destinationLength, double ratio);

// The plain loop that InterpolateBlock follows bit for bit: each position the
// previous plus the ratio. InterpolateBlock takes it whenever its closed form
// (block_interpolation.cpp) does not hold, and always when UseShortcuts() is false.
void InterpolateBlockPlain(TBlockInterpolation& state, const int16_t* source, int32_t sourceLength,
                           int16_t* destination, int32_t& destinationLength, double ratio);

}  // namespace NativeAudio
