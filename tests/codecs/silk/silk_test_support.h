// Signals and kit wrappers shared by the SILK tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codecs/silk/silk_adapter.h"
#include "codecs/silk/silk_sdk.h"
#include "tests/support/speech_data.h"

namespace silk_test {

// Gives the SILK tests speech and repeatable noise, and wraps the kit's encoder and decoder so
// that a test only passes samples or packets. Each wrapper owns the state memory, asks the kit for
// its size, initialises it and then sets the control values that later calls reuse. Setup failures
// are reported as non-fatal test failures, so the constructor still runs to its end. The mode
// indexes kSilkModes without a range check, so callers must pass a valid one.
inline constexpr std::int32_t kRatesHz[] = {8000, 12000, 16000};

inline std::vector<std::int16_t> LoadSpeech(std::int32_t rateHz) {
    return tonvel::test::SpeechAt(rateHz);
}

// The same seed gives the same samples again. Both ends of the range are included, so amplitude
// must lie between 0 and 32767 to survive the narrowing cast.
inline std::vector<std::int16_t> WhiteNoise(std::size_t count, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-amplitude, amplitude);
    std::vector<std::int16_t> out(count);
    for (auto& s : out) s = static_cast<std::int16_t>(sample(random));
    return out;
}

// State blocks are placed at an odd offset: the kit must accept any address.
inline constexpr std::size_t kOddOffset = 3;

struct KitEncoder {
    std::vector<std::uint8_t> memory;
    SKP_SILK_SDK_EncControlStruct control{};

    explicit KitEncoder(std::int32_t mode) {
        SKP_int32 bytes = 0;
        EXPECT_EQ(SKP_Silk_SDK_Get_Encoder_Size(&bytes), 0);
        memory.resize(static_cast<std::size_t>(bytes) + kOddOffset);
        EXPECT_EQ(SKP_Silk_SDK_InitEncoder(state(), &control), 0);
        const auto& m = NativeAudio::kSilkModes[mode];
        // Set after initialisation, because InitEncoder is handed this struct and may write to it.
        // Assigning the whole struct replaces such values with the mode's settings.
        control = {m.sampleRateHz, m.sampleRateHz, m.packetSamples, m.bitRateBps, 0, 0, 0, 0};
    }
    void* state() { return memory.data() + kOddOffset; }

    // Encodes one frame; `packet` gets the bytes (empty on failure).
    SKP_int Encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& packet,
                   SKP_int16 roomBytes = 1450) {
        // Sized to exactly the room offered, so a write past it leaves the heap block. Zero or
        // negative room gives an empty buffer, while the kit still receives the original number.
        packet.assign(static_cast<std::size_t>(roomBytes > 0 ? roomBytes : 0), 0);
        SKP_int16 bytes = roomBytes;
        const SKP_int result =
            SKP_Silk_SDK_Encode(state(), &control, samples.data(),
                                static_cast<SKP_int>(samples.size()), packet.data(), &bytes);
        packet.resize(result == 0 ? static_cast<std::size_t>(bytes) : 0);
        if (result != 0) {
            EXPECT_EQ(bytes, 0);
        }
        return result;
    }
};

struct KitDecoder {
    std::vector<std::uint8_t> memory;
    SKP_SILK_SDK_DecControlStruct control{};
    // Exactly one 20 ms frame, on the heap, so the sanitizer sees any overrun.
    std::vector<std::int16_t> frame;

    explicit KitDecoder(std::int32_t mode) : frame(NativeAudio::SilkDecodedSamplesPerCall(mode)) {
        SKP_int32 bytes = 0;
        EXPECT_EQ(SKP_Silk_SDK_Get_Decoder_Size(&bytes), 0);
        memory.assign(static_cast<std::size_t>(bytes) + kOddOffset, 0);
        EXPECT_EQ(SKP_Silk_SDK_InitDecoder(state()), 0);
        control.API_sampleRate = NativeAudio::kSilkModes[mode].sampleRateHz;
        control.frameSize = NativeAudio::kSilkModes[mode].packetSamples;
    }
    void* state() { return memory.data() + kOddOffset; }

    // Returns the kit's result; `samples` gets the count written.
    SKP_int Decode(std::span<const std::uint8_t> packet, SKP_int16& samples, SKP_int lostFlag = 0) {
        // A count of -1 cannot pass for the kit's own answer: a failing call has to write 0 itself
        // to meet the check below.
        samples = -1;
        const SKP_int result =
            SKP_Silk_SDK_Decode(state(), &control, lostFlag, packet.data(),
                                static_cast<SKP_int>(packet.size()), frame.data(), &samples);
        if (result != 0) {
            EXPECT_EQ(samples, 0);
        }
        return result;
    }
};

}  // namespace silk_test
