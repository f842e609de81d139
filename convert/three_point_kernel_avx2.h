// The AVX2 kernel of InterpolateAtPositions, built with -mavx2 alone; call it
// only when UseAvx2Kernels() says so.
#pragma once

#include <cstdint>

namespace NativeAudio {

// The first count rounded down to a multiple of 8 values, exactly as
// InterpolateAtPositions defines them; returns how many it wrote.
int32_t InterpolateAtPositionsAvx2(const int16_t* s, const double* x, const int32_t* i,
                                   int32_t count, float* v);

}  // namespace NativeAudio
