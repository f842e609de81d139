// G.726 32 kbit/s: ns per sample of encode and decode on 160-sample frames of
// speech (80-byte frames for decode), ours beside each peer found at build
// time. Every benchmark walks the same speech file frame by frame and carries
// its codec state across frames, as a call does. The Table rows hold the plain
// loops (before), the loops as the engine dispatches them (ours) and
// libavcodec (peer) over the same frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/g726/g726.h"
#include "codecs/g726/g726_kernels.h"
#include "tests/support/speech_data.h"

#if TONVEL_HAVE_SPANDSP
extern "C" {
#include <spandsp.h>
}
#endif
#if TONVEL_HAVE_LIBAVCODEC
#include "tests/support/libav_g726.h"
#endif

namespace {

constexpr int32_t kFrameSamples = 160;
constexpr int32_t kFrameBytes = 80;

// The speech file cut to whole frames.
const std::vector<int16_t>& Speech() {
    static const std::vector<int16_t> speech = [] {
        std::vector<int16_t> samples = tonvel::test::Speech8k();
        samples.resize(samples.size() / kFrameSamples * kFrameSamples);
        return samples;
    }();
    return speech;
}

size_t FrameCount() {
    return Speech().size() / kFrameSamples;
}

// The speech encoded by us: every decoder reads these bytes, and each takes
// the first code of a byte from its high nibble.
const std::vector<uint8_t>& EncodedSpeech() {
    static const std::vector<uint8_t> encoded = [] {
        std::vector<uint8_t> bytes(FrameCount() * kFrameBytes);
        NativeAudio::TG726State state;
        NativeAudio::G726Initialise(state);
        int32_t length = 0;
        for (size_t f = 0; f < FrameCount(); ++f)
            NativeAudio::G726Encode(state.encoder, &Speech()[f * kFrameSamples], kFrameSamples,
                                    &bytes[f * kFrameBytes], &length);
        return bytes;
    }();
    return encoded;
}

void ReportPerSample(benchmark::State& state) {
    const auto samples = static_cast<double>(state.iterations()) * kFrameSamples;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // Seconds per sample, shown with an SI prefix ("45.4n" is 45.4 ns).
    state.counters["time_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DispatchedEncode(NativeAudio::TG726Half& encoder, const int16_t* samples, uint8_t* out) {
    int32_t length = 0;
    NativeAudio::G726Encode(encoder, samples, kFrameSamples, out, &length);
}

void PlainEncode(NativeAudio::TG726Half& encoder, const int16_t* samples, uint8_t* out) {
    int32_t length = 0;
    NativeAudio::G726EncodePlain(encoder, samples, kFrameSamples, out, &length, nullptr);
}

void DispatchedDecode(NativeAudio::TG726Half& decoder, const uint8_t* data, int16_t* out) {
    int32_t count = 0;
    NativeAudio::G726Decode(decoder, data, kFrameBytes, out, &count);
}

void PlainDecode(NativeAudio::TG726Half& decoder, const uint8_t* data, int16_t* out) {
    int32_t count = 0;
    NativeAudio::G726DecodePlain(decoder, data, kFrameBytes, out, &count);
}

template <void (*kEncode)(NativeAudio::TG726Half&, const int16_t*, uint8_t*)>
void OursEncode(benchmark::State& state) {
    NativeAudio::TG726State codec;
    NativeAudio::G726Initialise(codec);
    uint8_t out[kFrameBytes];
    size_t frame = 0;
    for (auto _ : state) {
        kEncode(codec.encoder, &Speech()[frame * kFrameSamples], out);
        benchmark::DoNotOptimize(out);
        frame = frame + 1 == FrameCount() ? 0 : frame + 1;
    }
    ReportPerSample(state);
}
BENCHMARK(OursEncode<DispatchedEncode>)->Name("G726Encode/ours");
BENCHMARK(OursEncode<PlainEncode>)->Name("Table/g726_encode/before")->UseRealTime();
BENCHMARK(OursEncode<DispatchedEncode>)->Name("Table/g726_encode/ours")->UseRealTime();

template <void (*kDecode)(NativeAudio::TG726Half&, const uint8_t*, int16_t*)>
void OursDecode(benchmark::State& state) {
    NativeAudio::TG726State codec;
    NativeAudio::G726Initialise(codec);
    int16_t out[kFrameSamples];
    size_t frame = 0;
    for (auto _ : state) {
        kDecode(codec.decoder, &EncodedSpeech()[frame * kFrameBytes], out);
        benchmark::DoNotOptimize(out);
        frame = frame + 1 == FrameCount() ? 0 : frame + 1;
    }
    ReportPerSample(state);
}
BENCHMARK(OursDecode<DispatchedDecode>)->Name("G726Decode/ours");
BENCHMARK(OursDecode<PlainDecode>)->Name("Table/g726_decode/before")->UseRealTime();
BENCHMARK(OursDecode<DispatchedDecode>)->Name("Table/g726_decode/ours")->UseRealTime();

#if TONVEL_HAVE_SPANDSP
// Left packing puts the first code in the high nibble, as ours does.
void SpandspEncode(benchmark::State& state) {
    g726_state_t* codec = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    uint8_t out[kFrameBytes];
    size_t frame = 0;
    for (auto _ : state) {
        g726_encode(codec, out, &Speech()[frame * kFrameSamples], kFrameSamples);
        benchmark::DoNotOptimize(out);
        frame = frame + 1 == FrameCount() ? 0 : frame + 1;
    }
    g726_free(codec);
    ReportPerSample(state);
}
BENCHMARK(SpandspEncode)->Name("G726Encode/spandsp");

void SpandspDecode(benchmark::State& state) {
    g726_state_t* codec = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    int16_t out[kFrameSamples];
    size_t frame = 0;
    for (auto _ : state) {
        g726_decode(codec, out, &EncodedSpeech()[frame * kFrameBytes], kFrameBytes);
        benchmark::DoNotOptimize(out);
        frame = frame + 1 == FrameCount() ? 0 : frame + 1;
    }
    g726_free(codec);
    ReportPerSample(state);
}
BENCHMARK(SpandspDecode)->Name("G726Decode/spandsp");
#endif

#if TONVEL_HAVE_LIBAVCODEC
AVCodecContext* OpenLibavContext(const AVCodec* codec) {
    return tonvel::test::OpenLibavG726(codec, kFrameSamples);
}

// Through the library's send/receive interface, the way a caller uses it; the
// frame and packet are allocated once and reused.
void LibavEncode(benchmark::State& state) {
    AVCodecContext* context = OpenLibavContext(avcodec_find_encoder(AV_CODEC_ID_ADPCM_G726));
    if (context == nullptr) {
        state.SkipWithError("libavcodec G.726 encoder did not open");
        return;
    }
    AVFrame* frame = tonvel::test::NewLibavG726Frame(context, kFrameSamples);
    AVPacket* packet = av_packet_alloc();
    size_t index = 0;
    for (auto _ : state) {
        av_frame_make_writable(frame);
        std::memcpy(frame->data[0], &Speech()[index * kFrameSamples],
                    kFrameSamples * sizeof(int16_t));
        avcodec_send_frame(context, frame);
        while (avcodec_receive_packet(context, packet) == 0) {
            benchmark::DoNotOptimize(packet->data);
            av_packet_unref(packet);
        }
        index = index + 1 == FrameCount() ? 0 : index + 1;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    ReportPerSample(state);
}
BENCHMARK(LibavEncode)->Name("G726Encode/libavcodec");
BENCHMARK(LibavEncode)->Name("Table/g726_encode/peer")->UseRealTime();

void LibavDecode(benchmark::State& state) {
    AVCodecContext* context = OpenLibavContext(avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726));
    if (context == nullptr) {
        state.SkipWithError("libavcodec G.726 decoder did not open");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    size_t index = 0;
    for (auto _ : state) {
        av_new_packet(packet, kFrameBytes);
        std::memcpy(packet->data, &EncodedSpeech()[index * kFrameBytes], kFrameBytes);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            benchmark::DoNotOptimize(frame->data[0]);
            av_frame_unref(frame);
        }
        index = index + 1 == FrameCount() ? 0 : index + 1;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    ReportPerSample(state);
}
BENCHMARK(LibavDecode)->Name("G726Decode/libavcodec");
BENCHMARK(LibavDecode)->Name("Table/g726_decode/peer")->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
