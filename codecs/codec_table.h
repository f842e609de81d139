// The engine's side of the codec table: what it needs of each published codec
// beyond the figures an application sees (include/tonvel/codecs.h), one row
// per published row in the same order, so neither side spells a codec's
// figures as literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <tonvel/codecs.h>

namespace NativeAudio {

struct TCodecInfo {
    std::int32_t codecId;
    std::int32_t silkMode;  // -1 for a codec that is not SILK
};

inline constexpr TCodecInfo kCodecTable[] = {
    {kCodecG726, -1},
    {kCodecSilk8k, 0},
    {kCodecSilk12k, 1},
    {kCodecSilk16k, 2},
};

constexpr bool CodecTableFollowsThePublishedOne() {
    if (std::size(kCodecTable) != std::size(kCodecFormats)) return false;
    for (std::size_t i = 0; i < std::size(kCodecTable); ++i) {
        if (kCodecTable[i].codecId != kCodecFormats[i].CodecId) return false;
    }
    return true;
}
static_assert(CodecTableFollowsThePublishedOne());

// The codec's engine row, or null for an id the engine does not speak.
constexpr const TCodecInfo* FindCodec(std::int32_t codecId) noexcept {
    for (const TCodecInfo& info : kCodecTable) {
        if (info.codecId == codecId) return &info;
    }
    return nullptr;
}

}  // namespace NativeAudio
