// Encode and decode as the capture thread and the codec handling call them:
// frame sizes and packing, the empty decode, the input division, silence,
// the round trip against the encoder's own reconstruction, and the bit stream
// pinned by hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/g726/g726.h"
#include "tests/codecs/g726/g726_test_support.h"

namespace {

using G726Test::FreshState;
using G726Test::kFrameBytes;
using G726Test::kFrameSamples;
using NativeAudio::G726Decode;
using NativeAudio::G726Encode;
using NativeAudio::G726EncodeWithReconstruction;
using NativeAudio::TG726Half;

// Pairs the encoded bytes with the samples the encoder itself rebuilt while coding, which a
// decoder in step with it must reproduce.
struct TEncoded {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> reconstruction;
};

// Encodes with a fresh encoder, in calls of the given sizes (repeated).
TEncoded EncodeInCalls(const std::vector<int16_t>& samples, const std::vector<int32_t>& calls) {
    TEncoded e;
    // Leaves room for one padded byte: 161 samples need 81 bytes, and 161 / 2 + 1 gives 81. The
    // sizes passed in should therefore be even, with only the cut-off last call odd.
    e.bytes.assign(samples.size() / 2 + 1, 0);
    e.reconstruction.assign(samples.size(), 0);
    TG726Half encoder = FreshState().encoder;
    size_t at = 0;
    size_t written = 0;
    for (size_t k = 0; at < samples.size(); ++k) {
        // The list of sizes starts over when used up and the last call is cut to what is left: 400
        // samples in calls of 160 go as 160, 160 and 80. Sizes must be positive, or the loop would
        // not advance.
        const int32_t n =
            std::min<int32_t>(calls[k % calls.size()], static_cast<int32_t>(samples.size() - at));
        int32_t length = -1;
        EXPECT_TRUE(G726EncodeWithReconstruction(encoder, &samples[at], n, &e.bytes[written],
                                                 &length, &e.reconstruction[at]));
        at += static_cast<size_t>(n);
        written += static_cast<size_t>(length);
    }
    e.bytes.resize(written);
    return e;
}

// Feeds one fresh decoder, with call sizes counted in bytes, and joins the outputs. Odd sizes are
// fine here, since a byte holds two whole codes: 160 bytes in calls of 7 and 80 go as 7, 80, 7 and
// 66.
std::vector<int16_t> DecodeInCalls(const std::vector<uint8_t>& bytes,
                                   const std::vector<int32_t>& calls) {
    std::vector<int16_t> samples(bytes.size() * 2);
    TG726Half decoder = FreshState().decoder;
    size_t at = 0;
    size_t emitted = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        const int32_t n =
            std::min<int32_t>(calls[k % calls.size()], static_cast<int32_t>(bytes.size() - at));
        int32_t count = -1;
        EXPECT_TRUE(G726Decode(decoder, &bytes[at], n, &samples[emitted], &count));
        EXPECT_EQ(count, 2 * n);
        at += static_cast<size_t>(n);
        emitted += static_cast<size_t>(count);
    }
    return samples;
}

// Starts with 20 samples at the bottom of the range, then 20 at the top, and so on: i = 19 gives
// -32768 and i = 20 gives 32767.
std::vector<int16_t> FullScaleSquareWave(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (i / 20) % 2 != 0 ? 32767 : -32768;
    return s;
}

// One encoder runs through all ten frames, so a state that drifted on zero input would show in a
// later frame. 0xFF is code 15 in both nibbles.
TEST(G726Encode, SilenceIsAllOnesFrameAfterFrame) {
    TG726Half encoder = FreshState().encoder;
    const int16_t silence[kFrameSamples] = {};
    for (int frame = 0; frame < 10; ++frame) {
        uint8_t out[kFrameBytes] = {};
        int32_t length = 0;
        ASSERT_TRUE(G726Encode(encoder, silence, kFrameSamples, out, &length));
        ASSERT_EQ(length, kFrameBytes);
        for (uint8_t byte : out) ASSERT_EQ(byte, 0xFF) << "frame " << frame;
    }
}

TEST(G726Decode, AllOnesBytesAreSilenceFrameAfterFrame) {
    TG726Half decoder = FreshState().decoder;
    uint8_t in[kFrameBytes];
    std::memset(in, 0xFF, sizeof in);
    for (int frame = 0; frame < 10; ++frame) {
        int16_t out[kFrameSamples];
        // Fills the output with a non-zero pattern, so a zero below must have been written by the
        // decoder.
        std::memset(out, 0x5A, sizeof out);
        int32_t count = 0;
        ASSERT_TRUE(G726Decode(decoder, in, kFrameBytes, out, &count));
        ASSERT_EQ(count, kFrameSamples);
        for (int16_t v : out) ASSERT_EQ(v, 0) << "frame " << frame;
    }
}

TEST(G726Encode, WritesHalfTheSampleCountRoundedUpAndNoMore) {
    const std::vector<int16_t> speech = G726Test::Speech();
    // Odd counts need the padding: 161 samples give 162 / 2 = 81 bytes. A count of 0 must succeed
    // with a length of 0, where the decoder refuses an empty input.
    for (int32_t count : {160, 161, 1, 2, 0, 320}) {
        std::vector<uint8_t> out(200, 0xAA);
        int32_t length = 12345;  // not read
        TG726Half encoder = FreshState().encoder;
        ASSERT_TRUE(G726Encode(encoder, &speech[8000], count, out.data(), &length));
        const int32_t expected = (count + 1) / 2;
        EXPECT_EQ(length, expected) << count;
        for (size_t i = static_cast<size_t>(expected); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAA) << count << ": byte " << i << " written";
        // An odd count leaves the last low nibble without a sample, and it must be 0 rather than
        // left over from the 0xAA fill.
        if (count % 2 != 0) {
            EXPECT_EQ(out[expected - 1] & 15, 0) << count;
        }
    }
}

TEST(G726Encode, OddLastCodeSitsInTheHighNibble) {
    const std::vector<int16_t>& speech = G726Test::Speech();
    uint8_t odd[81] = {};
    uint8_t even[81] = {};
    int32_t length = 0;
    // Both encoders start alike and see the same first 161 samples, so those codes agree. The low
    // nibble of byte 80 is the code of one more sample in the even run and padding in the odd one.
    TG726Half a = FreshState().encoder;
    TG726Half b = FreshState().encoder;
    G726Encode(a, &speech[8000], 161, odd, &length);
    ASSERT_EQ(length, 81);
    G726Encode(b, &speech[8000], 162, even, &length);
    ASSERT_EQ(length, 81);
    EXPECT_EQ(std::memcmp(odd, even, 80), 0);
    EXPECT_EQ(odd[80], even[80] & 0xF0);
}

TEST(G726Decode, NothingToDecodeFailsAndChangesNothing) {
    for (int32_t byteCount : {0, -1}) {
        TG726Half decoder = FreshState().decoder;
        const uint8_t in[1] = {0x12};
        int16_t scratch[2];
        int32_t scratchCount = 0;
        G726Decode(decoder, in, 1, scratch, &scratchCount);  // leave the reset state
        const TG726Half before = decoder;
        int16_t out[4] = {7, 7, 7, 7};
        int32_t count = 99;
        EXPECT_FALSE(G726Decode(decoder, in, byteCount, out, &count));
        EXPECT_EQ(count, 99);
        for (int16_t v : out) EXPECT_EQ(v, 7);
        EXPECT_TRUE(G726Test::SameHalf(decoder, before));
    }
}

TEST(G726Decode, OneByteIsTwoSamples) {
    const std::vector<uint8_t> bytes = EncodeInCalls(G726Test::SpeechFrames(), {160}).bytes;
    const std::vector<int16_t> whole = DecodeInCalls(bytes, {80});
    TG726Half decoder = FreshState().decoder;
    // The third element is a guard: it keeps its pattern only if the call stops after two samples.
    int16_t out[3] = {0, 0, 0x5A5A};
    int32_t count = 0;
    ASSERT_TRUE(G726Decode(decoder, bytes.data(), 1, out, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], whole[0]);
    EXPECT_EQ(out[1], whole[1]);
    EXPECT_EQ(out[2], 0x5A5A);
}

// With y = 0 a zero difference is already above the first threshold, so the
// first code shows the encoder's input: the sample divided by 4 toward zero.
TEST(G726Encode, InputIsDividedByFourTowardZero) {
    struct Case {
        int16_t sample;
        int32_t code;
    };
    // -3 and -7 tell truncation from flooring: dividing by 4 gives 0 and -1, flooring would give
    // -1 and -2, and so codes 14 and 13 instead of 1 and 14.
    const Case cases[] = {
        {0, 1},   {3, 1},   {-3, 1},  // 0
        {4, 1},                       // 1
        {-4, 14}, {-7, 14},           // -1
        {8, 2},   {-8, 13},           // 2 and -2
    };
    for (const Case& c : cases) {
        TG726Half encoder = FreshState().encoder;
        encoder.y = 0;
        uint8_t out = 0;
        int32_t length = 0;
        G726Encode(encoder, &c.sample, 1, &out, &length);
        EXPECT_EQ(out >> 4, c.code) << c.sample;
    }
    // On speech: truncating to multiples of 4 toward zero changes nothing,
    // flooring does.
    const std::vector<int16_t> speech = G726Test::SpeechFrames();
    std::vector<int16_t> towardZero(speech.size());
    std::vector<int16_t> floored(speech.size());
    for (size_t i = 0; i < speech.size(); ++i) {
        // -7 becomes -4 here and -8 on the next line; positive values come out alike in both.
        towardZero[i] = static_cast<int16_t>(speech[i] / 4 * 4);
        floored[i] = static_cast<int16_t>(speech[i] & ~3);
    }
    const std::vector<uint8_t> reference = EncodeInCalls(speech, {160}).bytes;
    EXPECT_EQ(EncodeInCalls(towardZero, {160}).bytes, reference);
    EXPECT_NE(EncodeInCalls(floored, {160}).bytes, reference);
}

TEST(G726RoundTrip, DecoderReproducesTheEncodersReconstruction) {
    struct Case {
        const char* name;
        std::vector<int16_t> signal;
    };
    const Case cases[] = {
        {"speech", G726Test::SpeechFrames()},
        // Overshoots past 16 bits, so the wrap is on both sides.
        {"full-scale square wave", FullScaleSquareWave(3200)},
    };
    for (const Case& c : cases) {
        const TEncoded e = EncodeInCalls(c.signal, {kFrameSamples});
        ASSERT_EQ(e.bytes.size(), c.signal.size() / 2);
        // The codec loses detail, so the decoder is held to the encoder's reconstruction and not
        // to the input. Equality is exact, because later predictions build on these values and a
        // difference would carry on.
        EXPECT_EQ(DecodeInCalls(e.bytes, {kFrameBytes}), e.reconstruction) << c.name;
    }
}

TEST(G726RoundTrip, SpeechComesBackClose) {
    const std::vector<int16_t> speech = G726Test::SpeechFrames();
    const std::vector<int16_t> decoded =
        DecodeInCalls(EncodeInCalls(speech, {kFrameSamples}).bytes, {kFrameBytes});
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < speech.size(); ++i) {
        signal += double(speech[i]) * speech[i];
        // The difference can reach 65535, whose square does not fit in a signed 32-bit integer, so
        // one factor is made a double before multiplying.
        noise += double(decoded[i] - speech[i]) * (decoded[i] - speech[i]);
    }
    // 18 dB means that the signal's energy is more than 63 times that of the error, since 10^1.8
    // is about 63.1. Samples are paired index by index, so a delay in the output would count as
    // error.
    EXPECT_GT(10 * std::log10(signal / noise), 18.0);
}

// State carries across calls of any size: even-sized encode calls and any
// decode calls give the one-call stream. (Odd encode calls pad a nibble.)
TEST(G726RoundTrip, CallSizesDoNotChangeTheStream) {
    const std::vector<int16_t> speech = G726Test::SpeechFrames();
    const TEncoded whole = EncodeInCalls(speech, {static_cast<int32_t>(speech.size())});
    // These sizes add up to 498 samples, so the call boundaries keep moving against the 160-sample
    // frames as the list repeats.
    const TEncoded pieces = EncodeInCalls(speech, {2, 38, 160, 100, 64, 130, 4});
    EXPECT_EQ(pieces.bytes, whole.bytes);
    EXPECT_EQ(pieces.reconstruction, whole.reconstruction);
    const std::vector<int16_t> decodedWhole =
        DecodeInCalls(whole.bytes, {static_cast<int32_t>(whole.bytes.size())});
    EXPECT_EQ(DecodeInCalls(whole.bytes, {1, 7, 80, 33, 32, 64, 3}), decodedWhole);
    EXPECT_EQ(decodedWhole, whole.reconstruction);
}

TEST(G726Initialise, StartsTheStreamAgain) {
    NativeAudio::TG726State state = FreshState();
    const std::vector<int16_t>& speech = G726Test::Speech();
    uint8_t bytes[kFrameBytes];
    int16_t samples[kFrameSamples];
    int32_t n = 0;
    // Runs both halves away from their starting state, so that G726Initialise has something to
    // undo.
    G726Encode(state.encoder, speech.data(), kFrameSamples, bytes, &n);
    G726Decode(state.decoder, bytes, kFrameBytes, samples, &n);
    NativeAudio::G726Initialise(state);
    const NativeAudio::TG726State fresh = FreshState();
    EXPECT_TRUE(G726Test::SameHalf(state.encoder, fresh.encoder));
    EXPECT_TRUE(G726Test::SameHalf(state.decoder, fresh.decoder));
}

// A stream of the largest positive code overshoots: the output wraps past
// 32767 and then stays on the clamp, 65535 as 16 bits.
TEST(G726Decode, LargestCodeStreamWrapsThenClamps) {
    TG726Half decoder = FreshState().decoder;
    uint8_t in[10];
    std::memset(in, 0x77, sizeof in);
    int16_t out[20];
    int32_t count = 0;
    ASSERT_TRUE(G726Decode(decoder, in, 10, out, &count));
    // 0x77 is code 7 twice, so ten bytes make twenty equal codes. Read as unsigned, -18256 is
    // 47280, -8712 is 56824 and -1 is 65535: the values keep rising until the clamp holds them.
    const int16_t expected[20] = {88,    104,    128,   192, 260, 416, 640, 1128, 2244, 5008,
                                  14620, -18256, -8712, -1,  -1,  -1,  -1,  -1,   -1,   -1};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// The encoded speech (FNV-1a 64 of the bytes) and the reconstruction (of its
// samples, low byte first), pinned so that neither drifts unnoticed. The
// libavcodec test reproduces the bytes independently.
TEST(G726Golden, SpeechBitStreamAndReconstruction) {
    // The speech samples feed both hashes, so a change to that material moves them just as a
    // change to the codec does.
    const TEncoded e = EncodeInCalls(G726Test::SpeechFrames(), {kFrameSamples});
    EXPECT_EQ(G726Test::Fnv1a64(e.bytes.data(), e.bytes.size()), 0x5ed7e327e9e5f7a1ull);
    EXPECT_EQ(G726Test::HashSamples(e.reconstruction), 0xcbdf614b6e31d9d5ull);
}

}  // namespace
