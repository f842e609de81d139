// The SILK adapter: one SILK encoder and one SILK decoder configured for a
// mode (codec identifier - 9). Callers encode and decode by calling the kit
// (silk_sdk.h) with the adapter's members.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/silk/silk_sdk.h"

namespace NativeAudio {

struct TSilkMode {
    std::int32_t sampleRateHz;   // API and maximum internal rate
    std::int32_t packetSamples;  // one 20 ms packet at sampleRateHz
    std::int32_t bitRateBps;
};

inline constexpr std::int32_t kSilkModeCount = 3;
inline constexpr TSilkMode kSilkModes[kSilkModeCount] = {
    {8000, 160, 20000},
    {12000, 240, 30000},
    {16000, 320, 30000},
};

// A decode call writes one 20 ms frame at the mode's rate, whatever the
// codec handling's frame duration: the decoded-sample buffer of a SILK start
// must hold at least this many samples.
constexpr std::uint32_t SilkDecodedSamplesPerCall(std::int32_t mode) {
    return mode >= 0 && mode < kSilkModeCount
               ? static_cast<std::uint32_t>(kSilkModes[mode].packetSamples)
               : static_cast<std::uint32_t>(SKP_SILK_MAX_FRAME_SAMPLES);
}

struct TSilkAdapter {
    std::uint8_t encoderReady = 0;
    SKP_SILK_SDK_EncControlStruct encoderControl{};
    std::unique_ptr<std::uint8_t[]> encoderState;
    std::int32_t mode = 0;
    std::uint8_t decoderReady = 0;
    std::unique_ptr<std::uint8_t[]> decoderState;
    SKP_SILK_SDK_DecControlStruct decoderControl{};

    // Sets up decoder and encoder for mode 0, 1 or 2. False (nothing kept
    // allocated) when the encoder initialisation fails or the mode is
    // unknown. A state block that cannot be allocated raises std::bad_alloc.
    bool Initialise(std::int32_t modeIndex);

    // Releases the decoder block, then the encoder block; harmless when empty.
    void Release();
};

}  // namespace NativeAudio
