// The AVX2 kernel of InterpolateAtPositions, built with -mavx2 alone; call it
// only when UseAvx2Kernels() says so.
#pragma once

#include <cstdint>

namespace NativeAudio {

// The first count rounded down to a multiple of 8 values, exactly as
// InterpolateAtPositions defines them; returns how many it wrote.
int32_t InterpolateAtPositionsAvx2(const int16_t* s, const double* x, const int32_t* i,
                                   int32_t count, float* v);

// Block interpolation at the closed-form positions p0 + k d (k = first,
// first + 1, ...): for each, offset = (p0 + k d) - start and i = ceil(offset),
// out = the three-point value on s[i - 2], s[i - 1], s[i] saturated to 16
// bits. Every i must be at least 2 and s must hold index i + 1. Takes
// `count` rounded down to a multiple of 8; returns how many it wrote.
int32_t InterpolateClosedFormAvx2(const int16_t* s, double p0, double d, double start,
                                  int32_t first, int32_t count, int16_t* out);

}  // namespace NativeAudio
