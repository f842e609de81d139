// Building blocks of the G.726 step: floor(log2), the small-float form, the
// small-float product, the log-domain quantiser and its inverse.
//
// Why this design: the step runs these eight to a dozen times per sample, so
// each is a short branch-free inline function. log2 is one load from a
// 256-entry table after selecting the byte to look at; the product shifts a
// 64-bit value once instead of choosing between a left and a right shift;
// signs are applied with xor/subtract masks. Every block gives exactly the
// integer result of the plain formula next to it (the tests compare them over
// their whole input range).
#pragma once

#include <array>
#include <cstdint>

#include "codecs/g726/g726_state.h"

namespace NativeAudio::G726 {

inline constexpr std::array<uint8_t, 256> MakeLog2Table() {
    std::array<uint8_t, 256> table{};
    for (int v = 2; v < 256; ++v) table[v] = static_cast<uint8_t>(table[v / 2] + 1);
    return table;
}

// floor(log2(v)) for v in [0, 255], 0 for 0.
inline constexpr std::array<uint8_t, 256> kLog2Table = MakeLog2Table();

// floor(log2(v)) for v below 65536, 0 for 0: the high byte's entry plus 8 when
// the high byte is non-zero, else the low byte's entry.
inline int32_t Log2Below65536(uint32_t v) {
    const int32_t shift = (v >> 8) != 0 ? 8 : 0;
    return kLog2Table[v >> shift] + shift;
}

// floor(log2(v)) for any v, 0 for 0. The quantiser's input can exceed 16 bits
// when the predictor runs far from the signal.
inline int32_t Log2(uint32_t v) {
    const int32_t shift = (v >> 16) != 0 ? 16 : 0;
    return Log2Below65536(v >> shift) + shift;
}

// Small float of a magnitude m with a separate sign: exponent = bit length of
// m, mantissa = (m * 64) >> exponent; a zero magnitude has exponent 0 and
// mantissa 32. The bit length is floor(log2(2m)), and a non-zero mantissa
// always has bit 5 set, so or-ing in 32 only changes the zero case.
inline TG726SmallFloat MagnitudeToSmallFloat(uint32_t m, int32_t sign) {
    const int32_t exponent = Log2(m << 1);
    return {sign, exponent, static_cast<int32_t>(((m << 6) >> exponent) | 32)};
}

// The same for m below 32768, where log2(2m) needs only the 16-bit lookup.
inline TG726SmallFloat SmallMagnitudeToSmallFloat(uint32_t m, int32_t sign) {
    const int32_t exponent = Log2Below65536(m << 1);
    return {sign, exponent, static_cast<int32_t>(((m << 6) >> exponent) | 32)};
}

// Small float of the low 16 bits of value.
inline TG726SmallFloat ToSmallFloat(int32_t value) {
    const int32_t v = static_cast<int16_t>(value);
    const int32_t signMask = v >> 31;  // 0 or -1; masks keep this free of branches
    return MagnitudeToSmallFloat(static_cast<uint32_t>((v ^ signMask) - signMask), -signMask);
}

// Product of a coefficient f and a history value g, truncated to 16 bits:
// r = ((fm * gm + 48) >> 4) * 128, shifted left by e - 26 or right by 26 - e
// (e = sum of exponents), negated when the signs differ. One right shift of
// r * 64 by 32 - e gives both cases exactly, since e is at most 32.
inline int32_t Product(const TG726SmallFloat& f, const TG726SmallFloat& g) {
    const int64_t rounded = (f.mantissa * g.mantissa + 48) >> 4;
    const int32_t exponent = f.exponent + g.exponent;
    const int32_t r = static_cast<int32_t>((rounded << 13) >> (32 - exponent));
    const int32_t differ = f.sign ^ g.sign;
    return static_cast<int16_t>((r ^ -differ) + differ);
}

// A history value (quantised difference or reconstructed sample) as the step
// keeps it while it runs: the sign as a mask and 31 - exponent, so that a
// product needs one subtraction for its shift and two xors for its sign.
struct THistoryFloat {
    int32_t signMask;   // 0 or -1
    int32_t shiftBase;  // 31 - exponent
    int32_t mantissa;
};

inline THistoryFloat ToHistoryFloat(const TG726SmallFloat& f) {
    return {-f.sign, 31 - f.exponent, f.mantissa};
}

inline TG726SmallFloat FromHistoryFloat(const THistoryFloat& f) {
    return {-f.signMask, 31 - f.shiftBase, f.mantissa};
}

// Product of the small float of coefficient / 4 with a history value. A
// coefficient stays within [-32768, 32768], so its small float has exponent
// at most 14 and the exponent sum at most 30: r * 32 shifted right by
// 31 - e (at least 1) is then exact in 32 bits, the same value as Product.
inline int32_t CoefficientProduct(int32_t coefficient, const THistoryFloat& g) {
    const int32_t v = coefficient >> 2;
    const int32_t signMask = v >> 31;
    const uint32_t m = static_cast<uint32_t>((v ^ signMask) - signMask);
    const int32_t exponent = Log2Below65536(m << 1);
    const int32_t mantissa = static_cast<int32_t>(((m << 6) >> exponent) | 32);
    const int32_t rounded = (mantissa * g.mantissa + 48) >> 4;
    const int32_t r = (rounded << 12) >> (g.shiftBase - exponent);
    const int32_t differ = signMask ^ g.signMask;
    return static_cast<int16_t>((r ^ differ) - differ);
}

// Index of the difference d against the log-domain thresholds of a row with
// kCodeSize-bit codes, scaled by y (Q9 log2): dln = log2|d| in Q7 minus y / 4.
// Such a row has 2^(kCodeSize - 1) - 1 ascending thresholds before its
// sentinel, so counting those below dln equals counting the leading ones.
template <int32_t kCodeSize>
inline int32_t Quantise(int32_t d, int32_t y, const TG726RateRow& row) {
    constexpr int32_t kThresholds = (1 << (kCodeSize - 1)) - 1;
    const int32_t signMask = d >> 31;
    const uint32_t m = static_cast<uint32_t>(d ^ signMask) - static_cast<uint32_t>(signMask);
    const int32_t e = Log2(m);
    const int32_t dln = e * 128 + static_cast<int32_t>(((m << 7) >> e) & 127) - (y >> 2);
    int32_t i = 0;
    for (int32_t k = 0; k < kThresholds; ++k) i += row.thresholds[k] < dln ? 1 : 0;
    i ^= signMask;  // bitwise NOT for a negative difference
    // A non-negative difference below every threshold takes the all-ones code
    // (a zero magnitude), except in the 2-bit row, which has no such code.
    if (kCodeSize != 2 && i == 0) i = 255;
    return i & ((1 << kCodeSize) - 1);
}

// Magnitude of the quantised difference for a reconstruction level (Q7 log2)
// at scale y: the antilog of level + y / 4, or 0 when that is negative.
// y stays within [544, 5120] (a mix of the clamped fast and slow scale
// factors), so dex is at most 13 and the shift below is never negative.
inline int32_t InverseQuantise(int32_t level, int32_t y) {
    const int64_t dql = static_cast<int64_t>(level) + (y >> 2);
    const int32_t keep = dql < 0 ? 0 : -1;
    const int32_t dqlPositive = static_cast<int32_t>(dql) & keep;
    const int32_t dex = (dqlPositive >> 7) & 15;
    const int32_t dqt = 128 + (dqlPositive & 127);
    return static_cast<int16_t>((dqt << 7) >> (14 - dex)) & keep;
}

}  // namespace NativeAudio::G726
