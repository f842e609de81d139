// Device frames to mono 16-bit samples: the first step of the from-device
// conversion.
//
// Why this design: the down-mix reads each frame once and writes its mono
// sample over the front of the same block (a sample is never longer than the
// frame it came from, so the writes never overtake the reads), which keeps
// the capture path inside the caller's memory. Only the first two channels
// count; each is halved before the sum so the sum cannot overflow. Float
// samples at or beyond full scale saturate, and a NaN becomes silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/sample_keys.h"
#include "convert/sample_saturation.h"

namespace NativeAudio {

namespace Downmix {

inline int32_t Load16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float LoadFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A scaled float sample truncated toward zero, held inside +-65536 (enough
// for the saturation that follows) and with NaN as 0.
inline int32_t TruncateScaled(float v) {
    if (v != v) return 0;
    v = v < -65536.0f ? -65536.0f : (v > 65536.0f ? 65536.0f : v);
    return static_cast<int32_t>(v);
}

// One frame's mono sample.
inline int16_t MonoSample(int32_t key, bool stereo, const uint8_t* frame) {
    switch (key) {
        case kSampleKeyPcm16:
            return static_cast<int16_t>(stereo ? (Load16(frame) >> 1) + (Load16(frame + 2) >> 1)
                                               : Load16(frame));
        case kSampleKeyPcm24:
            return static_cast<int16_t>(stereo ? (Load16(frame + 1) >> 1) + (Load16(frame + 4) >> 1)
                                               : Load16(frame + 1));
        case kSampleKeyPcm32:
            return static_cast<int16_t>(stereo ? (Load16(frame + 2) >> 1) + (Load16(frame + 6) >> 1)
                                               : Load16(frame + 2));
        case kSampleKeyFloat32:
            return stereo ? Saturate16(TruncateScaled(LoadFloat(frame) * 16384.0f) +
                                       TruncateScaled(LoadFloat(frame + 4) * 16384.0f))
                          : Saturate16(TruncateScaled(LoadFloat(frame) * 32768.0f));
        case kSampleKeyPcm8:
            return static_cast<int16_t>(stereo ? (frame[0] + frame[1] - 256) * 128
                                               : (frame[0] - 128) * 256);
        default:
            return 0;
    }
}

// The plain loop: `frames` frames `stride` bytes apart, the mono samples to
// `out`, which may be the front of `in` itself.
inline void Plain(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames,
                  int16_t* out) {
    for (int32_t i = 0; i < frames; ++i) {
        out[i] = MonoSample(key, stereo, in + static_cast<std::ptrdiff_t>(i) * stride);
    }
}

// The same result, with the AVX2 kernels (downmix_avx2.cpp) for the common
// packed layouts when UseAvx2Kernels() allows them.
void Run(int32_t key, bool stereo, int32_t stride, const uint8_t* in, int32_t frames, int16_t* out);

}  // namespace Downmix

}  // namespace NativeAudio
