// The G.726 encode and decode loops on AVX2 (with BMI1, BMI2 and LZCNT);
// call them only when G726UseAvx2Kernels() says so.
#pragma once

#include <cstdint>

#include "codecs/g726/g726_state.h"

namespace NativeAudio {

// As G726EncodePlain (g726_kernels.h), bit for bit; count is at least 0.
void G726EncodeAvx2(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                    int16_t* reconstruction);

// As G726DecodePlain, bit for bit; byteCount is at least 1.
void G726DecodeAvx2(TG726Half& decoder, const uint8_t* data, int32_t byteCount, int16_t* out);

}  // namespace NativeAudio
