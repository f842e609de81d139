// Which G.726 loops run: the AVX2 ones where the processor has AVX2, BMI1,
// BMI2 and LZCNT, the plain ones everywhere else. The plain loops
// (g726_encode.cpp, g726_decode.cpp over g726_step.h) define the bit stream;
// the AVX2 loops (g726_avx2.cpp) reproduce it bit for bit. The plain entry
// points stay callable so the tests and the bench can hold the two side by
// side.
#pragma once

#include <cstdint>

#include "codecs/g726/g726_state.h"

namespace NativeAudio {

// True when the AVX2 loops were built, the processor has what they use, the
// environment variable TONVEL_PLAIN_KERNELS is unset, empty or "0" (read once,
// at the first call), and G726ForcePlainKernels has not asked for the plain
// ones.
bool G726UseAvx2Kernels();

// True when G726UseAvx2Kernels() and the half is one the AVX2 loops take: the
// 32 kbit/s row, y, yl and ap not negative and td equal to a[1] < -11776 (true
// of every state a stream reaches; with them so, every code but 0 and 15 has
// a non-zero difference, and td need not be kept).
bool G726RunsAvx2(const TG726Half& half);

// Exists for tests and the bench: forces the plain loops in this whole
// process (true), or returns to what the processor and TONVEL_PLAIN_KERNELS
// choose (false).
void G726ForcePlainKernels(bool plain);

// The plain loops, as G726EncodeWithReconstruction and G726Decode define them
// (g726.h), whatever the processor.
void G726EncodePlain(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                     int32_t* outLength, int16_t* reconstruction);
bool G726DecodePlain(TG726Half& decoder, const uint8_t* data, int32_t byteCount, int16_t* out,
                     int32_t* sampleCount);

}  // namespace NativeAudio
