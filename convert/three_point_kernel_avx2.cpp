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

// Why this kernel: block interpolation at closed-form positions
// (block_interpolation.cpp), eight outputs per step with nothing carried
// between steps, so the positions are formed here and never stored. Gathers
// are slow on some processors (about sixteen cycles each on the one we
// measure on, two per eight outputs in the kernel above), so each output's
// three points are read as one unaligned 64-bit load of s[i - 2] .. s[i + 1]
// and the eight loads are transposed into the y2, y1, y0 rows. The outputs
// are taken in the order 0 2 4 6 | 1 3 5 7, which is what the transpose of
// two-output halves gives, and put back in order before the store. Each
// value is computed with the scalar formula's operations in its order;
// truncating the clamped value is SaturateToSample for these finite values.
int32_t InterpolateClosedFormAvx2(const int16_t* s, double p0, double d, double start,
                                  int32_t first, int32_t count, int16_t* out) {
    const __m256d p0v = _mm256_set1_pd(p0), dv = _mm256_set1_pd(d), sv = _mm256_set1_pd(start);
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const __m256d eight = _mm256_set1_pd(8.0);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 low = _mm256_set1_ps(-32768.0f), high = _mm256_set1_ps(32767.0f);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Position numbers in the order 0 2 4 6 (k0) and 1 3 5 7 (k1), whole
    // numbers far below 2^53, so adding 8 is exact.
    __m256d k0 = _mm256_cvtepi32_pd(_mm_setr_epi32(first, first + 2, first + 4, first + 6));
    __m256d k1 = _mm256_cvtepi32_pd(_mm_setr_epi32(first + 1, first + 3, first + 5, first + 7));
    const auto toFloat = [](__m256d lo, __m256d hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)),
                                    _mm256_cvtpd_ps(hi), 1);
    };
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256d x0 = _mm256_sub_pd(_mm256_add_pd(p0v, _mm256_mul_pd(k0, dv)), sv);
        const __m256d x1 = _mm256_sub_pd(_mm256_add_pd(p0v, _mm256_mul_pd(k1, dv)), sv);
        k0 = _mm256_add_pd(k0, eight);
        k1 = _mm256_add_pd(k1, eight);
        const __m256d at0 = _mm256_round_pd(x0, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        const __m256d at1 = _mm256_round_pd(x1, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        alignas(16) int32_t i0[4], i1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i0), _mm256_cvttpd_epi32(at0));
        _mm_store_si128(reinterpret_cast<__m128i*>(i1), _mm256_cvttpd_epi32(at1));
        const auto points = [&](int32_t even, int32_t odd) {
            const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + even - 2));
            const __m128i o = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + odd - 2));
            return _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(e, o));
        };
        // Rows (lane 0 | lane 1): outputs 0 | 1, 2 | 3, 4 | 5, 6 | 7, each y2 y1 y0 -.
        const __m256i r0 = points(i0[0], i1[0]);
        const __m256i r1 = points(i0[1], i1[1]);
        const __m256i r2 = points(i0[2], i1[2]);
        const __m256i r3 = points(i0[3], i1[3]);
        const __m256i lo01 = _mm256_unpacklo_epi32(r0, r1), lo23 = _mm256_unpacklo_epi32(r2, r3);
        const __m256i hi01 = _mm256_unpackhi_epi32(r0, r1), hi23 = _mm256_unpackhi_epi32(r2, r3);
        const __m256 y2 = _mm256_cvtepi32_ps(_mm256_unpacklo_epi64(lo01, lo23));
        const __m256 y1 = _mm256_cvtepi32_ps(_mm256_unpackhi_epi64(lo01, lo23));
        const __m256 y0 = _mm256_cvtepi32_ps(_mm256_unpacklo_epi64(hi01, hi23));
        // x - at is exact (x >= 1 and at = ceil(x) <= 2x), so x - (at - 1)
        // and x - (at - 2), the formula's doubles, are its sums with 1 and 2.
        const __m256d c0 = _mm256_sub_pd(x0, at0), c1 = _mm256_sub_pd(x1, at1);
        const __m256 c = toFloat(c0, c1);
        const __m256 b = toFloat(_mm256_add_pd(c0, one), _mm256_add_pd(c1, one));
        const __m256 a = toFloat(_mm256_add_pd(c0, two), _mm256_add_pd(c1, two));
        const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(b, c), y2), half);
        const __m256 t1 = _mm256_mul_ps(_mm256_mul_ps(a, c), y1);
        const __m256 t0 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(a, b), y0), half);
        const __m256 v = _mm256_add_ps(_mm256_sub_ps(t2, t1), t0);
        const __m256i q = _mm256_permutevar8x32_epi32(
            _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, low), high)), order);
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), packed);
    }
    return k;
}

}  // namespace NativeAudio
