/*
 * Down-mixes with a vector kernel as far as it goes, then lets the plain loop finish.
 */
#include "convert/downmix.h"

#include "convert/cpu_features.h"
#include "convert/downmix_avx2.h"

namespace NativeAudio::Downmix {

void Run(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames,
         int16_t* out) {
    int32_t done = 0;
#if defined(TONVEL_CONVERT_AVX2)
    if (UseAvx2Kernels()) done = RunAvx2(key, stereo, stride, in, frames, out);
#endif
    // Of 1003 packed float stereo frames the kernel does 1000 and this loop 3.
    Plain(key, stereo, stride, in + static_cast<std::ptrdiff_t>(done) * stride, frames - done,
          out + done);
}

}  // namespace NativeAudio::Downmix
