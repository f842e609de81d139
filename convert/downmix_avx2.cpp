// Vector kernels of the down-mix for the packed layouts devices use most:
// stereo and mono 32-bit float and stereo 16-bit. Each step loads its eight
// frames before it stores their eight samples, and the stores stay behind the
// next step's loads, so in-place operation is safe. The results equal the
// plain loop's for every input (saturation and NaN included).
//
// Like every *_avx2.cpp file it calls only intrinsics and its own internal
// functions: an inline function shared with the plain files, compiled here
// with -mavx2, could be the copy the linker keeps for all of them.
#include "convert/downmix_avx2.h"

#include <immintrin.h>

#include <cstddef>

#include "convert/sample_keys.h"

namespace NativeAudio::Downmix {

namespace {

// Scaled, NaN to 0, held inside +-65536, truncated: TruncateScaled on 8 lanes.
inline __m256i TruncateScaled8(__m256 v, __m256 scale) {
    v = _mm256_mul_ps(v, scale);
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-65536.0f)), _mm256_set1_ps(65536.0f));
    return _mm256_cvttps_epi32(v);
}

// Eight 32-bit lanes to eight saturated 16-bit samples, in order.
inline void StoreSaturated(__m256i v, int16_t* out) {
    const __m128i packed =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

int32_t FloatStereo(const uint8_t* in, int32_t frames, int16_t* out) {
    const __m256 scale = _mm256_set1_ps(16384.0f);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const uint8_t* p = in + static_cast<std::ptrdiff_t>(i) * 8;
        const __m256i a =
            TruncateScaled8(_mm256_loadu_ps(reinterpret_cast<const float*>(p)), scale);
        const __m256i b =
            TruncateScaled8(_mm256_loadu_ps(reinterpret_cast<const float*>(p + 32)), scale);
        // Pair sums come out as frames 0 1 4 5 | 2 3 6 7; reorder the pairs.
        const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
        StoreSaturated(sums, out + i);
    }
    return i;
}

int32_t FloatMono(const uint8_t* in, int32_t frames, int16_t* out) {
    const __m256 scale = _mm256_set1_ps(32768.0f);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const uint8_t* p = in + static_cast<std::ptrdiff_t>(i) * 4;
        StoreSaturated(TruncateScaled8(_mm256_loadu_ps(reinterpret_cast<const float*>(p)), scale),
                       out + i);
    }
    return i;
}

int32_t Pcm16Stereo(const uint8_t* in, int32_t frames, int16_t* out) {
    const __m256i ones = _mm256_set1_epi16(1);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i v = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(in + static_cast<std::ptrdiff_t>(i) * 4));
        // (L >> 1) + (R >> 1) of each frame as 32 bits, in order.
        const __m256i sums = _mm256_madd_epi16(_mm256_srai_epi16(v, 1), ones);
        StoreSaturated(sums, out + i);
    }
    return i;
}

}  // namespace

int32_t RunAvx2(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames,
                int16_t* out) {
    if (key == kSampleKeyFloat32 && stereo && stride == 8) return FloatStereo(in, frames, out);
    if (key == kSampleKeyFloat32 && !stereo && stride == 4) return FloatMono(in, frames, out);
    if (key == kSampleKeyPcm16 && stereo && stride == 4) return Pcm16Stereo(in, frames, out);
    return 0;
}

}  // namespace NativeAudio::Downmix
