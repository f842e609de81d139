// Codec handling: geometry per codec and the published figures, the start/stop life cycle, and
// frame decoding that never reaches outside its buffers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <tonvel/codecs.h>

#include "codecs/codec_handling.h"
#include "codecs/frame_encoding.h"

namespace {

using NativeAudio::CCodecHandling;
using NativeAudio::EncodeFrameBehindHeader;
using State = CCodecHandling::EState;

struct TGeometryCase {
    std::int32_t codecId, frameMs, headerBytes;
    bool started;
    State state;
    std::uint32_t rate, samples, frameBytes;
};

TEST(CodecHandlingTest, StartSetsTheGeometryOfEachCodec) {
    const TGeometryCase cases[] = {
        {4, 20, 0, true, State::G726, 8000, 160, 80},
        {4, 40, 0, true, State::G726, 8000, 320, 160},
        {9, 20, 0, true, State::Silk, 8000, 160, NativeAudio::kAnyFrameLength},
        {10, 20, 0, true, State::Silk, 12000, 240, NativeAudio::kAnyFrameLength},
        {11, 20, 0, true, State::Silk, 16000, 320, NativeAudio::kAnyFrameLength},
        {21, 40, 0, false, State::Stopped, 8000, 320, 63},  // one shared byte per packet
        {1, 20, 0, false, State::Stopped, 8000, 160, 160},  // known size, no codec here
        {29, 20, 0, false, State::Stopped, 8000, 160, NativeAudio::kAnyFrameLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codecId << " " << c.frameMs << " ms");
        CCodecHandling handling;
        EXPECT_EQ(handling.Start(c.codecId, c.frameMs, c.headerBytes), c.started);
        EXPECT_EQ(handling.State(), c.state);
        EXPECT_EQ(handling.SampleRateHz(), c.rate);
        EXPECT_EQ(handling.SamplesPerFrame(), c.samples);
        EXPECT_EQ(handling.DecodedCapacity(), c.samples);
        EXPECT_EQ(handling.FrameBytes(), c.frameBytes);
        EXPECT_EQ(handling.EncodedCapacity(), NativeAudio::kEncodedBufferBytes);
        handling.Stop();
    }
}

// The figures an application reads from the published table are the ones the
// engine runs with, and a 20 ms frame of a fixed-size codec encodes to its
// published payload bytes.
TEST(CodecHandlingTest, EveryPublishedCodecRunsWithItsPublishedFigures) {
    for (const NativeAudio::TCodecFormat& format : NativeAudio::kCodecFormats) {
        SCOPED_TRACE(testing::Message() << "codec " << format.CodecId);
        EXPECT_EQ(format.FrameMs, 20);
        EXPECT_EQ(format.SamplesPer20Ms * 50, format.SampleRateHz);
        EXPECT_EQ(NativeAudio::EncodedFrameBytesPer20Ms(format.CodecId), format.BytesPer20Ms);
        CCodecHandling handling;
        ASSERT_TRUE(handling.Start(format.CodecId, 20, 0));
        EXPECT_EQ(handling.SampleRateHz(), format.SampleRateHz);
        EXPECT_EQ(handling.SamplesPerFrame(), format.SamplesPer20Ms);
        const bool variable = format.BytesPer20Ms == NativeAudio::kVariableBytes;
        EXPECT_EQ(handling.FrameBytes(), variable
                                             ? NativeAudio::kAnyFrameLength
                                             : static_cast<std::uint32_t>(format.BytesPer20Ms));
        const std::vector<std::int16_t> pcm(format.SamplesPer20Ms, 1000);
        const std::uint32_t length = EncodeFrameBehindHeader(handling, pcm.data());
        if (variable) {
            EXPECT_GT(length, 0u);
        } else {
            EXPECT_EQ(length, static_cast<std::uint32_t>(format.BytesPer20Ms));
        }
        handling.Stop();
    }
    EXPECT_EQ(NativeAudio::FindCodecFormat(5), nullptr);
    EXPECT_EQ(NativeAudio::FindCodecFormat(NativeAudio::kCodecSilk12k)->SampleRateHz, 12000u);
}

TEST(CodecHandlingTest, ConfigurationsWhoseFramesCannotBeHeldAreRefusedUntouched) {
    const struct {
        std::int32_t codecId, frameMs, headerBytes;
    } refused[] = {
        {4, 0, 0},     {4, -20, 0},   {4, 1001, 0}, {4, 20, -1},
        {4, 20, 1451}, {4, 20, 1371},  // 80 payload bytes no longer fit behind the header
        {9, 10, 0},  // the kit writes 20 ms per decode: a 10 ms buffer would overflow
        {11, 19, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.codecId << "/" << r.frameMs << "/" << r.headerBytes);
        CCodecHandling handling;
        EXPECT_FALSE(handling.Start(r.codecId, r.frameMs, r.headerBytes));
        EXPECT_EQ(handling.State(), State::Stopped);
        EXPECT_EQ(handling.EncodedBuffer(), nullptr);
        EXPECT_EQ(handling.SamplesPerFrame(), 0u);
    }
    CCodecHandling edge;
    EXPECT_TRUE(edge.Start(4, 20, 1370));
}

TEST(CodecHandlingTest, StartOnAnActiveObjectIsRefusedAndStopIsIdempotent) {
    CCodecHandling handling;
    handling.Stop();
    EXPECT_EQ(handling.State(), State::Stopped);
    ASSERT_TRUE(handling.Start(4, 20, 3));
    EXPECT_FALSE(handling.Start(11, 20, 0));
    EXPECT_EQ(handling.CodecId(), 4);
    EXPECT_EQ(handling.HeaderBytes(), 3u);
    EXPECT_EQ(handling.State(), State::G726);
    handling.Stop();
    handling.Stop();
    EXPECT_EQ(handling.State(), State::Stopped);
    EXPECT_EQ(handling.EncodedBuffer(), nullptr);
    EXPECT_EQ(handling.CodecId(), 4) << "the identity is kept across Stop";
    ASSERT_TRUE(handling.Start(10, 20, 0));
    EXPECT_TRUE(handling.Silk().encoderReady && handling.Silk().decoderReady);
    handling.Stop();
    EXPECT_FALSE(handling.Silk().encoderReady || handling.Silk().decoderReady);
}

TEST(CodecHandlingTest, G726FramesAreCheckedAgainstHeaderAndFrameBytes) {
    const struct {
        std::int32_t header;
        std::uint32_t length;
        bool decodes;
        std::uint32_t samples;
    } cases[] = {
        {0, 80, true, 160}, {0, 81, false, 0}, {0, 0, false, 0}, {0, 1, true, 2},
        {2, 82, true, 160}, {2, 1, false, 0},  {2, 2, false, 0}, {2, 83, false, 0},
    };
    std::vector<std::uint8_t> frame(100, 0xFF);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "header " << c.header << " length " << c.length);
        CCodecHandling handling;
        ASSERT_TRUE(handling.Start(4, 20, c.header));
        std::int16_t* samples = nullptr;
        std::uint32_t count = 12345;
        EXPECT_EQ(handling.DecodeFrame(frame.data(), c.length, &samples, &count), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(count, c.samples);
            for (std::uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(samples[i], 0) << "0xFF codes are silence";
        } else {
            EXPECT_EQ(samples, nullptr);
            EXPECT_EQ(count, 12345u) << "outputs untouched on failure";
        }
        handling.Stop();
    }
}

TEST(CodecHandlingTest, StoppedOrUnsupportedHandlingDecodesNothing) {
    CCodecHandling handling;
    std::uint8_t byte = 0;
    std::int16_t* samples = nullptr;
    std::uint32_t count = 0;
    EXPECT_FALSE(handling.DecodeFrame(&byte, 1, &samples, &count));
    EXPECT_FALSE(handling.Start(1, 20, 0));
    EXPECT_FALSE(handling.DecodeFrame(&byte, 1, &samples, &count));
}

TEST(CodecHandlingTest, SilkRoundTripThroughTheExposedEncoderDecodesOneFrame) {
    for (std::int32_t codec : {9, 10, 11}) {
        SCOPED_TRACE(codec);
        CCodecHandling handling;
        ASSERT_TRUE(handling.Start(codec, 20, 4));
        std::vector<std::int16_t> pcm(handling.SamplesPerFrame());
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<std::int16_t>((i * 397) % 2000 - 1000);
        std::vector<std::uint8_t> frame;
        for (int f = 0; f < 3; ++f) {
            const std::uint32_t length = EncodeFrameBehindHeader(handling, pcm.data());
            ASSERT_GT(length, 0u);
            frame.assign(handling.EncodedBuffer(),
                         handling.EncodedBuffer() + handling.HeaderBytes() + length);
            std::int16_t* samples = nullptr;
            std::uint32_t count = 0;
            ASSERT_TRUE(handling.DecodeFrame(frame.data(), static_cast<std::uint32_t>(frame.size()),
                                             &samples, &count));
            EXPECT_EQ(count, handling.SamplesPerFrame());
        }
        handling.Stop();
    }
}

TEST(CodecHandlingTest, ArbitraryBytesNeverDecodeOutsideTheBuffers) {
    std::mt19937 random(7);
    for (std::int32_t codec : {4, 9, 10, 11}) {
        CCodecHandling handling;
        ASSERT_TRUE(handling.Start(codec, 20, 1));
        for (int i = 0; i < 300; ++i) {
            std::vector<std::uint8_t> bytes(random() % 200);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            std::int16_t* samples = nullptr;
            std::uint32_t count = 0;
            if (handling.DecodeFrame(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                     &samples, &count)) {
                EXPECT_LE(count, handling.DecodedCapacity());
            }
        }
        handling.Stop();
    }
}

}  // namespace
