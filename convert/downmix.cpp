// Vector kernels of the down-mix for the packed layouts devices use most:
// stereo and mono 32-bit float and stereo 16-bit. Each step loads its eight
// frames before it stores their eight samples, and the stores stay behind the
// next step's loads, so in-place operation is safe. The results equal the
// plain loop's for every input (saturation and NaN included).
#include "convert/downmix.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TONVEL_DOWNMIX_X86 1
#endif

namespace NativeAudio::Downmix {

#if defined(TONVEL_DOWNMIX_X86)

namespace {

#define TONVEL_AVX2 __attribute__((target("avx2")))

// Scaled, NaN to 0, held inside +-65536, truncated: TruncateScaled on 8 lanes.
TONVEL_AVX2 inline __m256i TruncateScaled8(__m256 v, __m256 scale) {
    v = _mm256_mul_ps(v, scale);
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-65536.0f)), _mm256_set1_ps(65536.0f));
    return _mm256_cvttps_epi32(v);
}

// Eight 32-bit lanes to eight saturated 16-bit samples, in order.
TONVEL_AVX2 inline void StoreSaturated(__m256i v, int16_t* out) {
    const __m128i packed =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

TONVEL_AVX2 int32_t FloatStereo(const uint8_t* in, int32_t frames, int16_t* out) {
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

TONVEL_AVX2 int32_t FloatMono(const uint8_t* in, int32_t frames, int16_t* out) {
    const __m256 scale = _mm256_set1_ps(32768.0f);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const uint8_t* p = in + static_cast<std::ptrdiff_t>(i) * 4;
        StoreSaturated(TruncateScaled8(_mm256_loadu_ps(reinterpret_cast<const float*>(p)), scale),
                       out + i);
    }
    return i;
}

TONVEL_AVX2 int32_t Pcm16Stereo(const uint8_t* in, int32_t frames, int16_t* out) {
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

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

}  // namespace

void Run(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames,
         int16_t* out) {
    int32_t done = 0;
    if (HasAvx2()) {
        if (key == kSampleKeyFloat32 && stereo && stride == 8) {
            done = FloatStereo(in, frames, out);
        } else if (key == kSampleKeyFloat32 && !stereo && stride == 4) {
            done = FloatMono(in, frames, out);
        } else if (key == kSampleKeyPcm16 && stereo && stride == 4) {
            done = Pcm16Stereo(in, frames, out);
        }
    }
    Plain(key, stereo, stride, in + static_cast<std::ptrdiff_t>(done) * stride, frames - done,
          out + done);
}

#else

void Run(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames,
         int16_t* out) {
    Plain(key, stereo, stride, in, frames, out);
}

#endif

}  // namespace NativeAudio::Downmix
