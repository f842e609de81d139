// The rate filter's fast path, on AVX2.
//
// Why this design: within a section every output waits for the one before it
// (multiply, subtract, shift: about five cycles), and the plain loop runs the
// five sections one after another for each sample, so it is bound by those
// recursions and by the scalar multiplier. Here the sections form a pipeline
// with a skew of kSkew samples: at step t section s (0 to 3) works on sample
// t - kSkew * s, and its input is what section s - 1 produced kSkew steps
// before. Sections 1 to 4 then sit in the four 64-bit lanes of one vector
// register and advance together, one step per sample; the first-order
// section 5 runs beside them in scalar registers on section 4's outputs.
// Every product is exact in 64 bits, as in the plain loop, so the bits are
// the same. The skew is three samples: enough that the path from one
// section's output through the lane shift into the next section's input is
// never the bottleneck, and short enough that filling and draining the
// pipeline costs only a dozen steps per call.
//
// A lane's output is the low 32 bits of the accumulator shifted right
// (logically) by 10: those are exactly the 32 bits the plain loop stores,
// and the vector multiplier reads only the low 32 bits of a lane. The
// symmetric numerators (b0 = b2, and b0 = b1 in section 5) save a multiply
// per section: k0 (x + x2) equals k0 x + k2 x2 because a section input stays
// far inside 32 bits (below a tenth of the range, see CFilterSection::Run),
// so x + x2 cannot wrap.
//
// Like every *_avx2.cpp file it calls only intrinsics and its own internal
// functions: an inline function shared with the plain files, compiled here
// with -mavx2, could be the copy the linker keeps for all of them. So the
// sections come as a plain pointer, not through std::array.
#include "convert/rate_filter_pipeline_avx2.h"

#include <immintrin.h>

#include <cstddef>

#include "convert/filter_section.h"

namespace NativeAudio::Pipeline {

namespace {

constexpr int32_t kSkew = 3;
constexpr int32_t kDepth = 4 * kSkew;  // steps from a sample's entry to section 5
constexpr int32_t kChunk = 64;         // steady-state steps per chunk

inline __m256i Lanes(int64_t a, int64_t b, int64_t c, int64_t d) {
    return _mm256_set_epi64x(d, c, b, a);
}
// Sections 1 to 4 (0 to 3) in lane order.
inline __m256i Sections(int64_t s0, int64_t s1, int64_t s2, int64_t s3) {
    return Lanes(s3, s0, s1, s2);
}

// Keeps the compiler from re-associating a sum: the recursion's critical
// path must be one multiply, one subtraction and one shift.
inline __m256i Pinned(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}
inline int64_t Pinned(int64_t v) {
    __asm__("" : "+r"(v));
    return v;
}

struct TLanes {
    __m256i k0, k1, k3, k4;  // per lane (section); k2 = k0
    __m256i x1, x2, y1, y2;  // delay lines
    // Each lane's outputs of the last three steps, whatever the lane's
    // validity: the next section's input comes from row3.
    __m256i row1, row2, row3;
};

struct TSection5 {
    int64_t c0, c3;  // k1 = k0
    int64_t u1, u2, v1, v2;

    // One sample; u is section 4's output. The output is not narrowed to 32
    // bits on the recursion's path: it always fits (see CFilterSection::Run).
    int32_t Run(int64_t u) {
        const int64_t early = Pinned(c0 * (u + u1));
        const int64_t v = (early - c3 * v1) >> kFilterCoefficientBits;
        u2 = u1;
        u1 = u;
        v2 = v1;
        v1 = v;
        return static_cast<int32_t>(v);
    }
};

// Section 4's output of the sample that section 5 takes at this step.
inline int64_t Section4Output(const TLanes& l) {
    return static_cast<int32_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(l.row3)));
}

// One step of sections 1 to 4. `own` holds section 1's input in lanes 0 and 1. In
// the masked form only the lanes in `valid` advance their delay lines.
template <bool kMasked>
inline void Step(TLanes& l, __m256i own, __m256i valid) {
    // x = [own, row3 lanes 0 1 2]: [own own | row3 lanes 0 1] shifted in
    // place (cheaper than one lane-crossing permute on the path between sections).
    const __m256i x = _mm256_alignr_epi8(_mm256_blend_epi32(l.row3, own, 0x03),
                                         _mm256_permute2x128_si256(l.row3, l.row3, 0x01), 8);
    const __m256i fir = _mm256_add_epi64(_mm256_mul_epi32(l.k0, _mm256_add_epi64(x, l.x2)),
                                         _mm256_mul_epi32(l.k1, l.x1));
    const __m256i early = Pinned(_mm256_sub_epi64(fir, _mm256_mul_epi32(l.k4, l.y2)));
    const __m256i y = _mm256_srli_epi64(_mm256_sub_epi64(early, _mm256_mul_epi32(l.k3, l.y1)),
                                        kFilterCoefficientBits);
    if constexpr (kMasked) {
        l.x2 = _mm256_blendv_epi8(l.x2, l.x1, valid);
        l.x1 = _mm256_blendv_epi8(l.x1, x, valid);
        l.y2 = _mm256_blendv_epi8(l.y2, l.y1, valid);
        l.y1 = _mm256_blendv_epi8(l.y1, y, valid);
        l.row3 = l.row2;
        l.row2 = l.row1;
        l.row1 = y;
    } else {
        // Every lane valid: the rows are the delay lines.
        l.row3 = l.y2;
        l.x2 = l.x1;
        l.x1 = x;
        l.y2 = l.y1;
        l.y1 = y;
    }
}

// Lanes whose section has a sample at step t of a call of `count` samples.
inline __m256i ValidAt(int32_t t, int32_t count) {
    const auto lane = [&](int32_t s) {
        return -int64_t{t - kSkew * s >= 0 && t - kSkew * s < count};
    };
    return Sections(lane(0), lane(1), lane(2), lane(3));
}

// y +- rounding (away from zero) for `count` section 5 outputs, and for the
// narrow form shifted, clamped and packed. Without branches: the signs of a
// signal's samples are not predictable.
template <bool kWide>
inline void Finish(const int32_t* y5, int32_t count, int32_t rounding, int32_t outputShift,
                   int32_t clampLimit, int16_t* narrow, int32_t* wide) {
    const __m256i r = _mm256_set1_epi32(rounding);
    const __m128i shift = _mm_cvtsi32_si128(outputShift);
    const __m256i low = _mm256_set1_epi32(-clampLimit);
    const __m256i high = _mm256_set1_epi32(clampLimit);
    int32_t n = 0;
    for (; n + 16 <= count; n += 16) {
        __m256i t[2];
        for (int32_t h = 0; h < 2; ++h) {
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y5 + n + 8 * h));
            const __m256i sign = _mm256_srai_epi32(y, 31);
            t[h] = _mm256_add_epi32(y, _mm256_sub_epi32(_mm256_xor_si256(r, sign), sign));
            if constexpr (kWide) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + n + 8 * h), t[h]);
            } else {
                t[h] = _mm256_min_epi32(_mm256_max_epi32(_mm256_sra_epi32(t[h], shift), low), high);
            }
        }
        if constexpr (!kWide) {
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(t[0], t[1]), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(narrow + n), packed);
        }
    }
    for (; n < count; ++n) {
        const int32_t sign = y5[n] >> 31;
        const int32_t t = y5[n] + ((rounding ^ sign) - sign);
        if constexpr (kWide) {
            wide[n] = t;
        } else {
            const int32_t c = t >> outputShift;
            narrow[n] = static_cast<int16_t>(c < -clampLimit ? -clampLimit
                                                             : (c > clampLimit ? clampLimit : c));
        }
    }
}

template <bool kWide>
void Run(CFilterSection* s, const int16_t* input, int32_t count, int32_t inputShift,
         int32_t rounding, int32_t outputShift, int32_t clampLimit, int16_t* narrow,
         int32_t* wide) {
    TLanes l;
    l.k0 = Sections(s[0].k0, s[1].k0, s[2].k0, s[3].k0);
    l.k1 = Sections(s[0].k1, s[1].k1, s[2].k1, s[3].k1);
    l.k3 = Sections(s[0].k3, s[1].k3, s[2].k3, s[3].k3);
    l.k4 = Sections(s[0].k4, s[1].k4, s[2].k4, s[3].k4);
    l.x1 = Sections(s[0].x1, s[1].x1, s[2].x1, s[3].x1);
    l.x2 = Sections(s[0].x2, s[1].x2, s[2].x2, s[3].x2);
    l.y1 = Sections(s[0].y1, s[1].y1, s[2].y1, s[3].y1);
    l.y2 = Sections(s[0].y2, s[1].y2, s[2].y2, s[3].y2);
    l.row1 = l.row2 = l.row3 = _mm256_setzero_si256();
    TSection5 s5{s[4].k0, s[4].k3, s[4].x1, s[4].x2, s[4].y1, s[4].y2};

    const auto scaled = [&](int32_t t) { return int64_t{input[t]} * (int64_t{1} << inputShift); };
    alignas(32) int64_t own[kChunk];
    alignas(32) int32_t y5[kChunk];

    // Filling: section s starts at step kSkew * s; section 5 has nothing yet.
    int32_t t = 0;
    for (; t < kDepth; ++t) {
        Step<true>(l, _mm256_set1_epi64x(scaled(t)), ValidAt(t, count));
    }
    // Steady state: every section busy.
    while (t < count) {
        const int32_t steps = count - t < kChunk ? count - t : kChunk;
        for (int32_t i = 0; i < steps; ++i) own[i] = scaled(t + i);
        for (int32_t i = 0; i < steps; ++i) {
            const int64_t u = Section4Output(l);
            Step<false>(l, _mm256_set1_epi64x(own[i]), _mm256_setzero_si256());
            y5[i] = s5.Run(u);
        }
        const std::ptrdiff_t at = t - kDepth;
        Finish<kWide>(y5, steps, rounding, outputShift, clampLimit, kWide ? nullptr : narrow + at,
                      kWide ? wide + at : nullptr);
        t += steps;
    }
    // Draining: sections stop in turn after the last sample. The rows are
    // the delay lines again, since every lane was busy.
    l.row1 = l.y1;
    l.row2 = l.y2;
    for (int32_t i = 0; i < kDepth; ++i, ++t) {
        const int64_t u = Section4Output(l);
        Step<true>(l, _mm256_setzero_si256(), ValidAt(t, count));
        y5[i] = s5.Run(u);
    }
    const std::ptrdiff_t at = count - kDepth;
    Finish<kWide>(y5, kDepth, rounding, outputShift, clampLimit, kWide ? nullptr : narrow + at,
                  kWide ? wide + at : nullptr);

    alignas(32) int64_t v[4][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[0]), l.x1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[1]), l.x2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[2]), l.y1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[3]), l.y2);
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t lane = (i + 1) & 3;
        s[i].x1 = static_cast<int32_t>(v[0][lane]);
        s[i].x2 = static_cast<int32_t>(v[1][lane]);
        s[i].y1 = static_cast<int32_t>(v[2][lane]);
        s[i].y2 = static_cast<int32_t>(v[3][lane]);
        s[i].lastOutput = s[i].y1;
    }
    s[4].x1 = static_cast<int32_t>(s5.u1);
    s[4].x2 = static_cast<int32_t>(s5.u2);
    s[4].y1 = static_cast<int32_t>(s5.v1);
    s[4].y2 = static_cast<int32_t>(s5.v2);
    s[4].lastOutput = s[4].y1;
}

}  // namespace

void RunNarrowAvx2(CFilterSection* sections, int16_t* samples, int32_t count, int32_t inputShift,
                   int32_t outputShift, int32_t rounding, int32_t clampLimit) {
    Run<false>(sections, samples, count, inputShift, rounding, outputShift, clampLimit, samples,
               nullptr);
}

void RunWideAvx2(CFilterSection* sections, const int16_t* input, int32_t count, int32_t inputShift,
                 int32_t rounding, int32_t* output) {
    Run<true>(sections, input, count, inputShift, rounding, 0, 0, nullptr, output);
}

}  // namespace NativeAudio::Pipeline
