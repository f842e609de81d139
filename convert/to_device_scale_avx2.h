// The to-device scaling of the filtered samples on AVX2, built with -mavx2
// alone; call it only when UseAvx2Kernels() and UseShortcuts() say so.
#pragma once

#include <cstdint>

namespace NativeAudio {

// out[j] = clamp((clamp(wide[j], +-hold) * factor) >> shift, +-limit) for the
// first `count` rounded down to a multiple of 8; returns how many it wrote.
// hold * factor must fit 32 bits.
int32_t ScaleToSamplesAvx2(const int32_t* wide, int32_t count, int32_t hold, int32_t factor,
                           int32_t shift, int32_t limit, int16_t* out);

}  // namespace NativeAudio
