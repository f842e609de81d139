// The kit's contract: size queries, refused calls with their result codes,
// and controls that change between calls.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/codecs/silk/silk_test_support.h"

namespace {

using silk_test::KitDecoder;
using silk_test::KitEncoder;
using Control = SKP_SILK_SDK_EncControlStruct;

TEST(SilkKit, SizeQueriesReportBlocksAndRefuseNull) {
    // Starting from zero means that a positive size can only have been written by the call.
    SKP_int32 encoderBytes = 0, decoderBytes = 0;
    EXPECT_EQ(SKP_Silk_SDK_Get_Encoder_Size(&encoderBytes), 0);
    EXPECT_EQ(SKP_Silk_SDK_Get_Decoder_Size(&decoderBytes), 0);
    EXPECT_GT(encoderBytes, 0);
    EXPECT_GT(decoderBytes, 0);
    EXPECT_NE(SKP_Silk_SDK_Get_Encoder_Size(nullptr), 0);
    EXPECT_NE(SKP_Silk_SDK_Get_Decoder_Size(nullptr), 0);
}

TEST(SilkKit, InitEncoderFillsDefaultsThatEncode) {
    KitEncoder encoder(2);
    Control defaults{};
    // Initialises the encoder's block a second time, over the state KitEncoder has already set up,
    // and has the defaults written into a separate record.
    ASSERT_EQ(SKP_Silk_SDK_InitEncoder(encoder.state(), &defaults), 0);
    EXPECT_EQ(defaults.API_sampleRate, 16000);
    EXPECT_EQ(defaults.packetSize, 320);
    EXPECT_EQ(defaults.maxInternalSampleRate, 16000);
    EXPECT_EQ(defaults.useInBandFEC, 0);
    EXPECT_EQ(defaults.useDTX, 0);
    // Encoding with the returned record unchanged shows that the defaults also satisfy the checks
    // on the fields not compared above.
    encoder.control = defaults;
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(16000);
    std::vector<std::uint8_t> packet;
    EXPECT_EQ(encoder.Encode({speech.data() + 3200, 320}, packet), 0);
    EXPECT_FALSE(packet.empty());
}

// One way to make a valid call invalid. The member pointer lets a table row name the control field
// to spoil; sampleCountDelta is added to the 160 samples of a mode 0 frame, so -1 passes 159 and
// -160 passes none.
struct EncodeRefusal {
    const char* name;
    SKP_int32 Control::*field;  // null: the record stays valid
    SKP_int32 value;
    int sampleCountDelta;
    SKP_int16 roomBytes;
    SKP_int expected;
};

// Each row aims at one check. Packet10ms and Packet40ms adjust the sample count along with
// packetSize, 160 - 80 = 80 and 160 + 160 = 320, so that the count agrees and only the duration is
// wrong. Rate16000With160 uses a supported rate, but 160 samples are only 10 ms there, hence the
// packet size error.
constexpr EncodeRefusal kEncodeRefusals[] = {
    {"OneSampleShort", nullptr, 0, -1, 1450, SKP_SILK_ERR_SAMPLE_COUNT},
    {"TwoFrames", nullptr, 0, 160, 1450, SKP_SILK_ERR_SAMPLE_COUNT},
    {"NoSamples", nullptr, 0, -160, 1450, SKP_SILK_ERR_SAMPLE_COUNT},
    {"Rate44100", &Control::API_sampleRate, 44100, 0, 1450, SKP_SILK_ERR_SAMPLE_RATE},
    {"Rate24000", &Control::API_sampleRate, 24000, 0, 1450, SKP_SILK_ERR_SAMPLE_RATE},
    {"Rate16000With160", &Control::API_sampleRate, 16000, 0, 1450, SKP_SILK_ERR_PACKET_SIZE},
    {"InternalRate24000", &Control::maxInternalSampleRate, 24000, 0, 1450,
     SKP_SILK_ERR_SAMPLE_RATE},
    {"InternalRate0", &Control::maxInternalSampleRate, 0, 0, 1450, SKP_SILK_ERR_SAMPLE_RATE},
    {"Packet10ms", &Control::packetSize, 80, -80, 1450, SKP_SILK_ERR_PACKET_SIZE},
    {"Packet40ms", &Control::packetSize, 320, 160, 1450, SKP_SILK_ERR_PACKET_SIZE},
    {"Loss101", &Control::packetLossPercentage, 101, 0, 1450, SKP_SILK_ERR_CONTROL_RANGE},
    {"LossNegative", &Control::packetLossPercentage, -1, 0, 1450, SKP_SILK_ERR_CONTROL_RANGE},
    {"Complexity3", &Control::complexity, 3, 0, 1450, SKP_SILK_ERR_CONTROL_RANGE},
    {"Fec2", &Control::useInBandFEC, 2, 0, 1450, SKP_SILK_ERR_CONTROL_RANGE},
    {"DtxNegative", &Control::useDTX, -1, 0, 1450, SKP_SILK_ERR_CONTROL_RANGE},
    {"NoRoom", nullptr, 0, 0, 0, SKP_SILK_ERR_OUTPUT_ROOM},
    {"NegativeRoom", nullptr, 0, 0, -5, SKP_SILK_ERR_OUTPUT_ROOM},
    {"RoomOfOneByte", nullptr, 0, 0, 1, SKP_SILK_ERR_OUTPUT_ROOM},
};

// Every refusal leaves the encoder configured: the next valid frame encodes.
TEST(SilkKit, EncodeRefusesBadCallsAndStaysUsable) {
    KitEncoder encoder(0);
    const Control valid = encoder.control;
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(8000);
    std::size_t at = 4000;
    std::vector<std::uint8_t> packet;
    for (const EncodeRefusal& c : kEncodeRefusals) {
        SCOPED_TRACE(c.name);
        // Restores the valid record before spoiling one field, so no row inherits the fault of the
        // row before it.
        encoder.control = valid;
        if (c.field) encoder.control.*(c.field) = c.value;
        const std::span<const std::int16_t> frame(
            speech.data() + at, static_cast<std::size_t>(160 + c.sampleCountDelta));
        EXPECT_EQ(encoder.Encode(frame, packet, c.roomBytes), c.expected);
        encoder.control = valid;
        // Encodes the frame at the same position with the valid record. The position moves on only
        // afterwards, so the accepted frames form continuous speech across the rows.
        EXPECT_EQ(encoder.Encode({speech.data() + at, 160}, packet), 0);
        EXPECT_FALSE(packet.empty());
        at += 160;
    }
}

TEST(SilkKit, EncodeRefusesNullArgumentsAndUninitialisedState) {
    KitEncoder encoder(0);
    const std::vector<std::int16_t> frame(160, 100);
    std::uint8_t out[200];
    // Passes a room of 200 bytes and expects it to be set to 0 on refusal, so a caller that
    // ignores the result code cannot mistake the room for a packet length.
    const auto encode = [&](void* state, const Control* control, const SKP_int16* samples,
                            SKP_uint8* data) {
        SKP_int16 bytes = 200;
        const SKP_int result = SKP_Silk_SDK_Encode(state, control, samples, 160, data, &bytes);
        EXPECT_EQ(bytes, 0);
        return result;
    };
    EXPECT_EQ(encode(nullptr, &encoder.control, frame.data(), out), SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(encode(encoder.state(), nullptr, frame.data(), out), SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(encode(encoder.state(), &encoder.control, nullptr, out), SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(encode(encoder.state(), &encoder.control, frame.data(), nullptr),
              SKP_SILK_ERR_NULL_ARGUMENT);
    // Called directly because the lambda always supplies a length pointer.
    EXPECT_EQ(
        SKP_Silk_SDK_Encode(encoder.state(), &encoder.control, frame.data(), 160, out, nullptr),
        SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_NE(SKP_Silk_SDK_InitEncoder(nullptr, &encoder.control), 0);
    EXPECT_NE(SKP_Silk_SDK_InitEncoder(encoder.state(), nullptr), 0);

    // A block of the right size that was never initialised. The call must recognise this from the
    // contents, since the pointer itself is not null.
    std::vector<std::uint8_t> zeroed(encoder.memory.size(), 0);
    EXPECT_EQ(encode(zeroed.data(), &encoder.control, frame.data(), out),
              SKP_SILK_ERR_NOT_INITIALISED);
}

// Two encoders fed the same frames stay in lockstep, so the first one's packet
// length tells the exact room the second one needs: that room suffices, one
// byte less is refused.
TEST(SilkKit, EncodeNeedsRoomForTheWholePacket) {
    for (std::int32_t mode = 0; mode < NativeAudio::kSilkModeCount; ++mode) {
        SCOPED_TRACE(mode);
        // All three start alike and see the same frames. If reference produces 40 bytes, exact is
        // given 40 and must return the same packet, while tight is given 39 and must be refused.
        KitEncoder reference(mode), exact(mode), tight(mode);
        const std::vector<std::int16_t> speech =
            silk_test::LoadSpeech(NativeAudio::kSilkModes[mode].sampleRateHz);
        const auto n = static_cast<std::size_t>(NativeAudio::kSilkModes[mode].packetSamples);
        std::vector<std::uint8_t> wanted, got, refused;
        for (std::size_t f = 10; f < 40; ++f) {
            const std::span<const std::int16_t> frame(speech.data() + f * n, n);
            ASSERT_EQ(reference.Encode(frame, wanted), 0);
            const auto length = static_cast<SKP_int16>(wanted.size());
            ASSERT_EQ(exact.Encode(frame, got, length), 0);
            EXPECT_EQ(got, wanted);
            // tight is refused on every frame, yet the check must still hold on the next one. That
            // needs its would-be packet to stay at least as long as the reference's even after
            // earlier refusals.
            EXPECT_EQ(tight.Encode(frame, refused, static_cast<SKP_int16>(length - 1)),
                      SKP_SILK_ERR_OUTPUT_ROOM);
        }
    }
}

// Average packet size over the whole speech, with an incomplete last frame dropped. The speech
// must hold at least one frame of n samples, or the division is 0 / 0. EXPECT is used because
// gtest's ASSERT macros cannot appear in a function that returns a value.
double MeanPacketBytes(KitEncoder& encoder, const std::vector<std::int16_t>& speech,
                       std::size_t n) {
    std::vector<std::uint8_t> packet;
    double total = 0;
    const std::size_t frames = speech.size() / n;
    for (std::size_t f = 0; f < frames; ++f) {
        EXPECT_EQ(encoder.Encode({speech.data() + f * n, n}, packet), 0);
        total += static_cast<double>(packet.size());
    }
    return total / static_cast<double>(frames);
}

TEST(SilkKit, ControlChangesBetweenCallsTakeEffect) {
    KitEncoder encoder(0);
    const std::vector<std::int16_t> speech8k = silk_test::LoadSpeech(8000);
    const std::vector<std::int16_t> speech16k = silk_test::LoadSpeech(16000);
    std::vector<std::uint8_t> packet;

    encoder.control.bitRate = 6000;
    const double lowBytes = MeanPacketBytes(encoder, speech8k, 160);
    encoder.control.bitRate = 40000;
    const double highBytes = MeanPacketBytes(encoder, speech8k, 160);
    // At 50 packets a second, 6000 bit/s is nominally 15 bytes per packet and 40000 bit/s is 100.
    // The factor of 2 leaves wide room for the codec's own variation while still showing that the
    // new rate was taken up.
    EXPECT_GT(highBytes, 2 * lowBytes);

    // The same state moves to 16 kHz: wideband packets of 320 samples.
    encoder.control = {16000, 16000, 320, 30000, 0, 0, 0, 0};
    ASSERT_EQ(encoder.Encode({speech16k.data() + 6400, 320}, packet), 0);
    // Configuration 9 is SILK-only wideband at 20 ms, so the band has followed the new rate
    // without a new initialisation.
    EXPECT_EQ(packet[0] >> 3, 9);
}

// Capping the internal rate narrows the band: at once on a fresh encoder; on
// a running one after the codec's smooth transition (about 3 s per step,
// 16 to 12 to 8 kHz), with every packet on the way SILK-only and decodable.
TEST(SilkKit, InternalRateCapNarrowsTheBand) {
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(16000);
    const std::size_t frames = speech.size() / 320;
    std::vector<std::uint8_t> packet;

    KitEncoder capped(2);
    // Set before the first frame, so there is no running band to leave and the very first packet
    // must be narrowband, configuration 1.
    capped.control.maxInternalSampleRate = 8000;
    ASSERT_EQ(capped.Encode({speech.data(), 320}, packet), 0);
    EXPECT_EQ(packet[0] >> 3, 1);

    KitEncoder running(2);
    KitDecoder decoder(2);
    SKP_int16 samples = 0;
    int lastWiderBand = -1;
    constexpr int kFrames = 400;  // 8 s
    for (int f = 0; f < kFrames; ++f) {
        // The first 20 frames, 0.4 s, run uncapped, so the encoder is already active in a wider
        // band when the limit arrives.
        if (f == 20) running.control.maxInternalSampleRate = 8000;
        // Wraps round to the start of the speech when it is shorter than 8 s: with 100 frames
        // available, f = 250 reads from 50 * 320 = 16000.
        const std::size_t at = static_cast<std::size_t>(f) % frames * 320;
        ASSERT_EQ(running.Encode({speech.data() + at, 320}, packet), 0);
        const int config = packet[0] >> 3;
        // The band steps down through mediumband.
        ASSERT_TRUE(config == 1 || config == 5 || config == 9)
            << "frame " << f << " config " << config;
        // After the loop this holds the last frame not yet in narrowband; a brief return to a
        // wider band would move it forward again.
        if (config != 1) lastWiderBand = f;
        ASSERT_EQ(decoder.Decode(packet, samples), 0);
        EXPECT_EQ(samples, 320);
    }
    // Frame 19 is the last one before the cap and must still be wider than narrowband, which rules
    // out a band that was narrow all along.
    EXPECT_GE(lastWiderBand, 19);
    // The last wider frame may be 379 at most, so the final 20 frames, 380 to 399, are all
    // narrowband.
    EXPECT_LT(lastWiderBand, kFrames - 20);
    // Puts the frame number into gtest's XML report, so the length of the transition can be read
    // even when the test passes.
    RecordProperty("LastWiderBandFrame", lastWiderBand);
}

struct DecodeRefusal {
    const char* name;
    std::vector<std::uint8_t> packet;
    SKP_int expected;
};

TEST(SilkKit, DecodeRefusesPacketsItCannotTurnIntoOneFrame) {
    // The first byte is the configuration shifted left by 3, with the frame count code in its low
    // two bits. Configurations from 12 up are hybrid or CELT, and 0 is SILK at 10 ms. Code 3 needs
    // a count byte: 7 frames of 20 ms are 140 ms, over the limit of 120. Code 1 splits the data
    // into two equal halves, impossible with 3 bytes. Code 2 starts with a length, here 200 with
    // only 2 bytes left.
    const std::vector<DecodeRefusal> cases = {
        {"Empty", {}, SKP_SILK_ERR_PAYLOAD},
        {"CeltNarrowband", {16 << 3, 1, 2, 3, 4, 5}, SKP_SILK_ERR_PAYLOAD},
        {"HybridSuperWideband", {12 << 3, 1, 2, 3, 4, 5}, SKP_SILK_ERR_PAYLOAD},
        {"CeltFullband", {31 << 3, 1, 2, 3}, SKP_SILK_ERR_PAYLOAD},
        {"Silk10ms", {0 << 3, 0x55, 0x21, 0x90}, SKP_SILK_ERR_PAYLOAD_DURATION},
        {"CountByteMissing", {(1 << 3) | 3}, SKP_SILK_ERR_PAYLOAD},
        {"ZeroFrames", {(1 << 3) | 3, 0}, SKP_SILK_ERR_PAYLOAD_DURATION},
        {"Over120ms", {(1 << 3) | 3, 7, 1, 2, 3, 4, 5, 6, 7}, SKP_SILK_ERR_PAYLOAD},
        {"TwoEqualFramesOddLength", {(1 << 3) | 1, 1, 2, 3}, SKP_SILK_ERR_PAYLOAD},
        {"FrameLengthBeyondPacket", {(1 << 3) | 2, 200, 1, 2}, SKP_SILK_ERR_PAYLOAD},
    };
    KitDecoder decoder(0);
    KitEncoder encoder(0);
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(8000);
    std::vector<std::uint8_t> good;
    std::size_t at = 3200;
    for (const DecodeRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        SKP_int16 samples = 0;
        EXPECT_EQ(decoder.Decode(c.packet, samples), c.expected);
        // The decoder stays configured for the next real packet.
        ASSERT_EQ(encoder.Encode({speech.data() + at, 160}, good), 0);
        EXPECT_EQ(decoder.Decode(good, samples), 0);
        EXPECT_EQ(samples, 160);
        // Moves on one frame per case, so the encoder is fed consecutive speech and the decoder's
        // good packets follow on from each other.
        at += 160;
    }
}

TEST(SilkKit, DecodeRefusesBadArgumentsAndUninitialisedState) {
    KitDecoder decoder(1);
    // 5 << 3 is the TOC byte of a mediumband 20 ms SILK packet, which suits the mode 1 decoder, so
    // the header gives no cause for refusal and each call fails on the argument under test.
    const std::uint8_t packet[] = {5 << 3, 0x11, 0x22, 0x33};
    std::int16_t out[240];
    SKP_int16 samples = -1;
    const auto decode = [&](void* state, SKP_SILK_SDK_DecControlStruct* control, SKP_int lost,
                            const SKP_uint8* data, SKP_int bytes, SKP_int16* pcm) {
        // Set to -1 before each call, so a 0 afterwards shows that the refusing call wrote it.
        samples = -1;
        const SKP_int result =
            SKP_Silk_SDK_Decode(state, control, lost, data, bytes, pcm, &samples);
        EXPECT_EQ(samples, 0);
        return result;
    };
    EXPECT_EQ(decode(nullptr, &decoder.control, 0, packet, 4, out), SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(decode(decoder.state(), nullptr, 0, packet, 4, out), SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(decode(decoder.state(), &decoder.control, 0, packet, 4, nullptr),
              SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(SKP_Silk_SDK_Decode(decoder.state(), &decoder.control, 0, packet, 4, out, nullptr),
              SKP_SILK_ERR_NULL_ARGUMENT);
    EXPECT_EQ(decode(decoder.state(), &decoder.control, 0, nullptr, 4, out), SKP_SILK_ERR_PAYLOAD);
    EXPECT_EQ(decode(decoder.state(), &decoder.control, 0, packet, 0, out), SKP_SILK_ERR_PAYLOAD);
    EXPECT_EQ(decode(decoder.state(), &decoder.control, 0, packet, -4, out), SKP_SILK_ERR_PAYLOAD);
    // The flag has just two legal values, 0 for a received packet and 1 for a lost one; other
    // values are refused instead of being treated as true.
    EXPECT_EQ(decode(decoder.state(), &decoder.control, 2, packet, 4, out), SKP_SILK_ERR_LOST_FLAG);
    EXPECT_EQ(decode(decoder.state(), &decoder.control, -1, packet, 4, out),
              SKP_SILK_ERR_LOST_FLAG);
    EXPECT_NE(SKP_Silk_SDK_InitDecoder(nullptr), 0);

    // Works on a copy, so decoder.control keeps its valid rate for the uninitialised-state check
    // at the end.
    SKP_SILK_SDK_DecControlStruct wrongRate = decoder.control;
    // libopus itself can decode at 24000 and 48000 Hz, but the kit must still refuse them, along
    // with zero and 44100.
    for (SKP_int32 rate : {0, 24000, 44100, 48000}) {
        wrongRate.API_sampleRate = rate;
        EXPECT_EQ(decode(decoder.state(), &wrongRate, 0, packet, 4, out), SKP_SILK_ERR_SAMPLE_RATE);
    }
    std::vector<std::uint8_t> zeroed(decoder.memory.size(), 0);
    EXPECT_EQ(decode(zeroed.data(), &decoder.control, 0, packet, 4, out),
              SKP_SILK_ERR_NOT_INITIALISED);
}

TEST(SilkKit, LostFrameIsConcealedAsOneFrame) {
    KitDecoder decoder(2);
    KitEncoder encoder(2);
    const std::vector<std::int16_t> speech = silk_test::LoadSpeech(16000);
    std::vector<std::uint8_t> packet;
    SKP_int16 samples = 0;
    ASSERT_EQ(encoder.Encode({speech.data() + 9600, 320}, packet), 0);
    ASSERT_EQ(decoder.Decode(packet, samples), 0);
    // Cleared so that the 320 expected below can only come from the concealment call and not from
    // the decode before it.
    decoder.control.frameSize = 0;
    // With the lost flag at 1 an empty packet is accepted and one frame is made up from the
    // decoder's history. The same empty packet with the flag at 0 is a payload error.
    EXPECT_EQ(decoder.Decode({}, samples, 1), 0);
    EXPECT_EQ(samples, 320);
    EXPECT_EQ(decoder.control.frameSize, 320);
    EXPECT_EQ(decoder.control.framesPerPacket, 1);
}

// The decoder initialisation carries no rate: the same block follows the
// control record's rate from call to call.
TEST(SilkKit, DecoderFollowsTheControlRecordRate) {
    KitDecoder decoder(0);
    // Sized for the widest mode, because the decoder was built for mode 0 and one frame grows from
    // 160 to 320 samples when the rate goes up to 16 kHz.
    std::vector<std::int16_t> wide(320);
    // Goes up two steps, down one and back to the start, so the same decoder state sees a rise, a
    // fall and a return to its first rate.
    for (std::int32_t mode : {0, 2, 1, 0}) {
        SCOPED_TRACE(mode);
        const auto& m = NativeAudio::kSilkModes[mode];
        // The encoder is new for each mode; only the decoder's state is carried across the changes
        // of rate.
        KitEncoder encoder(mode);
        const std::vector<std::int16_t> speech = silk_test::LoadSpeech(m.sampleRateHz);
        std::vector<std::uint8_t> packet;
        ASSERT_EQ(encoder.Encode({speech.data() + 20 * static_cast<std::size_t>(m.packetSamples),
                                  static_cast<std::size_t>(m.packetSamples)},
                                 packet),
                  0);
        // The record's rate is all that changes on the decoder's side. There is no new
        // initialisation between modes, so the sample count below must follow from this field.
        decoder.control.API_sampleRate = m.sampleRateHz;
        SKP_int16 samples = 0;
        ASSERT_EQ(SKP_Silk_SDK_Decode(decoder.state(), &decoder.control, 0, packet.data(),
                                      static_cast<SKP_int>(packet.size()), wide.data(), &samples),
                  0);
        EXPECT_EQ(samples, m.packetSamples);
    }
}

}  // namespace
