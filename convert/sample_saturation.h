// Holding values to the 16-bit sample range. Three operations, not three
// spellings of one: they differ in what they take, how they round and what a
// NaN becomes, and each caller's bits depend on its own.
#pragma once

#include <cstdint>

namespace NativeAudio {

// An integer (a sum, a doubled sample) clamped to -32768 .. 32767.
inline int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// A float clamped to -32768 .. 32767 and kept a float; a NaN passes through.
// Truncating the result gives the saturated sample of any finite value
// without a branch, so loops over it vectorise.
inline float ClampToSampleRange(float v) {
    return v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
}

// A float as a 16-bit sample: truncated toward zero and saturated, NaN as 0.
inline int16_t SaturateToSample(float v) {
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // also catches NaN
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}

}  // namespace NativeAudio
