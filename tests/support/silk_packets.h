// The shipped speech encoded with the SILK kit, one packet per 20 ms, for
// benchmarks that need real SILK packets.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/codec_handling.h"
#include "codecs/silk/silk_adapter.h"
#include "codecs/silk/silk_sdk.h"
#include "tests/support/speech_data.h"

namespace tonvel::test {

inline std::vector<std::vector<std::uint8_t>> SilkSpeechPackets(std::int32_t mode) {
    NativeAudio::TSilkAdapter adapter;
    adapter.Initialise(mode);
    const std::vector<std::int16_t> speech = SpeechAt(NativeAudio::kSilkModes[mode].sampleRateHz);
    const auto n = static_cast<std::size_t>(NativeAudio::kSilkModes[mode].packetSamples);
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t at = 0; at + n <= speech.size(); at += n) {
        std::vector<std::uint8_t> packet(NativeAudio::kEncodedBufferBytes);
        auto bytes = static_cast<SKP_int16>(NativeAudio::kEncodedBufferBytes);
        if (SKP_Silk_SDK_Encode(adapter.encoderState.get(), &adapter.encoderControl,
                                speech.data() + at, static_cast<SKP_int>(n), packet.data(),
                                &bytes) == 0) {
            packet.resize(static_cast<std::size_t>(bytes));
            packets.push_back(std::move(packet));
        }
    }
    return packets;
}

}  // namespace tonvel::test
