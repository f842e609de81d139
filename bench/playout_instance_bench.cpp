// The engine's playout instance (the object behind a NativeAudio.Playout,
// driven directly, with a lock taken per step as a playout's calls take its own)
// on the virtual clock: per iteration 20 ms pass, one frame is put (or,
// under loss, not) and 160 samples are asked for. The time per iteration is
// the cost of a stream's 20 ms; streams per core is 20 ms over it. The
// third argument chooses the delay estimation's path: 0 the fast one the
// engine runs, 1 the plain one (the definition, as the engine ran before).
//
// G.726 frames are pseudo-random 80-byte frames: any 80 bytes decode, at a
// cost that does not depend on their content. SILK packets are the shipped
// speech encoded by the SILK kit at 8 kHz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "codecs/silk/silk_adapter.h"
#include "codecs/silk/silk_sdk.h"
#include "platform/host/host_control.h"
#include "playout/playout_instance.h"
#include "playout/scheduling/delay_history.h"
#include "tests/support/silk_packets.h"
#include "tests/support/speech_data.h"

namespace {

using NativeAudio::kSilkModes;
using NativeAudio::TSilkAdapter;

std::vector<std::vector<std::uint8_t>> G726Frames() {
    std::mt19937 random(5);
    std::vector<std::vector<std::uint8_t>> frames(250, std::vector<std::uint8_t>(80));
    for (auto& frame : frames)
        for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    return frames;
}

// range(0): codec id (4 or 9); range(1): loss in percent; range(2): 1 for
// the plain delay estimation.
void BM_PlayoutStep(benchmark::State& state) {
    const auto codec = static_cast<std::int32_t>(state.range(0));
    const auto lossPercent = static_cast<std::uint32_t>(state.range(1));
    // The instance makes its estimator at the first frame, in the warm-up.
    Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::ForcePlainEstimation(
        state.range(2) != 0);
    const auto frames = codec == 4 ? G726Frames() : tonvel::test::SilkSpeechPackets(0);
    tonvel::host::UseVirtualClock(1000);
    {
        std::mutex playoutLock;
        NativeAudio::PlayoutInstance instance(8000, codec, false, 20);
        std::vector<std::int16_t> out(160);
        std::int32_t quality = 0;
        std::mt19937 random(3);
        std::uint32_t sequence = 0;
        auto step = [&] {
            tonvel::host::AdvanceVirtualClock(20);
            const auto& frame = frames[sequence % frames.size()];
            if (random() % 100 >= lossPercent)
                instance.HandleStreamData(frame.data(), static_cast<std::uint32_t>(frame.size()),
                                          static_cast<std::uint16_t>(sequence));
            ++sequence;
            benchmark::DoNotOptimize(instance.GetAudio(160, out.data(), &quality));
        };
        for (int i = 0; i < 500; ++i) step();  // past the warm-up, into steady state
        for (auto _ : state) {
            std::lock_guard perCall(playoutLock);
            step();
        }
        benchmark::DoNotOptimize(out.data());
    }
    tonvel::host::UseRealClock();
    Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::ForcePlainEstimation(
        false);
    state.SetLabel(std::string(codec == 4 ? "G.726" : "SILK 8 kHz") +
                   (state.range(2) != 0 ? ", plain estimation" : ""));
    state.counters["streams_per_core"] = benchmark::Counter(
        0.020 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayoutStep)
    ->Args({4, 0, 0})
    ->Args({4, 5, 0})
    ->Args({9, 0, 0})
    ->Args({9, 5, 0})
    ->Args({4, 0, 1})
    ->Args({4, 5, 1})
    ->Args({9, 0, 1})
    ->Args({9, 5, 1});

}  // namespace

BENCHMARK_MAIN();
