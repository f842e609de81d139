// One G.726 step: apply a code to a half (inverse quantiser, transition
// detector, predictor update, scale-factor and speed-control adaptation) and
// form the signal estimate for the next sample.
//
// Why this design: the step is the whole decoder and half the encoder, and it
// is bound by instruction count, not by memory. So the encode and decode loops
// run it on a working copy of the half (TWorkingHalf) whose histories are
// windows into a longer array: a step appends one entry instead of shifting
// six, and the array is folded back once per chunk. The copy is local to the
// loop, so the compiler need not reload it after every byte store. Signs are
// masks; the only branches are the rare transition reset and the chunk fold.
// The adapter carries only the 32 kbit/s row, so the step is written for
// 4-bit codes.
#pragma once

#include <cstdint>

#include "codecs/g726/g726_blocks.h"
#include "codecs/g726/g726_state.h"

namespace NativeAudio::G726 {

inline constexpr int32_t kCodeSize = 4;

inline int32_t Sign(int32_t v) {
    return (v > 0 ? 1 : 0) - (v < 0 ? 1 : 0);
}

inline int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : (v > high ? high : v);
}

struct TWorkingHalf {
    static constexpr int32_t kChunk = 64;

    const TG726RateRow* row;
    int32_t a[2];
    int32_t b[6];
    int32_t pk[2];
    int32_t ap, yu, yl, dms, dml, td, se, sez, y;
    // Before a step, dq[i] of the half is dqHistory[dqNewest - i] and sr[i] is
    // srHistory[srNewest - i]; the step writes the entries after them.
    int32_t dqNewest;
    int32_t srNewest;
    THistoryFloat dqHistory[kChunk + 6];
    THistoryFloat srHistory[kChunk + 2];
};

inline void LoadWorkingHalf(const TG726Half& h, TWorkingHalf& w) {
    w.row = h.row;
    for (int32_t i = 0; i < 2; ++i) w.a[i] = h.a[i];
    for (int32_t i = 0; i < 6; ++i) w.b[i] = h.b[i];
    for (int32_t i = 0; i < 2; ++i) w.pk[i] = h.pk[i];
    w.ap = h.ap;
    w.yu = h.yu;
    w.yl = h.yl;
    w.dms = h.dms;
    w.dml = h.dml;
    w.td = h.td;
    w.se = h.se;
    w.sez = h.sez;
    w.y = h.y;
    w.dqNewest = 5;
    w.srNewest = 1;
    for (int32_t i = 0; i < 6; ++i) w.dqHistory[5 - i] = ToHistoryFloat(h.dq[i]);
    for (int32_t i = 0; i < 2; ++i) w.srHistory[1 - i] = ToHistoryFloat(h.sr[i]);
}

inline void StoreWorkingHalf(const TWorkingHalf& w, TG726Half& h) {
    for (int32_t i = 0; i < 2; ++i) h.a[i] = w.a[i];
    for (int32_t i = 0; i < 6; ++i) h.b[i] = w.b[i];
    for (int32_t i = 0; i < 2; ++i) h.pk[i] = w.pk[i];
    h.ap = w.ap;
    h.yu = w.yu;
    h.yl = w.yl;
    h.dms = w.dms;
    h.dml = w.dml;
    h.td = w.td;
    h.se = w.se;
    h.sez = w.sez;
    h.y = w.y;
    for (int32_t i = 0; i < 6; ++i) h.dq[i] = FromHistoryFloat(w.dqHistory[w.dqNewest - i]);
    for (int32_t i = 0; i < 2; ++i) h.sr[i] = FromHistoryFloat(w.srHistory[w.srNewest - i]);
}

// Moves the live windows back to the start of the history arrays.
inline void FoldHistory(TWorkingHalf& w) {
    for (int32_t i = 0; i < 6; ++i) w.dqHistory[i] = w.dqHistory[w.dqNewest - 5 + i];
    for (int32_t i = 0; i < 2; ++i) w.srHistory[i] = w.srHistory[w.srNewest - 1 + i];
    w.dqNewest = 5;
    w.srNewest = 1;
}

[[gnu::always_inline]] inline int16_t ApplyCode(TWorkingHalf& w, int32_t code) {
    const TG726RateRow& row = *w.row;
    if (w.dqNewest == TWorkingHalf::kChunk + 5) FoldHistory(w);
    const THistoryFloat* dqOld = &w.dqHistory[w.dqNewest];  // dqOld[-i] is dq[i]
    THistoryFloat* dqNew = &w.dqHistory[w.dqNewest + 1];    // after the step, dqNew[-i]
    const THistoryFloat* srNew = &w.srHistory[w.srNewest + 1];

    // Inverse quantiser: the code's top bit is the difference's sign.
    const int32_t codeSign = code >> (kCodeSize - 1);
    const int32_t dqMagnitude = InverseQuantise(row.levels[code], w.y);
    const int32_t dq = (dqMagnitude ^ -codeSign) + codeSign;
    const int32_t r = w.se + dq;

    // Transition detector: a large difference while a tone is held.
    const int32_t ylInt = w.yl >> 15;
    const int32_t ylFrac = (w.yl >> 10) & 31;
    const int32_t threshold = ylInt > 9 ? 31 << 10 : (32 + ylFrac) << ylInt;
    const int32_t transition =
        (w.td == 1 && dqMagnitude > ((threshold + (threshold >> 1)) >> 1)) ? 1 : 0;

    const int32_t pk0 = Sign(w.sez + dq);
    const int32_t dq0 = Sign(dq);

    if (transition != 0) {
        w.a[0] = w.a[1] = 0;
        for (int32_t& b : w.b) b = 0;
    } else {
        const int32_t fa1 = Clamp((-w.a[0] * w.pk[0] * pk0) >> 5, -256, 255);
        const int32_t a1 = Clamp(w.a[1] + 128 * pk0 * w.pk[1] + fa1 - (w.a[1] >> 7), -12288, 12288);
        const int32_t a0Limit = 15360 - a1;
        w.a[0] = Clamp(w.a[0] + 192 * pk0 * w.pk[0] - (w.a[0] >> 8), -a0Limit, a0Limit);
        w.a[1] = a1;
        // Each zero moves towards the correlation of this difference's sign
        // with the sign of the one it weights (before the history shifts).
        const int32_t gradient = 128 * dq0;
        for (int32_t i = 0; i < 6; ++i) {
            const int32_t mask = dqOld[-i].signMask;
            w.b[i] += ((gradient ^ mask) - mask) - (w.b[i] >> 8);
        }
    }

    w.pk[1] = w.pk[0];
    w.pk[0] = pk0 != 0 ? pk0 : 1;
    w.srHistory[w.srNewest + 1] = ToHistoryFloat(ToSmallFloat(r));
    // The stored sign is the code's, so the all-ones code keeps sign 1 with a
    // zero magnitude.
    *dqNew =
        ToHistoryFloat(SmallMagnitudeToSmallFloat(static_cast<uint32_t>(dqMagnitude), codeSign));
    ++w.dqNewest;
    ++w.srNewest;

    w.td = (transition == 0 && w.a[1] < -11776) ? 1 : 0;

    const int32_t f = row.f[code];
    w.dms += ((f << 9) - w.dms) >> 5;
    w.dml += ((f << 11) - w.dml) >> 7;

    // Adaptation speed: fast while the scale is small, a tone is held or the
    // short- and long-term averages of F disagree; reset on a transition.
    if (transition != 0) {
        w.ap = 256;
    } else {
        const int32_t spread = 4 * w.dms - w.dml;
        const bool fast =
            w.y <= 1535 || w.td == 1 || (spread < 0 ? -spread : spread) >= (w.dml >> 3);
        w.ap += ((fast ? 512 : 0) - w.ap) >> 4;
    }

    w.yu = Clamp(w.y + (((row.w[code] << 5) - w.y) >> 5), 544, 5120);
    w.yl += w.yu + ((-w.yl) >> 6);
    const int32_t al = w.ap >= 256 ? 64 : w.ap >> 2;
    w.y = (w.yl + (w.yu - (w.yl >> 6)) * al) >> 6;

    // Signal estimate for the next sample: six zeros, then two poles.
    int32_t se = 0;
    for (int32_t i = 0; i < 6; ++i) se += CoefficientProduct(w.b[i], dqNew[-i]);
    w.sez = se >> 1;
    for (int32_t i = 0; i < 2; ++i) se += CoefficientProduct(w.a[i], srNew[-i]);
    w.se = se >> 1;

    // 4 * r of the 32-bit r is clamped to +-65535 and kept as its low 16 bits,
    // so a reconstruction past the 16-bit range wraps.
    return static_cast<int16_t>(Clamp(4 * r, -65535, 65535));
}

}  // namespace NativeAudio::G726
