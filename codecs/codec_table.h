// The codecs the engine speaks, by id: the rate their frames are sampled at,
// the SILK mode (or none), and the fixed payload bytes per 20 ms (or none for
// a variable-size codec). One table, so no caller spells these as literals.
#pragma once

#include <cstdint>

namespace NativeAudio {

struct TCodecInfo {
    std::int32_t codecId;
    std::uint32_t sampleRateHz;
    std::int32_t silkMode;      // -1 for a codec that is not SILK
    std::int32_t bytesPer20Ms;  // -1 when the payload size varies
};

inline constexpr std::int32_t kCodecG726 = 4;
inline constexpr std::int32_t kCodecSilk8k = 9;
inline constexpr std::int32_t kCodecSilk12k = 10;
inline constexpr std::int32_t kCodecSilk16k = 11;

inline constexpr TCodecInfo kCodecTable[] = {
    {kCodecG726, 8000, -1, 80},
    {kCodecSilk8k, 8000, 0, -1},
    {kCodecSilk12k, 12000, 1, -1},
    {kCodecSilk16k, 16000, 2, -1},
};

// The codec's row, or null for an id the engine does not speak.
constexpr const TCodecInfo* FindCodec(std::int32_t codecId) noexcept {
    for (const TCodecInfo& info : kCodecTable) {
        if (info.codecId == codecId) return &info;
    }
    return nullptr;
}

}  // namespace NativeAudio
