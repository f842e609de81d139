// The capture thread's cost per 20 ms of 48 kHz stereo float microphone input
// (polling, conversion, framing, the application hook and encoding), driven
// through the component as an application drives it, on a simulated endpoint
// and the virtual clock, so the device delivers as fast as the thread asks.
// Each iteration is one second of audio; the counters give the wall and CPU
// time as fractions of real time and how many such captures one core could
// carry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

constexpr char16 kMic[] = u"bench-mic";

class Listener final : public tonvel::client::InspectableImplements<Listener, ICaptureListener> {
public:
    HRESULT ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length, std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) override {
        auto* copy = static_cast<std::int16_t*>(CoTaskMemAlloc(length * sizeof(std::int16_t)));
        std::memcpy(copy, frame, length * sizeof(std::int16_t));
        *resultLength = length;
        *result = copy;
        return S_OK;
    }
    HRESULT FrameEncoded(IInspectable*, IInspectable*, std::uint32_t dataLength, std::uint8_t*,
                         std::int32_t) override {
        bytes += dataLength;
        return S_OK;
    }
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING) override { return S_OK; }
    std::uint64_t bytes = 0;
};

// Arg: the codec id, 0 for none (conversion, framing and the hook only).
void BM_CaptureSecond(benchmark::State& state) {
    tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    auto statics = library.GetStatics<ICaptureStatics>(kClassCapture);
    tonvel::host::UseVirtualClock(1000);
    tonvel::host::RemoveAllAudioEndpoints();
    tonvel::audio::EndpointSpec spec;
    spec.id = kMic;
    spec.format = tonvel::host::FloatFormat(48000, 2);
    spec.signal = tonvel::audio::CaptureSignal::Tone(440.0, 0.5);
    tonvel::host::AddAudioEndpoint(spec);
    tonvel::host::SetDefaultAudioEndpoint(tonvel::audio::EndpointFlow::Capture,
                                          tonvel::host::AudioDeviceRole::Communications, kMic);
    auto listener = tonvel::client::Make<Listener>();
    ComPtr<IInspectable> capture;
    bool started = false;
    statics->Start(listener.Get(), nullptr, capture.Put(), nullptr, 160, &started);
    const auto codec = static_cast<std::int32_t>(state.range(0));
    if (codec) statics->SetCodec(capture.Get(), codec, 20, 0);
    tonvel::host::RunVirtualClockFor(100);  // past activation and start

    double wallSeconds = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const std::clock_t cpuBegin = std::clock();
        tonvel::host::RunVirtualClockFor(1000);
        cpuSeconds += static_cast<double>(std::clock() - cpuBegin) / CLOCKS_PER_SEC;
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    statics->Cancel(capture.Get());
    tonvel::host::RunVirtualClockFor(50);
    tonvel::host::WaitForWorkItems();
    capture = nullptr;
    tonvel::host::RemoveAllAudioEndpoints();
    tonvel::host::UseRealClock();

    // Wall time includes the virtual clock's hand-offs between the host and
    // the capture thread; process CPU time (every thread) is what a core
    // carries.
    const double perSecond = wallSeconds / static_cast<double>(state.iterations());
    const double cpuPerSecond = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["realtime_fraction"] = perSecond;
    state.counters["cpu_fraction"] = cpuPerSecond;
    state.counters["streams_per_core"] = cpuPerSecond > 0 ? 1.0 / cpuPerSecond : 0.0;
    state.counters["cpu_us_per_20ms"] = cpuPerSecond * 1e6 / 50.0;
    state.counters["payload_kbit_s"] = static_cast<double>(listener->bytes) * 8 / 1000.0 /
                                       (static_cast<double>(state.iterations()) + 0.1);
    state.SetLabel(codec == 0 ? "no codec" : codec == 4 ? "G.726" : "SILK 8 kHz");
}
BENCHMARK(BM_CaptureSecond)->Arg(0)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
