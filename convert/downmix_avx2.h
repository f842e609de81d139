// The AVX2 kernels of the down-mix, built with -mavx2 alone; call them only
// when UseAvx2Kernels() says so.
#pragma once

#include <cstdint>

namespace NativeAudio::Downmix {

// Down-mixes the first frames (a multiple of 8) of the layouts it has a
// kernel for, exactly as Plain does, and returns how many; 0 for any other
// layout. The same in place as Plain.
int32_t RunAvx2(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames,
                int16_t* out);

}  // namespace NativeAudio::Downmix
