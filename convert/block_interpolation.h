// Three-point interpolation (three_point_formula.h) in blocks, to take a
// low-passed stream down to 8 kHz at a non-integer ratio.
//
// Why this design: after the low-pass the stream is oversampled at least 2.7
// times, so a quadratic through three neighbours is accurate enough for 8 kHz
// speech, and it needs no table and no state beyond two history samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/grow_buffer.h"

namespace NativeAudio {

// What InterpolateBlock carries from block to block: a buffer of two history
// samples followed by one block, and where the next output falls.
struct TBlockInterpolation {
    TGrowBuffer<int16_t> buffer;
    double position = 0.0;  // of the next output, in samples of the next block

    // Room for a block of `samples` behind the history (plus one sample for a
    // position just past the block); a new buffer starts with zero history.
    bool Prepare(std::size_t samples) {
        const bool created = buffer.Capacity() == 0;
        if (!buffer.ReservePreserving(samples + 3, 2)) return false;
        if (created) buffer.Data()[0] = buffer.Data()[1] = 0;
        return true;
    }
    void Release() {
        buffer.Release();
        position = 0.0;
    }
};

// Output samples at the positions p, p + ratio, p + 2 * ratio, ... below
// sourceLength, where p is the carried position (0 for a new state), so a
// stream cut into blocks of any size keeps its exact output rate; the first
// block gives ceil(sourceLength / ratio) samples. The source sample j is the
// point j, the last two samples of the previous block the points -2 and -1
// (zeros for a new buffer), and a position past the last sample reads the
// last sample again. Produces nothing when the buffer cannot grow or the
// ratio is not at least 1.
void InterpolateBlock(TBlockInterpolation& state, const int16_t* source, int32_t sourceLength,
                      int16_t* destination, int32_t& destinationLength, double ratio);

}  // namespace NativeAudio
