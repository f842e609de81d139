// Our G.726 against the peers installed on this machine.
//
// libavcodec's big-endian G.726 computes the same integer log-domain form
// (input divided by 4 toward zero, the same rounding of the scale-factor
// mix), so its bytes must equal ours exactly, and its samples too except for
// the output of a reconstruction beyond 16 bits (see that test).
//
// spandsp follows the recommendation's own fixed-point arithmetic. It takes
// the input with an arithmetic shift (so it is fed multiples of 4) and mixes
// the fast and slow scale factors in sign-magnitude form,
// (yl >> 6) + trunc((yu - (yl >> 6)) * al / 64), where we round the sum as a
// whole, (yl + (yu - (yl >> 6)) * al) >> 6. Everything else agrees: from any
// starting point its codes and reconstruction equal ours up to and including
// the first sample at which the two mixes give different y.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/g726/g726.h"
#include "codecs/g726/g726_blocks.h"
#include "tests/codecs/g726/g726_test_support.h"

#if TONVEL_HAVE_LIBAVCODEC
#include "tests/support/libav_g726.h"
#endif
#if TONVEL_HAVE_SPANDSP
extern "C" {
#include <spandsp.h>
}
#endif

namespace {

using G726Test::FreshState;
using G726Test::kFrameBytes;
using G726Test::kFrameSamples;

std::vector<uint8_t> OurEncoding(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() / 2);
    NativeAudio::TG726Half encoder = FreshState().encoder;
    int32_t length = 0;
    for (size_t at = 0; at < samples.size(); at += kFrameSamples)
        NativeAudio::G726Encode(encoder, &samples[at], kFrameSamples, &bytes[at / 2], &length);
    return bytes;
}

std::vector<int16_t> OurDecoding(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() * 2);
    NativeAudio::TG726Half decoder = FreshState().decoder;
    int32_t count = 0;
    for (size_t at = 0; at < bytes.size(); at += kFrameBytes)
        NativeAudio::G726Decode(decoder, &bytes[at], kFrameBytes, &samples[at * 2], &count);
    return samples;
}

// Without the peer these tests are reported as skipped rather than left out,
// so a run shows what it did not check.
class G726Libavcodec : public ::testing::Test {
protected:
    void SetUp() override {
#if !TONVEL_HAVE_LIBAVCODEC
        GTEST_SKIP() << "libavcodec is not installed";
#endif
    }

#if TONVEL_HAVE_LIBAVCODEC
    static AVCodecContext* Open(const AVCodec* codec) {
        AVCodecContext* context = tonvel::test::OpenLibavG726(codec, kFrameSamples);
        EXPECT_NE(context, nullptr);
        return context;
    }

    static std::vector<uint8_t> Encode(const std::vector<int16_t>& samples) {
        AVCodecContext* context = Open(avcodec_find_encoder(AV_CODEC_ID_ADPCM_G726));
        AVFrame* frame = tonvel::test::NewLibavG726Frame(context, kFrameSamples);
        EXPECT_NE(frame, nullptr);
        AVPacket* packet = av_packet_alloc();
        std::vector<uint8_t> bytes;
        for (size_t at = 0; at < samples.size(); at += kFrameSamples) {
            av_frame_make_writable(frame);
            std::memcpy(frame->data[0], &samples[at], kFrameSamples * sizeof(int16_t));
            EXPECT_EQ(avcodec_send_frame(context, frame), 0);
            while (avcodec_receive_packet(context, packet) == 0) {
                bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return bytes;
    }

    static std::vector<int16_t> Decode(const std::vector<uint8_t>& bytes) {
        AVCodecContext* context = Open(avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726));
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        std::vector<int16_t> samples;
        for (size_t at = 0; at < bytes.size(); at += kFrameBytes) {
            EXPECT_EQ(av_new_packet(packet, kFrameBytes), 0);
            std::memcpy(packet->data, &bytes[at], kFrameBytes);
            EXPECT_EQ(avcodec_send_packet(context, packet), 0);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
                const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
                samples.insert(samples.end(), data, data + frame->nb_samples);
                av_frame_unref(frame);
            }
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return samples;
    }
#endif  // TONVEL_HAVE_LIBAVCODEC
};

TEST_F(G726Libavcodec, EncodesSpeechToTheSameBytes) {
#if TONVEL_HAVE_LIBAVCODEC
    const std::vector<int16_t> speech = G726Test::SpeechFrames();
    EXPECT_EQ(Encode(speech), OurEncoding(speech));
#endif
}

// The two decoders differ only in the output of a reconstruction beyond 16
// bits: we clamp 4 * r of the 32-bit r, libavcodec of r taken as 16 bits. The
// state, and so every later sample, is the same either way, since the history
// keeps r as 16 bits in both. Real streams do not get there; a run of the
// largest codes does.
TEST_F(G726Libavcodec, DecodesAnyBytesToTheSameSamplesUpToTheOutputOfAWideReconstruction) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool wide;  // reaches a reconstruction beyond 16 bits
    };
    std::vector<uint8_t> noise(40 * kFrameBytes);
    uint32_t seed = 1;
    for (uint8_t& b : noise) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    const Case cases[] = {
        {"speech", OurEncoding(G726Test::SpeechFrames()), false},
        {"noise", noise, false},
        {"largest positive code", std::vector<uint8_t>(10 * kFrameBytes, 0x77), true},
        {"largest codes alternating", std::vector<uint8_t>(10 * kFrameBytes, 0x78), true},
    };
    for (const Case& c : cases) {
        // Our decoder, and what it gives with r taken as 16 bits for the output.
        std::vector<int16_t> ours;
        std::vector<int16_t> narrowed;
        NativeAudio::TG726Half h = FreshState().decoder;
        for (size_t n = 0; n < c.bytes.size() * 2; ++n) {
            const int32_t code = G726Test::CodeAt(c.bytes, n);
            const int32_t magnitude = NativeAudio::G726::InverseQuantise(h.row->levels[code], h.y);
            const int32_t r = h.se + (code >= 8 ? -magnitude : magnitude);
            ours.push_back(NativeAudio::G726Step(h, code));
            const int32_t four = 4 * static_cast<int16_t>(r);
            narrowed.push_back(static_cast<int16_t>(four > 65535    ? 65535
                                                    : four < -65535 ? -65535
                                                                    : four));
        }
        ASSERT_EQ(OurDecoding(c.bytes), ours) << c.name;
#if TONVEL_HAVE_LIBAVCODEC
        EXPECT_EQ(Decode(c.bytes), narrowed) << c.name;
#endif
        EXPECT_EQ(ours != narrowed, c.wide) << c.name;
    }
}

class G726Spandsp : public ::testing::Test {
protected:
    void SetUp() override {
#if !TONVEL_HAVE_SPANDSP
        GTEST_SKIP() << "spandsp is not installed";
#endif
    }
};

#if TONVEL_HAVE_SPANDSP
int32_t SignMagnitudeMix(const NativeAudio::TG726Half& h) {
    const int32_t al = h.ap >= 256 ? 64 : h.ap >> 2;
    const int32_t difference = h.yu - (h.yl >> 6);
    const int32_t product = ((difference < 0 ? -difference : difference) * al) >> 6;
    return (h.yl >> 6) + (difference < 0 ? -product : product);
}
#endif

TEST_F(G726Spandsp, AgreesUntilTheScaleFactorMixesDiffer) {
#if TONVEL_HAVE_SPANDSP
    const std::vector<int16_t>& speech = G726Test::Speech();
    size_t compared = 0;
    for (size_t start = 0; start + kFrameSamples <= speech.size(); start += kFrameSamples) {
        NativeAudio::TG726Half encoder = FreshState().encoder;
        g726_state_t* peerEncoder =
            g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
        g726_state_t* peerDecoder =
            g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
        for (size_t n = start; n < speech.size(); ++n) {
            const int16_t sample = static_cast<int16_t>(speech[n] / 4 * 4);
            uint8_t byte = 0;
            int32_t length = 0;
            int16_t reconstruction = 0;
            NativeAudio::G726EncodeWithReconstruction(encoder, &sample, 1, &byte, &length,
                                                      &reconstruction);
            uint8_t peerCode = 0;
            g726_encode(peerEncoder, &peerCode, &sample, 1);
            ASSERT_EQ(peerCode, byte >> 4) << "from " << start << " at " << n;
            int16_t peerSample = 0;
            g726_decode(peerDecoder, &peerSample, &peerCode, 1);
            ASSERT_EQ(peerSample, reconstruction) << "from " << start << " at " << n;
            ++compared;
            if (encoder.y != SignMagnitudeMix(encoder)) break;
        }
        g726_free(peerDecoder);
        g726_free(peerEncoder);
    }
    // Each start runs for a few hundred samples on average before the mixes
    // part; together they cover the file one and a half times.
    EXPECT_GT(compared, speech.size());
#endif
}

}  // namespace
