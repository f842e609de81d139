// The device sample layouts, named by one signed key: the container's size in
// bits, negative for float. Both directions of the converter switch on it.
#pragma once

#include <bit>
#include <cstdint>

namespace NativeAudio {

static_assert(std::endian::native == std::endian::little, "device samples are little-endian");

inline constexpr int32_t kSampleKeyPcm8 = 8;
inline constexpr int32_t kSampleKeyPcm16 = 16;
inline constexpr int32_t kSampleKeyPcm24 = 24;
inline constexpr int32_t kSampleKeyPcm32 = 32;
inline constexpr int32_t kSampleKeyFloat32 = -32;

}  // namespace NativeAudio
