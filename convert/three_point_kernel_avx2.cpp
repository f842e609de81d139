// Eight positions per step, with the same operations in the same order as the
// scalar formula. The file is built with -mavx2 and not -mfma: with fused
// multiply-adds available the compiler could contract the products and
// differ from the plain loop.
//
// Like every *_avx2.cpp file it calls only intrinsics and its own internal
// functions: an inline function shared with the plain files, compiled here,
// could be the copy the linker keeps for all of them.
#include "convert/three_point_kernel_avx2.h"

#include <immintrin.h>

namespace NativeAudio {

namespace {

// x - (at - d) in double, then rounded to single precision, for 8 positions.
inline __m256 Offsets(__m256d x0, __m256d x1, __m256d at0, __m256d at1, double d) {
    const __m256d dd = _mm256_set1_pd(d);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(x0, _mm256_sub_pd(at0, dd)));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_sub_pd(x1, _mm256_sub_pd(at1, dd)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

}  // namespace

int32_t InterpolateAtPositionsAvx2(const int16_t* s, const double* x, const int32_t* i,
                                   int32_t count, float* v) {
    const __m256 half = _mm256_set1_ps(0.5f);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i + k));
        // 32-bit gathers at 2-byte steps: s[i] | s[i+1] << 16, s[i+1] | s[i+2] << 16.
        const __m256i pair0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), idx, 2);
        const __m256i pair1 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s + 1), idx, 2);
        const __m256 y2 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pair0, 16), 16));
        const __m256 y1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pair0, 16));
        const __m256 y0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pair1, 16));
        const __m256d x0 = _mm256_loadu_pd(x + k), x1 = _mm256_loadu_pd(x + k + 4);
        const __m256d at0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(idx));
        const __m256d at1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(idx, 1));
        const __m256 a = Offsets(x0, x1, at0, at1, 2.0);
        const __m256 b = Offsets(x0, x1, at0, at1, 1.0);
        const __m256 c = Offsets(x0, x1, at0, at1, 0.0);
        const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(b, c), y2), half);
        const __m256 t1 = _mm256_mul_ps(_mm256_mul_ps(a, c), y1);
        const __m256 t0 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(a, b), y0), half);
        _mm256_storeu_ps(v + k, _mm256_add_ps(_mm256_sub_ps(t2, t1), t0));
    }
    return k;
}

}  // namespace NativeAudio
