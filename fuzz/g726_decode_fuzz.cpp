// Fuzz target for the G.726 decoder.
//
// Input: byte 0 picks the frame length (1 to 80 bytes, as the codec handling
// passes at most 80); the rest is decoded frame by frame through one decoder
// half, and again in a single call through a second half. Every call must
// return two samples per byte, both ways must give the same samples, and the
// half must stay within the ranges its clamps promise (the step's fused
// product relies on them).
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/g726/g726.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void RequireWithinClamps(const NativeAudio::TG726Half& h) {
    Require(h.yu >= 544 && h.yu <= 5120);
    Require(h.y >= 544 && h.y <= 5120);
    Require(h.a[1] >= -12288 && h.a[1] <= 12288);
    Require(h.a[0] >= -(15360 - h.a[1]) && h.a[0] <= 15360 - h.a[1]);
    for (int32_t b : h.b) Require(b >= -32768 && b <= 32768);
    Require(h.ap >= 0 && h.ap <= 512);
    Require(h.td == 0 || h.td == 1);
    Require(h.carriedBitCount == 0 && h.carriedBits == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto frameBytes = static_cast<int32_t>(1 + data[0] % 80);
    const std::uint8_t* payload = data + 1;
    const auto payloadBytes = static_cast<int32_t>(size - 1);

    NativeAudio::TG726State framed;
    NativeAudio::TG726State whole;
    NativeAudio::G726Initialise(framed);
    NativeAudio::G726Initialise(whole);

    std::vector<int16_t> samples(static_cast<std::size_t>(payloadBytes) * 2 + 1);
    int32_t count = -1;
    const bool decoded =
        NativeAudio::G726Decode(whole.decoder, payload, payloadBytes, samples.data(), &count);
    Require(decoded == (payloadBytes > 0));
    if (!decoded) return 0;
    Require(count == 2 * payloadBytes);
    RequireWithinClamps(whole.decoder);

    int16_t frame[160];
    for (int32_t at = 0; at < payloadBytes; at += frameBytes) {
        const int32_t n = payloadBytes - at < frameBytes ? payloadBytes - at : frameBytes;
        Require(NativeAudio::G726Decode(framed.decoder, payload + at, n, frame, &count));
        Require(count == 2 * n);
        for (int32_t i = 0; i < count; ++i) Require(frame[i] == samples[2 * at + i]);
        RequireWithinClamps(framed.decoder);
    }
    return 0;
}
