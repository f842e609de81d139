// The three-point interpolation over many positions at once: the inner loop
// of both block interpolation and the to-device frame writer.
#pragma once

#include <cstdint>

namespace NativeAudio {

// v[k] = InterpolateThreePoint(x[k], i[k], s[i[k]], s[i[k] + 1], s[i[k] + 2])
// (three_point_formula.h) for k < count, bit for bit; `s` must hold index
// i[k] + 2.
void InterpolateAtPositions(const int16_t* s, const double* x, const int32_t* i, int32_t count,
                            float* v);

}  // namespace NativeAudio
