// SILK kit encode and decode per 20 ms frame for each mode, beside raw libopus
// configured the way the kit configures it, so the kit's overhead reads as
// the ratio of the two.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codecs/silk/silk_adapter.h"
#include "codecs/silk/silk_sdk.h"
#include "tests/support/silk_packets.h"
#include "tests/support/speech_data.h"

namespace {

using NativeAudio::kSilkModes;
using NativeAudio::TSilkAdapter;

using OpusEncoderPtr = std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)>;

// Raw libopus with the settings the kit applies for the adapter's controls.
OpusEncoderPtr RawEncoder(std::int32_t mode) {
    // The mode is used as an index with no range check, so callers must pass only modes that
    // kSilkModes holds; the registrations at the end pass 0 to 2.
    const auto& m = kSilkModes[mode];
    int error = 0;
    OpusEncoderPtr encoder(opus_encoder_create(m.sampleRateHz, 1, OPUS_APPLICATION_VOIP, &error),
                           &opus_encoder_destroy);
    // The band follows the mode: 0 gives narrowband, 1 mediumband, and whatever is left wideband,
    // so a mode added to the table would get wideband unless it is named here.
    const opus_int32 band = mode == 0   ? OPUS_BANDWIDTH_NARROWBAND
                            : mode == 1 ? OPUS_BANDWIDTH_MEDIUMBAND
                                        : OPUS_BANDWIDTH_WIDEBAND;
    opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder.get(), OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
    // This is an upper limit and not a fixed band: the encoder may still choose a narrower one for
    // a given frame.
    opus_encoder_ctl(encoder.get(), OPUS_SET_MAX_BANDWIDTH(band));
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(m.bitRateBps));
    // Complexity weighs heavily on encoding time, so the ratio to the kit means something only
    // while both sides run at the same setting.
    opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(0));
    opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(encoder.get(), OPUS_SET_DTX(0));
    return encoder;
}

// Steps through the speech one packet at a time with a single encoder state, so each call after
// the first encodes with the history a running stream would have. Loading the speech and setting
// up the adapter stay outside the timed loop.
void BM_KitEncode(benchmark::State& state) {
    const auto mode = static_cast<std::int32_t>(state.range(0));
    TSilkAdapter adapter;
    adapter.Initialise(mode);
    const std::vector<std::int16_t> speech = tonvel::test::SpeechAt(kSilkModes[mode].sampleRateHz);
    const auto n = static_cast<std::size_t>(kSilkModes[mode].packetSamples);
    std::uint8_t packet[1450];
    std::size_t at = 0;
    double bytesTotal = 0;
    for (auto _ : state) {
        // Starts over when no whole packet is left, which skips a shorter remainder. With n = 160
        // and 1000 samples, at runs from 0 to 800, and 960 + 160 > 1000 sends it back to 0. The
        // speech must hold at least n samples.
        if (at + n > speech.size()) at = 0;
        // Goes in as the room in packet and comes back as the encoded length, so it has to be set
        // again before every call.
        SKP_int16 bytes = 1450;
        const SKP_int result =
            SKP_Silk_SDK_Encode(adapter.encoderState.get(), &adapter.encoderControl,
                                speech.data() + at, static_cast<SKP_int>(n), packet, &bytes);
        benchmark::DoNotOptimize(result);
        bytesTotal += bytes;
        at += n;
    }
    // Divided by hand into a plain counter, so it reads as the mean packet size and not as a rate.
    state.counters["bytes_per_packet"] =
        benchmark::Counter(bytesTotal / static_cast<double>(state.iterations()));
}

// Takes the same speech, packet length and wrap-around as BM_KitEncode; a change to one loop
// belongs in the other too, or the two times stop being comparable.
void BM_OpusEncode(benchmark::State& state) {
    const auto mode = static_cast<std::int32_t>(state.range(0));
    OpusEncoderPtr encoder = RawEncoder(mode);
    const std::vector<std::int16_t> speech = tonvel::test::SpeechAt(kSilkModes[mode].sampleRateHz);
    const auto n = static_cast<std::size_t>(kSilkModes[mode].packetSamples);
    unsigned char packet[1275];
    std::size_t at = 0;
    double bytesTotal = 0;
    for (auto _ : state) {
        if (at + n > speech.size()) at = 0;
        const opus_int32 bytes =
            opus_encode(encoder.get(), speech.data() + at, static_cast<int>(n), packet, 1275);
        benchmark::DoNotOptimize(bytes);
        bytesTotal += bytes;
        at += n;
    }
    state.counters["bytes_per_packet"] =
        benchmark::Counter(bytesTotal / static_cast<double>(state.iterations()));
}

void BM_KitDecode(benchmark::State& state) {
    const auto mode = static_cast<std::int32_t>(state.range(0));
    const auto packets = tonvel::test::SilkSpeechPackets(mode);
    TSilkAdapter adapter;
    adapter.Initialise(mode);
    std::vector<std::int16_t> frame(NativeAudio::SilkDecodedSamplesPerCall(mode));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& packet = packets[next];
        // Goes round the packets without a division: with three packets the index runs 0, 1, 2, 0.
        next = next + 1 == packets.size() ? 0 : next + 1;
        SKP_int16 samples = 0;
        // The 0 after the control structure is the lost flag: each packet counts as received, so
        // normal decoding is timed and not concealment.
        const SKP_int result = SKP_Silk_SDK_Decode(
            adapter.decoderState.get(), &adapter.decoderControl, 0, packet.data(),
            static_cast<SKP_int>(packet.size()), frame.data(), &samples);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(frame.data());
    }
}

// Decodes the very packets BM_KitDecode uses, so both decoders do the same work.
void BM_OpusDecode(benchmark::State& state) {
    const auto mode = static_cast<std::int32_t>(state.range(0));
    const auto packets = tonvel::test::SilkSpeechPackets(mode);
    int error = 0;
    OpusDecoderPtr decoder(opus_decoder_create(kSilkModes[mode].sampleRateHz, 1, &error),
                           &opus_decoder_destroy);
    std::vector<std::int16_t> frame(static_cast<std::size_t>(kSilkModes[mode].packetSamples));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& packet = packets[next];
        next = next + 1 == packets.size() ? 0 : next + 1;
        // The frame size passed is the room in the output buffer, in samples; the last 0 turns off
        // decoding of in-band error correction data.
        const int samples =
            opus_decode(decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                        frame.data(), static_cast<int>(frame.size()), 0);
        benchmark::DoNotOptimize(samples);
        benchmark::DoNotOptimize(frame.data());
    }
}

// DenseRange includes both ends, so each benchmark runs for modes 0, 1 and 2, and rows with the
// same argument are the ones to compare.
BENCHMARK(BM_KitEncode)->DenseRange(0, 2);
BENCHMARK(BM_OpusEncode)->DenseRange(0, 2);
BENCHMARK(BM_KitDecode)->DenseRange(0, 2);
BENCHMARK(BM_OpusDecode)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
