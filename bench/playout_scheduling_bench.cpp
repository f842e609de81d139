// Time per call of the scaler's Scale and Join for 20 ms frames at 8, 12 and
// 16 kHz, and of the delay estimator's ScheduleFrame for a steady stream on
// its fast path (0, the engine's) and its plain path (1, the definition).
// The jitter path on network traces is bench_jitter_peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "component/runtime_services.h"
#include "playout/playout_time.h"
#include "playout/scheduling/delay_estimator.h"
#include "playout/scheduling/time_scaler.h"
#include "tests/support/tick_time.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;

// Voiced-like test signal: a 120 Hz-ish pulse train with some noise.
std::vector<std::int16_t> Speechlike(std::uint32_t count, std::uint32_t seed) {
    std::vector<std::int16_t> out(count);
    std::uint32_t x = seed;
    for (std::uint32_t k = 0; k < count; ++k) {
        x = x * 1103515245u + 12345u;
        const std::int32_t noise = static_cast<std::int32_t>((x >> 16) % 2001) - 1000;
        const std::int32_t pulse =
            (k % 67) < 6 ? 12000 - 2000 * static_cast<std::int32_t>(k % 67) : 0;
        out[k] = static_cast<std::int16_t>(pulse + noise);
    }
    return out;
}

void BM_StretchWithHistory(benchmark::State& state) {
    const auto fs = static_cast<std::uint32_t>(state.range(0));
    const auto signal = Speechlike(2 * fs, 7);
    CTimeScaler scaler(fs);
    std::vector<std::int16_t> output(4 * fs);
    std::uint32_t length = 0;
    for (auto _ : state) {
        scaler.KeepHistory(signal.data());
        scaler.Scale(signal.data() + fs, output.data(), &length, 2 * fs);
        benchmark::DoNotOptimize(output.data());
        benchmark::DoNotOptimize(length);
    }
}

void BM_Compress(benchmark::State& state) {
    const auto fs = static_cast<std::uint32_t>(state.range(0));
    const auto signal = Speechlike(fs, 11);
    CTimeScaler scaler(fs);
    std::vector<std::int16_t> output(4 * fs);
    std::uint32_t length = 0;
    const auto target = static_cast<std::uint32_t>(fs * 0.65);
    for (auto _ : state) {
        scaler.Scale(signal.data(), output.data(), &length, target);
        benchmark::DoNotOptimize(output.data());
        benchmark::DoNotOptimize(length);
    }
}

// The scheduler's join: a tail of half a frame and a frame stretched by 1.3.
void BM_Join(benchmark::State& state) {
    const auto fs = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t tail = fs / 2;
    const auto fresh = static_cast<std::uint32_t>(fs * 1.3);
    const auto signal = Speechlike(tail + fresh, 13);
    std::vector<std::int16_t> buffer(signal.size());
    CTimeScaler scaler(fs);
    std::uint32_t total = 0;
    // Join works in place, so every call starts from a fresh copy (a copy of
    // under 600 samples, a few per cent of the figure).
    for (auto _ : state) {
        std::copy(signal.begin(), signal.end(), buffer.begin());
        scaler.Join(buffer.data(), tail, fresh, &total);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(total);
    }
}

// range(0): 0 the fast path, 1 the plain path.
void BM_ScheduleFrame(benchmark::State& state) {
    const auto path = state.range(0) == 0 ? TEstimationPath::kFast : TEstimationPath::kPlain;
    tonvel::test::TickTime source;  // registers itself with the playout clock
    CDelayEstimator estimator(20, path);
    estimator.AdvancePlayout(NativeAudio::PlayoutClock::Now(), 1);
    std::uint32_t sequence = 0;
    std::uint64_t playout = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimator.ScheduleFrame(sequence++, &playout));
        benchmark::DoNotOptimize(playout);
    }
    NativeAudio::PlayoutClock::ForgetSource(&source);
}

BENCHMARK(BM_StretchWithHistory)->Arg(160)->Arg(240)->Arg(320);
BENCHMARK(BM_Compress)->Arg(160)->Arg(240)->Arg(320);
BENCHMARK(BM_Join)->Arg(160)->Arg(240)->Arg(320);
BENCHMARK(BM_ScheduleFrame)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
