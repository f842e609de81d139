// WriteData of one 20 ms block (160 samples) through the component onto a
// simulated render endpoint, beside the device format converter alone on the
// same block: the difference is the render path's own cost (argument checks,
// padding query, buffer get, copy and release). The converter keeps no
// process-wide state, so linking it beside the loaded component is harmless.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "convert/format_converter.h"
#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

constexpr char16 kSpeaker[] = u"bench-speaker";
constexpr int kBlocksPerIteration = 10;  // 200 ms: what the device buffer holds

WAVEFORMATEXTENSIBLE FormatOf(std::int64_t index) {
    switch (index) {
        case 0:
            return tonvel::host::PcmFormat(48000, 2, 16);
        case 1:
            return tonvel::host::FloatFormat(48000, 2);
        default:
            return tonvel::host::PcmFormat(44100, 2, 16);
    }
}
const char* LabelOf(std::int64_t index) {
    return index == 0 ? "48000:2:s16" : index == 1 ? "48000:2:f32" : "44100:2:s16";
}

std::vector<std::uint8_t> ToneBlock() {
    std::vector<std::uint8_t> bytes(320);
    for (int i = 0; i < 160; ++i) {
        const auto s =
            static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 997.0 * i / 8000.0));
        bytes[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    }
    return bytes;
}

void BM_WriteData(benchmark::State& state) {
    tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    auto statics = library.GetStatics<IRenderStatics>(kClassRender);
    tonvel::host::UseVirtualClock(1000);
    tonvel::host::RemoveAllAudioEndpoints();
    tonvel::audio::EndpointSpec spec;
    spec.id = kSpeaker;
    spec.flow = tonvel::audio::EndpointFlow::Render;
    spec.format = FormatOf(state.range(0));
    tonvel::host::AddAudioEndpoint(spec);
    tonvel::host::SetDefaultAudioEndpoint(tonvel::audio::EndpointFlow::Render,
                                          tonvel::host::AudioDeviceRole::Communications, kSpeaker);
    ComPtr<IInspectable> render;
    bool started = false;
    statics->Start(nullptr, nullptr, render.Put(),
                   &started);  // no listener: nothing answers requests
    tonvel::host::RunVirtualClockFor(20);
    std::vector<std::uint8_t> block = ToneBlock();

    for (auto _ : state) {
        // The device plays what the last iteration wrote, untimed.
        tonvel::host::RunVirtualClockFor(200);
        tonvel::host::TakeRenderedBytes(kSpeaker);
        const auto begin = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocksPerIteration; ++b)
            statics->WriteData(render.Get(), 320, block.data(), 0, 320, 0);
        // Reported per call, so the figure reads beside the converter's.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
            kBlocksPerIteration);
    }
    statics->Cancel(render.Get());
    tonvel::host::RunVirtualClockFor(50);
    tonvel::host::WaitForWorkItems();
    render = nullptr;
    tonvel::host::RemoveAllAudioEndpoints();
    tonvel::host::UseRealClock();
    state.SetLabel(LabelOf(state.range(0)));
}
BENCHMARK(BM_WriteData)->DenseRange(0, 2)->UseManualTime()->Iterations(300);

void BM_ConverterAlone(benchmark::State& state) {
    const WAVEFORMATEXTENSIBLE format = FormatOf(state.range(0));
    CFormatConverter converter;
    converter.Init(&format.Format, true);
    std::vector<std::uint8_t> block = ToneBlock();
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        std::int32_t outBytes = 0;
        converter.Convert(block.data(), 320, out, outBytes);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(outBytes);
    }
    state.SetLabel(LabelOf(state.range(0)));
}
BENCHMARK(BM_ConverterAlone)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
