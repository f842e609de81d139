// The scalar three-point (quadratic Lagrange) formula: the definition that
// block interpolation, the to-device frame writer and the vector kernel all
// follow bit for bit.
#pragma once

#include <cstdint>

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

}  // namespace NativeAudio
