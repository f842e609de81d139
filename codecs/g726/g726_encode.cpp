// Encoder: divide each sample by 4 toward zero, quantise its difference from
// the signal estimate, run the step on the code, and pack two codes per byte,
// the first in the high nibble. Nothing is carried between calls: an odd last
// code leaves the low nibble zero.
//
// Why this design: at 4 bits per code a byte is two whole codes, so the loop
// writes each byte once from a pair of codes instead of feeding a bit
// accumulator; the reconstruction is kept only when a caller asks for it, in
// its own instantiation, so the capture path pays nothing for the tests' hook.
// These loops define the bit stream; where the processor allows, the calls
// run the AVX2 loops of g726_avx2.cpp instead, which reproduce it.
#include "codecs/g726/g726.h"
#include "codecs/g726/g726_avx2.h"
#include "codecs/g726/g726_kernels.h"
#include "codecs/g726/g726_step.h"

namespace NativeAudio {

namespace {

template <bool kKeepReconstruction>
void EncodeCodes(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                 int32_t* outLength, int16_t* reconstruction) {
    if (count < 0) count = 0;
    G726::TWorkingHalf w;
    G726::LoadWorkingHalf(encoder, w);
    const TG726RateRow& row = *w.row;
    auto encodeOne = [&](int32_t n) {
        const int32_t v = samples[n] / 4;
        const int32_t code = G726::Quantise<G726::kCodeSize>(v - w.se, w.y, row);
        const int16_t sample = G726::ApplyCode(w, code);
        if constexpr (kKeepReconstruction) reconstruction[n] = sample;
        return code;
    };
    int32_t n = 0;
    for (; n + 1 < count; n += 2) {
        const int32_t high = encodeOne(n);
        out[n / 2] = static_cast<uint8_t>((high << 4) | encodeOne(n + 1));
    }
    if (n < count) out[n / 2] = static_cast<uint8_t>(encodeOne(n) << 4);
    *outLength = (count + 1) / 2;
    G726::StoreWorkingHalf(w, encoder);
}

}  // namespace

void G726EncodePlain(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                     int32_t* outLength, int16_t* reconstruction) {
    if (reconstruction != nullptr)
        EncodeCodes<true>(encoder, samples, count, out, outLength, reconstruction);
    else
        EncodeCodes<false>(encoder, samples, count, out, outLength, nullptr);
}

bool G726EncodeWithReconstruction(TG726Half& encoder, const int16_t* samples, int32_t count,
                                  uint8_t* out, int32_t* outLength, int16_t* reconstruction) {
#if defined(TONVEL_G726_AVX2)
    if (G726RunsAvx2(encoder)) {
        if (count < 0) count = 0;
        G726EncodeAvx2(encoder, samples, count, out, reconstruction);
        *outLength = (count + 1) / 2;
        return true;
    }
#endif
    G726EncodePlain(encoder, samples, count, out, outLength, reconstruction);
    return true;
}

bool G726Encode(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                int32_t* outLength) {
    return G726EncodeWithReconstruction(encoder, samples, count, out, outLength, nullptr);
}

}  // namespace NativeAudio
