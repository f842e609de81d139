// Fuzz target for the SILK kit's decoder.
//
// Input: byte 0 picks the mode (rate 8000, 12000 or 16000 Hz by value % 3);
// the rest is a sequence of packets, each behind a length byte. Length 0 is
// a lost frame (concealment call), 255 means "the rest of the input". One
// decoder state lives through the whole sequence, so state carried between
// packets is exercised too. Every call must fail with no samples or write
// exactly one 20 ms frame into a heap buffer of that size.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/silk/silk_sdk.h"

namespace {

constexpr SKP_int32 kRatesHz[3] = {8000, 12000, 16000};

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    SKP_int32 stateBytes = 0;
    Require(SKP_Silk_SDK_Get_Decoder_Size(&stateBytes) == 0);
    std::vector<std::uint8_t> state(static_cast<std::size_t>(stateBytes), 0);
    Require(SKP_Silk_SDK_InitDecoder(state.data()) == 0);
    SKP_SILK_SDK_DecControlStruct control{};
    control.API_sampleRate = kRatesHz[data[0] % 3];
    const auto frameSamples = static_cast<std::size_t>(control.API_sampleRate / 50);
    std::vector<SKP_int16> frame(frameSamples);

    std::size_t at = 1;
    while (at < size) {
        std::size_t length = data[at++];
        if (length == 255 || length > size - at) length = size - at;
        SKP_int16 samples = -1;
        const SKP_int result =
            SKP_Silk_SDK_Decode(state.data(), &control, length == 0 ? 1 : 0, data + at,
                                static_cast<SKP_int>(length), frame.data(), &samples);
        Require(result == 0 ? static_cast<std::size_t>(samples) == frameSamples : samples == 0);
        at += length;
    }
    return 0;
}
