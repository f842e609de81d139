// Decoder: read the input as one bit stream, most significant bit first, and
// run the step on each code.
//
// Why this design: at 4 bits per code every byte holds two whole codes, high
// nibble first, so no bits are ever carried to the next call (the half's
// carried count and bits stay 0) and the loop needs no bit accumulator.
// This loop defines the output; where the processor allows, the calls run the
// AVX2 loop of g726_avx2.cpp instead, which reproduces it.
#include "codecs/g726/g726.h"
#include "codecs/g726/g726_avx2.h"
#include "codecs/g726/g726_kernels.h"
#include "codecs/g726/g726_step.h"

namespace NativeAudio {

bool G726DecodePlain(TG726Half& decoder, const uint8_t* data, int32_t byteCount, int16_t* out,
                     int32_t* sampleCount) {
    if (byteCount < 1) return false;
    G726::TWorkingHalf w;
    G726::LoadWorkingHalf(decoder, w);
    for (int32_t k = 0; k < byteCount; ++k) {
        const int32_t byte = data[k];
        out[2 * k] = G726::ApplyCode(w, byte >> 4);
        out[2 * k + 1] = G726::ApplyCode(w, byte & 15);
    }
    G726::StoreWorkingHalf(w, decoder);
    *sampleCount = 2 * byteCount;
    return true;
}

bool G726Decode(TG726Half& decoder, const uint8_t* data, int32_t byteCount, int16_t* out,
                int32_t* sampleCount) {
#if defined(TONVEL_G726_AVX2)
    if (byteCount >= 1 && G726RunsAvx2(decoder)) {
        G726DecodeAvx2(decoder, data, byteCount, out);
        *sampleCount = 2 * byteCount;
        return true;
    }
#endif
    return G726DecodePlain(decoder, data, byteCount, out, sampleCount);
}

}  // namespace NativeAudio
