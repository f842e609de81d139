// Three-point (quadratic Lagrange) interpolation, and its use in blocks to
// take a low-passed stream down to 8 kHz at a non-integer ratio.
//
// Why this design: after the low-pass the stream is oversampled at least 2.7
// times, so a quadratic through three neighbours is accurate enough for 8 kHz
// speech, and it needs no table and no state beyond two history samples.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "convert/grow_buffer.h"

namespace NativeAudio {

// ceil(x) for |x| below 2^31, without a library call (the baseline
// instruction set has no rounding instruction, and this runs per sample).
inline int32_t CeilToInt(double x) {
    const int32_t i = static_cast<int32_t>(x);
    return i < x ? i + 1 : i;
}

// The quadratic through y2, y1, y0 standing at the points i - 2, i - 1, i
// (i = ceil(x)), evaluated at x. At an integer x it returns y0 exactly.
inline float InterpolateThreePoint(double x, int32_t i, float y2, float y1, float y0) {
    const double at = i;
    const float a = static_cast<float>(x - (at - 2.0));
    const float b = static_cast<float>(x - (at - 1.0));
    const float c = static_cast<float>(x - at);
    const float t2 = ((b * c) * y2) * 0.5f;
    const float t1 = (a * c) * y1;
    const float t0 = ((a * b) * y0) * 0.5f;
    return (t2 - t1) + t0;
}
inline float InterpolateThreePoint(double x, float y2, float y1, float y0) {
    return InterpolateThreePoint(x, CeilToInt(x), y2, y1, y0);
}

// A float interpolation result as a 16-bit sample: truncated toward zero and
// saturated (the quadratic can overshoot its three points).
inline int16_t SaturateToSample(float v) {
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // also catches NaN
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}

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
