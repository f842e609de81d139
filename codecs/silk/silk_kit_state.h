// Layout of the kit's caller-owned state blocks and the small rules both
// directions share. Internal to the kit; callers see only silk_sdk.h.
#pragma once

#include <opus.h>

#include <cstddef>
#include <cstdint>

#include "codecs/silk/silk_sdk.h"

namespace NativeAudio::SilkKit {

// The block may start at any address: every call rounds the block's address
// up to this alignment, and the size queries include the slack.
inline constexpr std::size_t kBlockAlignBytes = alignof(std::max_align_t);

inline constexpr std::uint32_t kEncoderMagic = 0x534B5045;  // "SKPE"
inline constexpr std::uint32_t kDecoderMagic = 0x534B5044;  // "SKPD"

// Longest packet the codec engine can produce for one frame.
inline constexpr int kMaxPacketBytes = 1275;
// Longest packet duration the codec engine accepts: 120 ms at 16 kHz.
inline constexpr int kMaxPacketSamples = 1920;

inline constexpr SKP_int32 kMinBitRateBps = 5000;
// Far below the rate at which the engine's mode decision would leave SILK
// for its transform coder, and as much as speech at these bands needs.
inline constexpr SKP_int32 kMaxBitRateBps = 40000;

struct TEncoderHeader {
    std::uint32_t magic;
    // 1 when `applied` is what the codec engine currently runs with.
    std::int32_t controlsApplied;
    SKP_SILK_SDK_EncControlStruct applied;
};

struct TDecoderHeader {
    std::uint32_t magic;
    // Rate the codec engine's decoder was initialised at; 0 before the first Decode.
    std::int32_t sampleRateHz;
};

constexpr std::size_t RoundUp(std::size_t bytes) {
    return (bytes + kBlockAlignBytes - 1) / kBlockAlignBytes * kBlockAlignBytes;
}

inline std::byte* AlignedBase(void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned =
        (address + kBlockAlignBytes - 1) / kBlockAlignBytes * kBlockAlignBytes;
    return reinterpret_cast<std::byte*>(aligned);
}

// Block = [slack][header, rounded up][codec engine state].
template <typename THeader>
constexpr std::size_t BlockBytes(std::size_t engineBytes) {
    return kBlockAlignBytes - 1 + RoundUp(sizeof(THeader)) + engineBytes;
}

template <typename THeader>
THeader* HeaderOf(void* block) {
    return reinterpret_cast<THeader*>(AlignedBase(block));
}

template <typename TEngine, typename THeader>
TEngine* EngineOf(void* block) {
    return reinterpret_cast<TEngine*>(AlignedBase(block) + RoundUp(sizeof(THeader)));
}

constexpr bool IsKitSampleRate(SKP_int32 hz) {
    return hz == 8000 || hz == 12000 || hz == 16000;
}

constexpr SKP_int32 FrameSamples20ms(SKP_int32 hz) {
    return hz / 50;
}

// A SILK-only packet has a table-of-contents configuration of 0 to 11.
constexpr bool IsSilkOnlyToc(std::uint8_t toc) {
    return (toc >> 3) < 12;
}

}  // namespace NativeAudio::SilkKit
