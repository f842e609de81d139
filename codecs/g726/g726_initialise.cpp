/*
 * Puts both halves of a codec state at the same starting point, so encoder and decoder adapt alike
 * from the first code.
 */
#include "codecs/g726/g726.h"

namespace NativeAudio {

namespace {

void ResetHalf(TG726Half& half) {
    half.bitRate = 32000;
    half.row = G726SelectRateRow(half.bitRate);
    for (TG726SmallFloat& f : half.sr) f = {0, 0, 32};
    for (TG726SmallFloat& f : half.dq) f = {0, 0, 32};
    half.a[0] = half.a[1] = 0;
    for (int32_t& b : half.b) b = 0;
    half.pk[0] = half.pk[1] = 1;
    half.ap = 0;
    half.yu = 544;
    // The same scale as yu, held 64 times finer: 544 * 64 = 34816.
    half.yl = 34816;
    half.dms = 0;
    half.dml = 0;
    half.td = 0;
    half.se = 0;
    half.sez = 0;
    half.y = 544;
    half.carriedBitCount = 0;
    half.carriedBits = 0;
    half.codeSize = half.row->codeSize;
}

}  // namespace

void G726Initialise(TG726State& state) {
    ResetHalf(state.encoder);
    ResetHalf(state.decoder);
}

}  // namespace NativeAudio
