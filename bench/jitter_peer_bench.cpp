// speexdsp's jitter buffer on the network traces our playout figures come
// from, so the two can be read side by side.
//
// Each trace is `tonvel playout --generate`'s: 60 s of 20 ms frames, 40 ms
// delay, seed 1, no loss, 5 % random loss or 5 % in bursts of 3, each with
// 0, 20 and 60 ms jitter. The replay is the same millisecond loop as ours:
// at every ms t the frames arriving at t are put in trace order, then at
// multiples of 20 ms one 20 ms frame is asked for and the buffer ticks; it
// ends at 60 s, as `--duration-ms 60000` does.
//
// Figures per trace: the mean playout delay (the ms a frame came out minus
// its arrival), late (put but never came out, % of sent), lost (never
// arrived, % of sent). A frame the buffer has not reached by the end (its
// timestamp at or past the buffer's pointer) is not late: it is counted
// apart as still buffered, as ours counts frames arriving after the end.
// The benchmark time is one whole replay; the table at the end repeats the
// figures with the counts behind them ("buffered": still in the buffer at
// the end, "after": arriving after the end).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/tonvel/playout_trace.h"

#if defined(TONVEL_HAVE_SPEEXDSP)
#include <speex/speex_jitter.h>
#endif

namespace {

#if defined(TONVEL_HAVE_SPEEXDSP)

using tonvel::tool::TTraceFrame;
using tonvel::tool::TTraceModel;

constexpr std::uint32_t kFrameMs = 20;
constexpr std::uint64_t kDurationMs = 60000;

struct TCase {
    double lossPercent;
    double burstFrames;
    std::uint32_t jitterMs;
};
constexpr TCase kCases[] = {
    {0, 1, 0},  {0, 1, 20}, {0, 1, 60}, {5, 1, 0},  {5, 1, 20},
    {5, 1, 60}, {5, 3, 0},  {5, 3, 20}, {5, 3, 60},
};

struct TFigures {
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;        // no arrival in the trace
    std::uint64_t notArrived = 0;  // would arrive after the end
    std::uint64_t put = 0;
    std::uint64_t played = 0;
    std::uint64_t late = 0;           // put, passed over, never came out
    std::uint64_t stillBuffered = 0;  // put, not reached by the end
    std::uint64_t duplicates = 0;     // came out more than once (none expected)
    std::uint64_t delaySumMs = 0;

    double MeanDelayMs() const {
        return played == 0 ? 0.0 : static_cast<double>(delaySumMs) / static_cast<double>(played);
    }
    double Percent(std::uint64_t n) const {
        return sent == 0 ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(sent);
    }
};

std::vector<TTraceFrame> Trace(const TCase& c) {
    TTraceModel model;
    model.frames = static_cast<std::uint32_t>(kDurationMs / kFrameMs);
    model.frameMs = kFrameMs;
    model.delayMs = 40;
    model.jitterMs = c.jitterMs;
    model.lossPercent = c.lossPercent;
    model.burstFrames = c.burstFrames;
    model.reorder = false;
    model.seed = 1;
    return tonvel::tool::GenerateTrace(model);
}

// Trace indices in arrival order; frames arriving in the same ms keep the
// trace's order.
std::vector<std::size_t> ArrivalOrder(const std::vector<TTraceFrame>& trace) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].arrivalMs) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return *trace[a].arrivalMs < *trace[b].arrivalMs;
    });
    return order;
}

TFigures Replay(const std::vector<TTraceFrame>& trace, const std::vector<std::size_t>& order) {
    TFigures figures;
    figures.sent = trace.size();
    for (const TTraceFrame& frame : trace)
        if (!frame.arrivalMs) ++figures.lost;

    JitterBuffer* jb = jitter_buffer_init(static_cast<int>(kFrameMs));
    // The buffer copies the data; the payload only has to be there.
    char payload[4] = {};
    char received[64];
    // By trace index (the k-th frame is sent at 20 k ms, so a timestamp
    // names its frame): the arrival of each frame put, and whether it came
    // out.
    std::vector<std::optional<std::uint64_t>> putAt(trace.size());
    std::vector<std::uint8_t> cameOut(trace.size(), 0);

    std::size_t next = 0;
    for (std::uint64_t now = 0; now < kDurationMs; ++now) {
        for (; next < order.size() && *trace[order[next]].arrivalMs == now; ++next) {
            const TTraceFrame& frame = trace[order[next]];
            JitterBufferPacket packet{};
            packet.data = payload;
            packet.len = sizeof payload;
            packet.timestamp = static_cast<spx_uint32_t>(frame.sendMs);
            packet.span = kFrameMs;
            packet.sequence = static_cast<spx_uint16_t>(frame.sequence);
            jitter_buffer_put(jb, &packet);
            putAt[order[next]] = now;
            ++figures.put;
        }
        if (now % kFrameMs == 0) {
            JitterBufferPacket out{};
            out.data = received;
            out.len = sizeof received;
            if (jitter_buffer_get(jb, &out, static_cast<spx_int32_t>(kFrameMs), nullptr) ==
                JITTER_BUFFER_OK) {
                const std::size_t index = out.timestamp / kFrameMs;
                if (index < putAt.size() && putAt[index]) {
                    if (cameOut[index] != 0) {
                        ++figures.duplicates;
                    } else {
                        cameOut[index] = 1;
                        ++figures.played;
                        figures.delaySumMs += now - *putAt[index];
                    }
                }
            }
            jitter_buffer_tick(jb);
        }
    }
    figures.notArrived = order.size() - next;
    const auto pointer = static_cast<std::uint64_t>(
        static_cast<std::uint32_t>(jitter_buffer_get_pointer_timestamp(jb)));
    jitter_buffer_destroy(jb);

    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (!putAt[i] || cameOut[i] != 0) continue;
        if (trace[i].sendMs >= pointer)
            ++figures.stillBuffered;
        else
            ++figures.late;
    }
    return figures;
}

std::string CaseName(const TCase& c) {
    char name[80];
    std::snprintf(name, sizeof name, "loss%g_burst%g_jitter%u", c.lossPercent, c.burstFrames,
                  c.jitterMs);
    return name;
}

void BM_SpeexJitterReplay(benchmark::State& state, TCase c) {
    const auto trace = Trace(c);
    const auto order = ArrivalOrder(trace);
    TFigures figures;
    // The calls into speexdsp keep the replay from being optimised away.
    for (auto _ : state) figures = Replay(trace, order);
    state.counters["mean_delay_ms"] = figures.MeanDelayMs();
    state.counters["late_pct"] = figures.Percent(figures.late);
    state.counters["lost_pct"] = figures.Percent(figures.lost);
}

void RegisterAll() {
    for (const TCase& c : kCases)
        benchmark::RegisterBenchmark(("SpeexJitterReplay/" + CaseName(c)).c_str(),
                                     BM_SpeexJitterReplay, c)
            ->Unit(benchmark::kMillisecond);
}

void PrintTable() {
    std::printf("\nspeexdsp jitter buffer, 60 s, delay 40 ms, seed 1\n");
    std::printf("%-5s %-5s %-6s | %8s %6s %6s | %6s %6s %8s %8s %4s\n", "loss", "burst", "jitter",
                "delay_ms", "late%", "lost%", "put", "played", "buffered", "after", "dup");
    for (const TCase& c : kCases) {
        const auto trace = Trace(c);
        const TFigures f = Replay(trace, ArrivalOrder(trace));
        std::printf("%-5g %-5g %-6u | %8.1f %6.2f %6.2f | %6llu %6llu %8llu %8llu %4llu\n",
                    c.lossPercent, c.burstFrames, c.jitterMs, f.MeanDelayMs(), f.Percent(f.late),
                    f.Percent(f.lost), static_cast<unsigned long long>(f.put),
                    static_cast<unsigned long long>(f.played),
                    static_cast<unsigned long long>(f.stillBuffered),
                    static_cast<unsigned long long>(f.notArrived),
                    static_cast<unsigned long long>(f.duplicates));
    }
}

#else

void RegisterAll() {}
void PrintTable() {
    std::printf("speexdsp not found: no jitter buffer peer to measure\n");
}

#endif

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    return 0;
}
