/*
 * Applies one code to a half through a working copy; only the code's low four bits count.
 */
#include "codecs/g726/g726_step.h"

#include "codecs/g726/g726.h"

namespace NativeAudio {

int16_t G726Step(TG726Half& half, int32_t code) {
    G726::TWorkingHalf w;
    G726::LoadWorkingHalf(half, w);
    const int16_t sample = G726::ApplyCode(w, code & 15);
    G726::StoreWorkingHalf(w, half);
    return sample;
}

}  // namespace NativeAudio
