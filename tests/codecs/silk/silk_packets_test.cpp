// What goes over the wire: every packet the kit produces is one SILK-only
// 20 ms packet within the mode's band, and whatever arrives, a decode call
// writes one 20 ms frame or fails.
#include <gtest/gtest.h>
#include <opus.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/codecs/silk/silk_test_support.h"

namespace {

using silk_test::KitDecoder;
using silk_test::KitEncoder;
using Control = SKP_SILK_SDK_EncControlStruct;

// One change applied on top of the control record that KitEncoder has set up for the mode. A plain
// function pointer is enough because the lambdas in the table capture nothing.
struct ControlVariant {
    const char* name;
    void (*apply)(Control&);
};

const ControlVariant kVariants[] = {
    {"AsConfigured", [](Control&) {}},
    {"HighComplexity", [](Control& c) { c.complexity = 2; }},
    {"FecWithLoss",
     [](Control& c) {
         // In Opus, in-band FEC only comes into play when some packet loss is expected, so the
         // flag is paired with a loss of 20 percent.
         c.useInBandFEC = 1;
         c.packetLossPercentage = 20;
     }},
    {"Dtx", [](Control& c) { c.useDTX = 1; }},
    {"BitRateZero", [](Control& c) { c.bitRate = 0; }},
    {"BitRateFarAboveRange", [](Control& c) { c.bitRate = 200000; }},
};

struct Signal {
    const char* name;
    std::vector<std::int16_t> samples;
};

std::vector<Signal> SignalsAt(std::int32_t rateHz) {
    const auto second = static_cast<std::size_t>(rateHz);
    // Half a second of zeros before the speech, 4000 samples at 8 kHz, so one run also covers the
    // change from silence to voice.
    std::vector<std::int16_t> silenceThenSpeech(second / 2, 0);
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(rateHz);
    silenceThenSpeech.insert(silenceThenSpeech.end(), speech.begin(), speech.end());
    return {
        {"Speech", silenceThenSpeech},
        {"Silence", std::vector<std::int16_t>(second, 0)},
        {"Noise", silk_test::WhiteNoise(second, 3000, 7)},
        {"FullScaleNoise", silk_test::WhiteNoise(second, 32767, 11)},
    };
}

// Allowed TOC configurations: 20 ms SILK-only at NB (1), MB (5), WB (9),
// never wider than the mode's band.
bool IsSilk20msWithinBand(std::uint8_t toc, std::int32_t mode) {
    // The top five bits of the TOC byte are the configuration. Values 0 to 11 are SILK-only, four
    // durations per band, so the remainder 1 means 20 ms and the quotient is the band, numbered
    // like the modes. 72 gives 9: 9 % 4 = 1 and 9 / 4 = 2, allowed in mode 2 only. Bit 2 must be
    // clear for mono and the low two bits clear for a single frame.
    const int config = toc >> 3;
    return config < 12 && config % 4 == 1 && config / 4 <= mode && (toc & 0x3) == 0 &&
           (toc & 0x4) == 0;
}

TEST(SilkPackets, EveryPacketIsSilkOnlyTwentyMillisecondsWithinTheModeBand) {
    for (std::int32_t mode = 0; mode < NativeAudio::kSilkModeCount; ++mode) {
        const auto& m = NativeAudio::kSilkModes[mode];
        const auto n = static_cast<std::size_t>(m.packetSamples);
        const std::vector<Signal> signals = SignalsAt(m.sampleRateHz);
        for (const ControlVariant& variant : kVariants) {
            for (const Signal& signal : signals) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " " << variant.name << " " << signal.name);
                // A new pair for each variant and signal, so no codec history carries over from
                // one combination to the next.
                KitEncoder encoder(mode);
                KitDecoder decoder(mode);
                variant.apply(encoder.control);
                std::vector<std::uint8_t> packet;
                // Counted and checked once after the loop, so a wrong band gives one failure with
                // the number of packets affected instead of stopping at the first.
                int offBand = 0;
                for (std::size_t at = 0; at + n <= signal.samples.size(); at += n) {
                    ASSERT_EQ(encoder.Encode({signal.samples.data() + at, n}, packet), 0)
                        << "at " << at;
                    // Has to come before packet[0] is read, and stops the run if DTX or silence
                    // yields nothing to send.
                    ASSERT_FALSE(packet.empty());
                    if (!IsSilk20msWithinBand(packet[0], mode)) ++offBand;
                    SKP_int16 samples = 0;
                    ASSERT_EQ(decoder.Decode(packet, samples), 0);
                    ASSERT_EQ(samples, m.packetSamples);
                }
                EXPECT_EQ(offBand, 0);
            }
        }
    }
}

// Packets longer than 20 ms (one long SILK frame, or several 20 ms frames)
// yield exactly their first 20 ms into a buffer of one frame.
class LongPackets : public ::testing::TestWithParam<std::int32_t> {
protected:
    // gtest runs this before each test on a new fixture object, so the members below are valid in
    // the helpers and test bodies without further checks.
    void SetUp() override {
        const auto& m = NativeAudio::kSilkModes[GetParam()];
        rateHz = m.sampleRateHz;
        frame = static_cast<std::size_t>(m.packetSamples);
        speech = silk_test::LoadSpeech(rateHz);
    }

    // Reference: libopus decoding the whole packet with room for all of it.
    std::vector<std::int16_t> DecodeWhole(const std::vector<std::uint8_t>& packet) {
        int error = 0;
        std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder(
            opus_decoder_create(rateHz, 1, &error), &opus_decoder_destroy);
        EXPECT_EQ(error, OPUS_OK);
        // Six 20 ms frames are 120 ms, the longest an Opus packet can last; in mode 2 that is 320
        // * 6 = 1920 samples.
        std::vector<std::int16_t> out(frame * 6);
        const int n =
            opus_decode(decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                        out.data(), static_cast<int>(out.size()), 0);
        EXPECT_GT(n, 0);
        // A negative error code cast to size_t would ask for a huge vector. Empty output makes the
        // caller's size check fail instead.
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    // The kit's decoder and the reference both start from a fresh state, so their first 20 ms are
    // expected to match sample for sample. An ASSERT in this helper returns only from the helper;
    // the calling loop goes on to its next count.
    void ExpectFirstFrame(const std::vector<std::uint8_t>& packet, int framesPerPacket) {
        KitDecoder decoder(GetParam());
        SKP_int16 samples = 0;
        ASSERT_EQ(decoder.Decode(packet, samples), 0);
        ASSERT_EQ(static_cast<std::size_t>(samples), frame);
        // Counts 20 ms units, not Opus frames: a single 60 ms SILK frame must report 3 here,
        // although libopus sees one frame in that packet.
        EXPECT_EQ(decoder.control.framesPerPacket, framesPerPacket);
        EXPECT_EQ(decoder.control.moreInternalDecoderFrames, 0);
        const std::vector<std::int16_t> whole = DecodeWhole(packet);
        // Also guards the iterator arithmetic that follows, which needs at least one frame in
        // whole.
        ASSERT_EQ(whole.size(), frame * static_cast<std::size_t>(framesPerPacket));
        EXPECT_EQ(decoder.frame,
                  std::vector<std::int16_t>(whole.begin(),
                                            whole.begin() + static_cast<std::ptrdiff_t>(frame)));
    }

    std::int32_t rateHz = 0;
    std::size_t frame = 0;
    std::vector<std::int16_t> speech;
};

TEST_P(LongPackets, LongSilkFramesYieldTheirFirst20ms) {
    const auto& m = NativeAudio::kSilkModes[GetParam()];
    int error = 0;
    std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
        opus_encoder_create(rateHz, 1, OPUS_APPLICATION_VOIP, &error), &opus_encoder_destroy);
    ASSERT_EQ(error, OPUS_OK);
    opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(m.bitRateBps));
    for (int frames : {2, 3}) {
        SCOPED_TRACE(frames);
        std::vector<std::uint8_t> packet(1275);
        // Starts 10 frames, or 200 ms, into the speech and codes frames * 20 ms as one block: in
        // mode 0, 320 samples for 40 ms and 480 for 60 ms. 1275 bytes is the largest single Opus
        // frame.
        const int bytes = opus_encode(encoder.get(), speech.data() + 10 * frame,
                                      static_cast<int>(frame) * frames, packet.data(), 1275);
        ASSERT_GT(bytes, 1);
        packet.resize(static_cast<std::size_t>(bytes));
        ASSERT_LT(packet[0] >> 3, 12) << "reference packet should be SILK-only";
        // Confirms that the packet holds one long frame, so this test does not silently turn into
        // the several-frames case below.
        ASSERT_EQ(opus_packet_get_nb_frames(packet.data(), bytes), 1);
        ExpectFirstFrame(packet, frames);
    }
}

TEST_P(LongPackets, PacketsOfSeveralFramesYieldTheirFirstFrame) {
    KitEncoder encoder(GetParam());
    // 6 * 20 ms reaches the 120 ms limit that the repacketizer enforces.
    for (int frames : {2, 3, 6}) {
        SCOPED_TRACE(frames);
        std::unique_ptr<OpusRepacketizer, decltype(&opus_repacketizer_destroy)> joiner(
            opus_repacketizer_create(), &opus_repacketizer_destroy);
        // The repacketizer keeps pointers into these buffers and does not copy them, so parts has
        // to outlive the opus_repacketizer_out call.
        std::vector<std::vector<std::uint8_t>> parts(static_cast<std::size_t>(frames));
        for (std::size_t f = 0; f < parts.size(); ++f) {
            ASSERT_EQ(encoder.Encode({speech.data() + (20 + f) * frame, frame}, parts[f]), 0);
            // Fails if the TOC byte differs from that of the first packet in mode, bandwidth,
            // frame size or channels, so the encoder must hold one configuration across the group.
            ASSERT_EQ(opus_repacketizer_cat(joiner.get(), parts[f].data(),
                                            static_cast<opus_int32>(parts[f].size())),
                      OPUS_OK);
        }
        std::vector<std::uint8_t> packet(4000);
        const opus_int32 bytes = opus_repacketizer_out(joiner.get(), packet.data(),
                                                       static_cast<opus_int32>(packet.size()));
        ASSERT_GT(bytes, 0);
        packet.resize(static_cast<std::size_t>(bytes));
        ExpectFirstFrame(packet, frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LongPackets, ::testing::Values(0, 1, 2));

// Random bytes, every truncation and bit flips of real packets: each call
// either fails and reports no samples or writes exactly one frame (the
// one-frame heap buffer lets the sanitizer catch any overrun).
TEST(SilkPackets, DamagedAndRandomPacketsNeverYieldMoreThanOneFrame) {
    // A fixed seed makes each run produce the same damage, so a failure can be repeated.
    std::mt19937 random(2024);
    for (std::int32_t mode = 0; mode < NativeAudio::kSilkModeCount; ++mode) {
        SCOPED_TRACE(mode);
        const auto& m = NativeAudio::kSilkModes[mode];
        const auto n = static_cast<std::size_t>(m.packetSamples);
        KitEncoder encoder(mode);
        KitDecoder decoder(mode);
        const std::vector<std::int16_t> speech = silk_test::LoadSpeech(m.sampleRateHz);
        // Shares one decoder across all inputs of a mode, so state left behind by a damaged packet
        // is exercised by the packets after it. The ASSERTs leave only the lambda, and later
        // packets are still tried.
        const auto check = [&](const std::vector<std::uint8_t>& packet) {
            SKP_int16 samples = 0;
            const SKP_int result = decoder.Decode(packet, samples);
            if (result == 0) {
                ASSERT_EQ(samples, m.packetSamples);
            } else {
                ASSERT_EQ(samples, 0);
            }
        };
        std::vector<std::uint8_t> packet;
        for (std::size_t f = 20; f < 60; ++f) {
            ASSERT_EQ(encoder.Encode({speech.data() + f * n, n}, packet), 0);
            // Starts at length 0, the empty packet, and stops one byte short of the full one.
            for (std::size_t length = 0; length < packet.size(); ++length)
                check(std::vector<std::uint8_t>(
                    packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length)));
            for (int flip = 0; flip < 8; ++flip) {
                std::vector<std::uint8_t> damaged = packet;
                damaged[random() % damaged.size()] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
                check(damaged);
            }
        }
        for (int i = 0; i < 600; ++i) {
            // Lengths run from 0 to 299, which is why the byte at index 0 is guarded below.
            std::vector<std::uint8_t> noise(random() % 300);
            for (auto& b : noise) b = static_cast<std::uint8_t>(random());
            // Half of them get a SILK table-of-contents byte to reach the decoder.
            if (!noise.empty() && i % 2 == 0)
                noise[0] = static_cast<std::uint8_t>(noise[0] % (12 << 3));
            check(noise);
        }
    }
}

}  // namespace
