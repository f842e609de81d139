// Why this kernel: after the to-device filter each of the intermediate
// rate's samples (twelve per 8 kHz sample on the way to 48 kHz) is held,
// multiplied by the upsampling factor, shifted and clamped, and the scalar
// loop, which the compiler leaves unvectorised at the project's
// optimisation level, cost as much as a third of the filter. The same
// integer operations eight at a time give the same values: the product fits
// 32 bits, so its low half is all of it.
//
// Like every *_avx2.cpp file it calls only intrinsics.
#include "convert/to_device_scale_avx2.h"

#include <immintrin.h>

namespace NativeAudio {

int32_t ScaleToSamplesAvx2(const int32_t* wide, int32_t count, int32_t hold, int32_t factor,
                           int32_t shift, int32_t limit, int16_t* out) {
    const __m256i holdHigh = _mm256_set1_epi32(hold), holdLow = _mm256_set1_epi32(-hold);
    const __m256i high = _mm256_set1_epi32(limit), low = _mm256_set1_epi32(-limit);
    const __m256i f = _mm256_set1_epi32(factor);
    const __m128i s = _mm_cvtsi32_si128(shift);
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide + j));
        const __m256i held = _mm256_min_epi32(_mm256_max_epi32(w, holdLow), holdHigh);
        const __m256i v = _mm256_sra_epi32(_mm256_mullo_epi32(held, f), s);
        const __m256i c = _mm256_min_epi32(_mm256_max_epi32(v, low), high);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + j),
            _mm_packs_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1)));
    }
    return j;
}

}  // namespace NativeAudio
