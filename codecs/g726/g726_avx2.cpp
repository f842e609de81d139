// The G.726 step on AVX2 with LZCNT: the plain step (g726_step.h) rearranged
// so that less of it stands between one sample and the next.
//
// Why this design: the step is a feedback loop, so what bounds it is the
// longest path from one signal estimate to the next and, once that is short,
// the instruction count. The six zero products and the six zero updates are
// lane-wise: one 256-bit register holds b0..b5 (two lanes idle) and another
// the matching dq[0..5], each history value packed in one 32-bit entry (sign
// in bit 31, 157 - exponent in bits 16..23, mantissa in bits 8..13) so that
// one vpmaddwd, an add, an and and one variable shift give the rounded
// product. A coefficient's exponent and mantissa come from its conversion to
// float (exact below 2^24; a zero magnitude is taken as 0.5, whose float has
// the small float's exponent 0 and mantissa 32), so no lane needs a log2. The
// zero updates need only the sign of the difference, which the code gives,
// so they start as soon as the code is there. The two pole products are
// scalar with LZCNT: each waits on this sample (the new poles on the sign of
// the partial reconstruction, a0's product on the reconstruction itself), and
// a scalar product is far shorter than a trip through the vector lanes. The
// encoder's new poles are chosen among candidates worked out for each sign
// before that sign is known (its code comes last, so the step waits on it);
// the decoder knows the sign early and, bound by instruction count rather
// than by that wait, works out just the one. sez is summed from the zero
// lanes alone, so neither waits on the other. The encoder knows y before its
// code, so it works out the magnitudes and history entries of all codes in
// one register and looks its code's up; the quantiser counts thresholds
// with one load from a table over the clamped log-domain difference. td is
// not kept (it always equals a1 < -11776). Both loops keep the whole step
// inline, so the working half stays in registers across samples. The file
// calls only intrinsics and its own functions: an inline function shared
// with the plain files, compiled here with AVX2, could be the copy the
// linker keeps for all of them.
#include "codecs/g726/g726_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "codecs/g726/g726.h"

namespace NativeAudio {

namespace {

// The quantiser's threshold count for clamp(dln, kLowest, kHighest), already
// turned into the code: the first half for a non-negative difference, the
// second for a negative one.
constexpr int32_t kLowest = -125;
constexpr int32_t kHighest = 400;
constexpr int32_t kSpan = kHighest - kLowest + 1;

// low <= high at every use.
inline int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return std::min(std::max(v, low), high);
}

inline int32_t Sign(int32_t v) {
    return (v > 0 ? 1 : 0) - (v < 0 ? 1 : 0);
}

// The row's per-code columns as the step reads them, and the quantiser's
// codes, at fixed addresses so the loops keep no pointer to them.
struct TTables {
    alignas(32) int32_t levels[16];
    int32_t f9[16];   // F << 9
    int32_t f11[16];  // F << 11
    int32_t w5[16];   // W << 5
    uint8_t codes[2 * kSpan];
};

// The thresholds are the row's (ascending, 7 before the sentinel, the first
// at kLowest and the seventh below kHighest); the codes follow Quantise: the
// count, or its complement for a negative difference, and the all-ones code
// for a non-negative difference below every threshold.
TTables MakeTables(const TG726RateRow& row) {
    TTables t{};
    for (int32_t code = 0; code < 16; ++code) {
        t.levels[code] = row.levels[code];
        t.f9[code] = row.f[code] << 9;
        t.f11[code] = row.f[code] << 11;
        t.w5[code] = row.w[code] << 5;
    }
    for (int32_t dln = kLowest; dln <= kHighest; ++dln) {
        int32_t count = 0;
        for (int32_t k = 0; k < 7; ++k) count += row.thresholds[k] < dln ? 1 : 0;
        t.codes[dln - kLowest] = static_cast<uint8_t>(count == 0 ? 15 : count);
        t.codes[kSpan + dln - kLowest] = static_cast<uint8_t>(15 - count);
    }
    return t;
}

// The row is constant data of another file, set before any initialiser runs.
const TTables kTables = MakeTables(*G726SelectRateRow(32000));

// The code of the difference d at scale y, as Quantise gives it.
inline int32_t Quantise(int32_t d, int32_t y) {
    const int32_t signMask = d >> 31;
    const uint32_t m = static_cast<uint32_t>(d ^ signMask) - static_cast<uint32_t>(signMask);
    const int32_t e = 31 - static_cast<int32_t>(_lzcnt_u32(m | 1));
    const int32_t dln = e * 128 + static_cast<int32_t>(((m << 7) >> e) & 127) - (y >> 2);
    return kTables.codes[(signMask & kSpan) + Clamp(dln, kLowest, kHighest) - kLowest];
}

// A history value's packed entry: sign in bit 31, 157 - exponent in bits
// 16..23, mantissa in bits 8..13. Of a magnitude m below 2^16 and a sign (0
// or 1) the exponent is m's bit length, the mantissa (m * 64) >> exponent, or
// 32 for a zero m.
inline uint32_t Entry(uint32_t m, int32_t sign) {
    const int32_t exponent = 32 - static_cast<int32_t>(_lzcnt_u32(m));
    const uint32_t mantissa = ((m << 6) >> exponent) | 32;
    return (static_cast<uint32_t>(sign) << 31) | (static_cast<uint32_t>(157 - exponent) << 16) |
           (mantissa << 8);
}

inline uint32_t EntryOf(const TG726SmallFloat& f) {
    return (static_cast<uint32_t>(f.sign) << 31) | (static_cast<uint32_t>(157 - f.exponent) << 16) |
           (static_cast<uint32_t>(f.mantissa) << 8);
}

inline TG726SmallFloat FloatOf(uint32_t entry) {
    return {static_cast<int32_t>(entry >> 31), 157 - static_cast<int32_t>((entry >> 16) & 255),
            static_cast<int32_t>((entry >> 8) & 63)};
}

// CoefficientProduct of the plain blocks on an entry, with LZCNT for the
// exponent.
inline int32_t ScalarProduct(int32_t coefficient, uint32_t g) {
    const int32_t v = coefficient >> 2;
    const int32_t signMask = v >> 31;
    const uint32_t m = static_cast<uint32_t>((v ^ signMask) - signMask);
    const int32_t exponent = 32 - static_cast<int32_t>(_lzcnt_u32(m));
    const int32_t mantissa = static_cast<int32_t>(((m << 6) >> exponent) | 32);
    const int32_t rounded = (mantissa * static_cast<int32_t>((g >> 8) & 63) + 48) >> 4;
    const int32_t shift = static_cast<int32_t>((g >> 16) & 255) - 126 - exponent;
    const int32_t r = (rounded << 12) >> shift;
    const int32_t differ = signMask ^ (static_cast<int32_t>(g) >> 31);
    return static_cast<int16_t>((r ^ differ) - differ);
}

// Lanes: b0 b1 idle idle b2 b3 b4 b5 (coefficients), dq[0] dq[1] idle idle
// dq[2] dq[3] dq[4] dq[5] (history). An idle lane's entry shifts its product
// to 0 whatever its coefficient holds.
constexpr int32_t kLaneOf[6] = {0, 1, 4, 5, 6, 7};
constexpr uint32_t kIdleEntry = 255u << 16;

// The eight lane products as the plain step sums them (16-bit, sign-extended).
inline __m256i Products(__m256i c, __m256i e) {
    const __m256i v = _mm256_srai_epi32(c, 2);
    const __m256i m = _mm256_abs_epi32(v);
    const __m256i bits =
        _mm256_castps_si256(_mm256_max_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(0.5f)));
    const __m256i biased = _mm256_srli_epi32(bits, 23);  // 126 + exponent
    const __m256i mantissa =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(bits, 18), _mm256_set1_epi32(31)),
                        _mm256_set1_epi32(32));
    const __m256i product =
        _mm256_madd_epi16(mantissa, _mm256_and_si256(e, _mm256_set1_epi32(0x3F00)));
    // ((fm * gm + 48) >> 4) << 12, from fm * gm * 256.
    const __m256i rounded = _mm256_and_si256(_mm256_add_epi32(product, _mm256_set1_epi32(12288)),
                                             _mm256_set1_epi32(~0xFFF));
    const __m256i count = _mm256_sub_epi32(
        _mm256_and_si256(_mm256_srli_epi32(e, 16), _mm256_set1_epi32(255)), biased);
    const __m256i r = _mm256_srlv_epi32(rounded, count);
    // Bit 31 is the sign of the product; or-ing in 1 keeps it from being 0.
    const __m256i sign = _mm256_or_si256(_mm256_xor_si256(e, v), _mm256_set1_epi32(1));
    return _mm256_madd_epi16(_mm256_sign_epi32(r, sign), _mm256_set1_epi32(1));
}

inline int32_t SumOfLanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x01));
    return _mm_cvtsi128_si32(s);
}

// td is not kept: after every step it equals a1 < -11776 (a transition
// clears both), and G726RunsAvx2 takes only halves where it does.
struct TFastHalf {
    __m256i c;
    __m256i e;
    int32_t a0, a1, pk0, pk1, ap, yu, yl, dms, dml, se, sez, y;
    uint32_t sr0, sr1;  // entries
};

inline void Load(const TG726Half& h, TFastHalf& w) {
    alignas(32) int32_t c[8] = {h.b[0], h.b[1], 0, 0, h.b[2], h.b[3], h.b[4], h.b[5]};
    alignas(32) uint32_t e[8];
    for (int32_t i = 0; i < 6; ++i) e[kLaneOf[i]] = EntryOf(h.dq[i]);
    e[2] = e[3] = kIdleEntry;
    w.c = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
    w.e = _mm256_load_si256(reinterpret_cast<const __m256i*>(e));
    w.a0 = h.a[0];
    w.a1 = h.a[1];
    w.pk0 = h.pk[0];
    w.pk1 = h.pk[1];
    w.ap = h.ap;
    w.yu = h.yu;
    w.yl = h.yl;
    w.dms = h.dms;
    w.dml = h.dml;
    w.se = h.se;
    w.sez = h.sez;
    w.y = h.y;
    w.sr0 = EntryOf(h.sr[0]);
    w.sr1 = EntryOf(h.sr[1]);
}

inline void Store(const TFastHalf& w, TG726Half& h) {
    alignas(32) int32_t c[8];
    alignas(32) uint32_t e[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), w.c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(e), w.e);
    for (int32_t i = 0; i < 6; ++i) {
        h.b[i] = c[kLaneOf[i]];
        h.dq[i] = FloatOf(e[kLaneOf[i]]);
    }
    h.sr[0] = FloatOf(w.sr0);
    h.sr[1] = FloatOf(w.sr1);
    h.a[0] = w.a0;
    h.a[1] = w.a1;
    h.pk[0] = w.pk0;
    h.pk[1] = w.pk1;
    h.ap = w.ap;
    h.yu = w.yu;
    h.yl = w.yl;
    h.dms = w.dms;
    h.dml = w.dml;
    h.td = w.a1 < -11776 ? 1 : 0;
    h.se = w.se;
    h.sez = w.sez;
    h.y = w.y;
}

// Sign of the quantised difference per code, for y >= 0, where every code
// but 0 and 15 has a non-zero magnitude.
constexpr int32_t kDifferenceSign[16] = {0, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, 0};

// kEncode: the code comes from the quantiser just before the step, so the
// magnitudes of all codes are worked out before it is known; a decoder knows
// its code early and works out just the one.
template <bool kEncode>
[[gnu::always_inline]] inline int16_t Step(TFastHalf& w, int32_t code) {
    const int32_t td = w.a1 < -11776 ? 1 : 0;
    // The zeros' gradient needs only the code, so the lanes start at once.
    const int32_t gradient = 128 * kDifferenceSign[code];
    const __m256i lanes =
        _mm256_sub_epi32(_mm256_add_epi32(w.c, _mm256_sign_epi32(_mm256_set1_epi32(gradient), w.e)),
                         _mm256_srai_epi32(w.c, 8));
    const int32_t leaked1 = w.a1 - (w.a1 >> 7);
    const int32_t leaked0 = w.a0 - (w.a0 >> 8);
    const int32_t x = -w.a0 * w.pk0;
    // The encoder's code comes late, so it works out the poles for each sign
    // of the partial reconstruction before that sign is known; the decoder
    // knows the sign early and works out just the one.
    [[maybe_unused]] int32_t a1Plus, a1Minus, a1Zero, a0Plus, a0Minus, a0Zero;
    if constexpr (kEncode) {
        a1Plus = Clamp(leaked1 + 128 * w.pk1 + Clamp(x >> 5, -256, 255), -12288, 12288);
        a1Minus = Clamp(leaked1 - 128 * w.pk1 + Clamp((-x) >> 5, -256, 255), -12288, 12288);
        a1Zero = Clamp(leaked1, -12288, 12288);
        a0Plus = Clamp(leaked0 + 192 * w.pk0, a1Plus - 15360, 15360 - a1Plus);
        a0Minus = Clamp(leaked0 - 192 * w.pk0, a1Minus - 15360, 15360 - a1Minus);
        a0Zero = Clamp(leaked0, a1Zero - 15360, 15360 - a1Zero);
    }

    // Inverse quantiser, for all codes at once since y is known before the
    // code: the magnitudes and their history entries of codes 0..7, then
    // mirrored for 8..15 (the levels are symmetric), the entries with the
    // code's sign.
    alignas(32) int32_t magnitudes[16];
    alignas(32) uint32_t entries[16];
    if constexpr (kEncode) {
        const __m256i dql =
            _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(kTables.levels)),
                             _mm256_set1_epi32(w.y >> 2));
        const __m256i negative = _mm256_srai_epi32(dql, 31);
        const __m256i positive = _mm256_andnot_si256(negative, dql);
        const __m256i dex = _mm256_and_si256(_mm256_srai_epi32(positive, 7), _mm256_set1_epi32(15));
        const __m256i dqt = _mm256_add_epi32(_mm256_and_si256(positive, _mm256_set1_epi32(127)),
                                             _mm256_set1_epi32(128));
        const __m256i m = _mm256_andnot_si256(
            negative, _mm256_srlv_epi32(_mm256_slli_epi32(dqt, 7),
                                        _mm256_sub_epi32(_mm256_set1_epi32(14), dex)));
        const __m256i bits =
            _mm256_castps_si256(_mm256_max_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(0.5f)));
        const __m256i entry = _mm256_or_si256(
            _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(283), _mm256_srli_epi32(bits, 23)),
                              16),
            _mm256_slli_epi32(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(bits, 18),
                                                               _mm256_set1_epi32(31)),
                                              _mm256_set1_epi32(32)),
                              8));
        const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(magnitudes), m);
        _mm256_store_si256(reinterpret_cast<__m256i*>(magnitudes + 8),
                           _mm256_permutevar8x32_epi32(m, reverse));
        _mm256_store_si256(reinterpret_cast<__m256i*>(entries), entry);
        _mm256_store_si256(reinterpret_cast<__m256i*>(entries + 8),
                           _mm256_or_si256(_mm256_permutevar8x32_epi32(entry, reverse),
                                           _mm256_set1_epi32(INT32_MIN)));
    }
    const int32_t codeSign = code >> 3;
    int32_t dqMagnitude;
    if constexpr (kEncode) {
        dqMagnitude = magnitudes[code];
    } else {
        // A zero-magnitude level is INT32_MIN, far enough below -y / 4.
        const int32_t dql = kTables.levels[code] + (w.y >> 2);
        const int32_t keep = ~(dql >> 31);
        const int32_t dqlPositive = dql & keep;
        const int32_t dex = (dqlPositive >> 7) & 15;
        const int32_t dqt = 128 + (dqlPositive & 127);
        dqMagnitude = ((dqt << 7) >> (14 - dex)) & keep;
    }
    const int32_t dq = (dqMagnitude ^ -codeSign) + codeSign;
    const int32_t r = w.se + dq;

    const int32_t ylInt = w.yl >> 15;
    const int32_t ylFrac = (w.yl >> 10) & 31;
    const int32_t threshold = ylInt > 9 ? 31 << 10 : (32 + ylFrac) << ylInt;
    const bool transition = td == 1 && dqMagnitude > ((threshold + (threshold >> 1)) >> 1);

    const int32_t partial = w.sez + dq;
    const int32_t pk0 = Sign(partial);
    int32_t a1, a0;
    if constexpr (kEncode) {
        a1 = partial > 0 ? a1Plus : a1Zero;
        a1 = partial < 0 ? a1Minus : a1;
        a0 = partial > 0 ? a0Plus : a0Zero;
        a0 = partial < 0 ? a0Minus : a0;
    } else {
        a1 = Clamp(leaked1 + 128 * (pk0 * w.pk1) + Clamp((x * pk0) >> 5, -256, 255), -12288, 12288);
        a0 = Clamp(leaked0 + 192 * (pk0 * w.pk0), a1 - 15360, 15360 - a1);
    }

    // The lanes move one along; dq[0] takes this difference (the stored sign
    // is the code's, so the all-ones code keeps sign 1 with a zero magnitude).
    const __m256i moved =
        _mm256_permutevar8x32_epi32(w.e, _mm256_setr_epi32(0, 0, 2, 3, 1, 4, 5, 6));
    const uint32_t dqEntry =
        kEncode ? entries[code] : Entry(static_cast<uint32_t>(dqMagnitude), codeSign);
    w.e = _mm256_blend_epi32(
        moved, _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int32_t>(dqEntry))), 0x01);
    if (transition) {
        a0 = a1 = 0;
        w.c = _mm256_setzero_si256();
    } else {
        w.c = lanes;
    }
    w.a0 = a0;
    w.a1 = a1;

    w.pk1 = w.pk0;
    w.pk0 = pk0 != 0 ? pk0 : 1;
    const int32_t r16 = static_cast<int16_t>(r);
    const int32_t rSign = r16 >> 31;
    w.sr1 = w.sr0;
    w.sr0 = Entry(static_cast<uint32_t>((r16 ^ rSign) - rSign), -rSign);

    w.dms += (kTables.f9[code] - w.dms) >> 5;
    w.dml += (kTables.f11[code] - w.dml) >> 7;
    if (transition) {
        w.ap = 256;
    } else {
        const int32_t spread = 4 * w.dms - w.dml;
        // Bitwise, not short-circuit: the terms are cheap, a mispredicted
        // branch is not.
        const bool fast =
            (w.y <= 1535) | (a1 < -11776) | ((spread < 0 ? -spread : spread) >= (w.dml >> 3));
        w.ap += ((fast ? 512 : 0) - w.ap) >> 4;
    }
    w.yu = Clamp(w.y + ((kTables.w5[code] - w.y) >> 5), 544, 5120);
    w.yl += w.yu + ((-w.yl) >> 6);
    const int32_t al = w.ap >= 256 ? 64 : w.ap >> 2;
    w.y = (w.yl + (w.yu - (w.yl >> 6)) * al) >> 6;

    // Signal estimate: the zero lanes, then the poles, each scalar product as
    // soon as its operands are there.
    const int32_t zeros = SumOfLanes(Products(w.c, w.e));
    w.sez = zeros >> 1;
    w.se = (zeros + ScalarProduct(a1, w.sr1) + ScalarProduct(a0, w.sr0)) >> 1;

    return static_cast<int16_t>(Clamp(4 * r, -65535, 65535));
}

// One sample's code, its step applied; kept inline, as a call would take the
// working half through memory every sample.
[[gnu::always_inline]] inline int32_t EncodeOne(TFastHalf& w, int32_t sample,
                                                int16_t* reconstruction) {
    const int32_t code = Quantise(sample / 4 - w.se, w.y);
    const int16_t r = Step<true>(w, code);
    if (reconstruction != nullptr) *reconstruction = r;
    return code;
}

template <bool kKeepReconstruction>
void Encode(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
            int16_t* reconstruction) {
    TFastHalf w;
    Load(encoder, w);
    int16_t* const none = nullptr;
    int32_t n = 0;
    for (; n + 1 < count; n += 2) {
        const int32_t high =
            EncodeOne(w, samples[n], kKeepReconstruction ? &reconstruction[n] : none);
        const int32_t low =
            EncodeOne(w, samples[n + 1], kKeepReconstruction ? &reconstruction[n + 1] : none);
        out[n / 2] = static_cast<uint8_t>((high << 4) | low);
    }
    if (n < count)
        out[n / 2] = static_cast<uint8_t>(
            EncodeOne(w, samples[n], kKeepReconstruction ? &reconstruction[n] : none) << 4);
    Store(w, encoder);
}

}  // namespace

void G726EncodeAvx2(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                    int16_t* reconstruction) {
    if (reconstruction != nullptr)
        Encode<true>(encoder, samples, count, out, reconstruction);
    else
        Encode<false>(encoder, samples, count, out, nullptr);
}

void G726DecodeAvx2(TG726Half& decoder, const uint8_t* data, int32_t byteCount, int16_t* out) {
    TFastHalf w;
    Load(decoder, w);
    for (int32_t k = 0; k < byteCount; ++k) {
        const int32_t byte = data[k];
        out[2 * k] = Step<false>(w, byte >> 4);
        out[2 * k + 1] = Step<false>(w, byte & 15);
    }
    Store(w, decoder);
}

}  // namespace NativeAudio
