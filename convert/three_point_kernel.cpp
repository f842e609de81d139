// Why this design: the positions themselves must be accumulated one after
// another (each is the previous plus the step, in double precision, and that
// sum is what the stream's timing is), but the interpolation at a known
// position is independent of its neighbours. So callers lay out positions
// first and a kernel evaluates them; the AVX2 one (three_point_kernel_avx2.cpp)
// takes eight per step and this file's plain loop the rest.
#include "convert/three_point_kernel.h"

#include "convert/cpu_features.h"
#include "convert/three_point_formula.h"
#include "convert/three_point_kernel_avx2.h"

namespace NativeAudio {

void InterpolateAtPositions(const int16_t* s, const double* x, const int32_t* i, int32_t count,
                            float* v) {
    int32_t k = 0;
#if defined(TONVEL_CONVERT_AVX2)
    if (UseAvx2Kernels()) k = InterpolateAtPositionsAvx2(s, x, i, count, v);
#endif
    for (; k < count; ++k) {
        v[k] = InterpolateThreePoint(x[k], i[k], s[i[k]], s[i[k] + 1], s[i[k] + 2]);
    }
}

}  // namespace NativeAudio
