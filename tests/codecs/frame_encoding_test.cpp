// A captured frame is encoded behind the application's header bytes, which
// stay untouched, and a frame that cannot be encoded produces nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/frame_encoding.h"

namespace {

using NativeAudio::CCodecHandling;
using NativeAudio::EncodeFrameBehindHeader;

std::vector<std::int16_t> Tone(std::size_t samples) {
    std::vector<std::int16_t> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<std::int16_t>((i * 397) % 4000 - 2000);
    return pcm;
}

TEST(FrameEncodingTest, PayloadGoesBehindTheHeaderWhichIsNeverWritten) {
    struct {
        std::int32_t codec;
        std::int32_t headerBytes;
        std::uint32_t minLength, maxLength;
    } const cases[] = {
        {NativeAudio::kCodecG726, 12, 80, 80},  // 92-byte frames, payload at 12
        {NativeAudio::kCodecG726, 0, 80, 80},     {NativeAudio::kCodecSilk8k, 0, 1, 1450},
        {NativeAudio::kCodecSilk12k, 7, 1, 1443}, {NativeAudio::kCodecSilk16k, 100, 1, 1350},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        CCodecHandling handling;
        ASSERT_TRUE(handling.Start(c.codec, 20, c.headerBytes));
        std::fill_n(handling.EncodedBuffer(), handling.HeaderBytes(), std::uint8_t{0xA5});
        const std::vector<std::int16_t> pcm = Tone(handling.SamplesPerFrame());
        for (int frame = 0; frame < 3; ++frame) {
            const std::uint32_t length = EncodeFrameBehindHeader(handling, pcm.data());
            EXPECT_GE(length, c.minLength);
            EXPECT_LE(length, c.maxLength);
            EXPECT_TRUE(std::all_of(handling.EncodedBuffer(),
                                    handling.EncodedBuffer() + c.headerBytes,
                                    [](std::uint8_t b) { return b == 0xA5; }));
        }
    }
}

TEST(FrameEncodingTest, NothingIsEncodedWithoutACodecOrWhenTheEncoderRefuses) {
    const std::vector<std::int16_t> pcm = Tone(320);
    CCodecHandling never;
    EXPECT_EQ(EncodeFrameBehindHeader(never, pcm.data()), 0u) << "no codec started";

    CCodecHandling stopped;
    ASSERT_TRUE(stopped.Start(NativeAudio::kCodecG726, 20, 0));
    stopped.Stop();
    EXPECT_EQ(EncodeFrameBehindHeader(stopped, pcm.data()), 0u) << "codec stopped";

    // A header that leaves the SILK encoder no room for its packet: the kit
    // refuses and the frame is dropped, the header still untouched.
    CCodecHandling full;
    ASSERT_TRUE(full.Start(NativeAudio::kCodecSilk8k, 20, 1449));
    full.EncodedBuffer()[0] = 0x5A;
    std::uint32_t produced = 0;
    for (int frame = 0; frame < 5; ++frame) produced += EncodeFrameBehindHeader(full, pcm.data());
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(full.EncodedBuffer()[0], 0x5A);
}

}  // namespace
