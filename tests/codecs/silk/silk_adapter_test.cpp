// The SILK adapter: configuration per mode, release, and a round trip
// through the kit with the adapter's own members, as the codec handling does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/codecs/silk/silk_test_support.h"

namespace {

using NativeAudio::kSilkModes;
using NativeAudio::TSilkAdapter;

// The expected figures are spelled out here instead of being read from kSilkModes, so they check
// the adapter independently of that table. packetSamples is 20 ms at rateHz, for example 12000 /
// 50 = 240.
struct ModeCase {
    std::int32_t mode;
    std::int32_t rateHz;
    std::int32_t packetSamples;
    std::int32_t bitRateBps;
};

constexpr ModeCase kModeCases[] = {
    {0, 8000, 160, 20000},
    {1, 12000, 240, 30000},
    {2, 16000, 320, 30000},
};

// The parameter is a whole ModeCase, so each TEST_P on this fixture runs once per row of
// kModeCases.
class SilkAdapterMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SilkAdapterMode, InitialiseConfiguresBothControlRecords) {
    const ModeCase c = GetParam();
    TSilkAdapter adapter;
    ASSERT_TRUE(adapter.Initialise(c.mode));

    EXPECT_EQ(adapter.encoderReady, 1);
    EXPECT_EQ(adapter.decoderReady, 1);
    EXPECT_EQ(adapter.mode, c.mode);
    EXPECT_NE(adapter.encoderState, nullptr);
    EXPECT_NE(adapter.decoderState, nullptr);
    const auto& e = adapter.encoderControl;
    // Compared as one list so that a mismatch prints the whole set; both lists must keep the same
    // field order. The internal rate cap equals the API rate, so it does not narrow the band, and
    // the last four zeros are loss, complexity, FEC and DTX.
    EXPECT_EQ(
        std::vector<std::int32_t>({e.API_sampleRate, e.maxInternalSampleRate, e.packetSize,
                                   e.bitRate, e.packetLossPercentage, e.complexity, e.useInBandFEC,
                                   e.useDTX}),
        std::vector<std::int32_t>({c.rateHz, c.rateHz, c.packetSamples, c.bitRateBps, 0, 0, 0, 0}));
    const auto& d = adapter.decoderControl;
    // frameSize must already hold one frame before any packet is decoded, while the other fields
    // start at zero.
    EXPECT_EQ(std::vector<std::int32_t>({d.API_sampleRate, d.frameSize, d.framesPerPacket,
                                         d.moreInternalDecoderFrames, d.inBandFECOffset}),
              std::vector<std::int32_t>({c.rateHz, c.packetSamples, 0, 0, 0}));
    EXPECT_EQ(NativeAudio::SilkDecodedSamplesPerCall(c.mode),
              static_cast<std::uint32_t>(c.packetSamples));
}

// Encodes the utterance frame by frame and decodes every packet: each yields
// one 20 ms frame, and the decoded stream follows the input (best normalised
// correlation over the codec's delay), which a wrong rate or band would break.
TEST_P(SilkAdapterMode, RoundTripYieldsOneFramePerPacketAndKeepsTheSpeech) {
    const ModeCase c = GetParam();
    TSilkAdapter adapter;
    ASSERT_TRUE(adapter.Initialise(c.mode));
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(c.rateHz);
    // Fifty frames are one second, 8000 samples in mode 0. This keeps the correlation below from
    // running on a nearly empty signal.
    ASSERT_GT(speech.size(), static_cast<std::size_t>(c.packetSamples) * 50);

    const auto frameSamples = static_cast<std::size_t>(c.packetSamples);
    std::vector<std::int16_t> decoded;
    // Exactly one frame long, so the whole vector can be appended after each decode once the
    // reported sample count has been checked.
    std::vector<std::int16_t> frame(NativeAudio::SilkDecodedSamplesPerCall(c.mode));
    std::uint8_t packet[1450];
    const std::size_t frames = speech.size() / frameSamples;
    for (std::size_t f = 0; f < frames; ++f) {
        // Carries the room in and the packet length out, so it has to be set anew for every frame;
        // otherwise the next packet would get only the previous packet's length as its room.
        SKP_int16 bytes = 1446;  // room after a 4-byte application header
        ASSERT_EQ(SKP_Silk_SDK_Encode(adapter.encoderState.get(), &adapter.encoderControl,
                                      speech.data() + f * frameSamples, c.packetSamples, packet + 4,
                                      &bytes),
                  0);
        ASSERT_GT(bytes, 0);
        SKP_int16 samples = 0;
        ASSERT_EQ(SKP_Silk_SDK_Decode(adapter.decoderState.get(), &adapter.decoderControl, 0,
                                      packet + 4, bytes, frame.data(), &samples),
                  0);
        ASSERT_EQ(samples, c.packetSamples);
        decoded.insert(decoded.end(), frame.begin(), frame.end());
    }

    double best = 0;
    // Three frames are 60 ms, which is 480 lags in mode 0; a longer codec delay would not be
    // found.
    const std::size_t maxLag = frameSamples * 3;
    for (std::size_t lag = 0; lag < maxLag; ++lag) {
        double cross = 0, in = 0, out = 0;
        for (std::size_t i = 0; i + lag < decoded.size() && i < speech.size(); ++i) {
            cross += double(speech[i]) * decoded[i + lag];
            in += double(speech[i]) * speech[i];
            out += double(decoded[i + lag]) * decoded[i + lag];
        }
        // The quotient is 1 for a scaled copy at the right lag, whatever its gain, and near 0 for
        // unrelated signals. The energies cover the same overlap as cross, which shrinks as lag
        // grows, and the guard avoids dividing by zero when either side is silent.
        if (in > 0 && out > 0) best = std::max(best, cross / std::sqrt(in * out));
    }
    EXPECT_GT(best, 0.7);
}

INSTANTIATE_TEST_SUITE_P(Modes, SilkAdapterMode, ::testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& case_) {
                             // gtest accepts only letters, digits and underscores in this suffix,
                             // and it must differ for each case.
                             return "Mode" + std::to_string(case_.param.mode);
                         });

TEST(SilkAdapter, ReleaseEmptiesTheRecordAndIsHarmlessWhenRepeated) {
    TSilkAdapter adapter;
    adapter.Release();  // never initialised
    ASSERT_TRUE(adapter.Initialise(2));
    adapter.Release();
    EXPECT_EQ(adapter.encoderReady, 0);
    EXPECT_EQ(adapter.decoderReady, 0);
    EXPECT_EQ(adapter.encoderState, nullptr);
    EXPECT_EQ(adapter.decoderState, nullptr);
    // Both blocks are already gone at this point, so the call has nothing left to free and must
    // leave the record as it was.
    adapter.Release();
    EXPECT_EQ(adapter.encoderReady, 0);
    EXPECT_EQ(adapter.decoderState, nullptr);

    // A new start after release builds fresh states for another mode.
    ASSERT_TRUE(adapter.Initialise(0));
    EXPECT_EQ(adapter.encoderControl.API_sampleRate, 8000);
    EXPECT_EQ(adapter.decoderControl.API_sampleRate, 8000);
    // Initialise over a configured record replaces its blocks (the sanitizer
    // build checks nothing leaks).
    ASSERT_TRUE(adapter.Initialise(1));
    EXPECT_EQ(adapter.mode, 1);
}

TEST(SilkAdapter, UnknownModeIsRefusedAndLeavesTheRecordEmpty) {
    // The nearest values on either side of the valid range 0 to 2.
    for (std::int32_t mode : {-1, 3}) {
        TSilkAdapter adapter;
        EXPECT_FALSE(adapter.Initialise(mode));
        EXPECT_EQ(adapter.encoderReady, 0);
        EXPECT_EQ(adapter.decoderReady, 0);
        EXPECT_EQ(adapter.encoderState, nullptr);
        EXPECT_EQ(adapter.decoderState, nullptr);
    }
}

TEST(SilkAdapter, SilenceInModeZeroGivesOnePacketWithinTheRoom) {
    TSilkAdapter adapter;
    ASSERT_TRUE(adapter.Initialise(0));
    const std::vector<std::int16_t> silence(160, 0);
    // The 0xAA fill is a marker: a byte written ahead of the payload pointer would show up in the
    // 12 header bytes checked after each frame. The room left for the packet is 1450 - 12 = 1438.
    std::vector<std::uint8_t> buffer(1450, 0xAA);
    constexpr int kHeaderBytes = 12;
    const SKP_int16 room = 1450 - kHeaderBytes;
    for (int frame = 0; frame < 5; ++frame) {
        SKP_int16 bytes = room;
        ASSERT_EQ(SKP_Silk_SDK_Encode(adapter.encoderState.get(), &adapter.encoderControl,
                                      silence.data(), 160, buffer.data() + kHeaderBytes, &bytes),
                  0);
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, room);
        for (int i = 0; i < kHeaderBytes; ++i) ASSERT_EQ(buffer[i], 0xAA) << "header byte " << i;
    }
}

}  // namespace
