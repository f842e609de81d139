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
// The benchmark time is one whole replay; the table at the end (on stderr,
// so that a JSON report on stdout stays whole) repeats the figures with the
// counts behind them ("buffered": still in the buffer at the end, "after":
// arriving after the end).
//
// The Table rows set our jitter path beside speexdsp's on one of these
// traces (5 % random loss, 20 ms jitter), per iteration the same 60 s
// replay of 80-byte frames. Our jitter path is what a frame costs the
// playout instance outside decoding and the audio work: on arrival the
// 16-bit sequence number is extended, the delay estimator schedules the
// frame (ScheduleFrame) and the frame buffer files a copy (NewData); every
// 20 ms the playout advances the estimator by a frame (AdvancePlayout) and
// the scheduler's read of the buffer takes the next frame (GetFrame, two
// frames needed before the first, a missing next frame stepped over as the
// scheduler's bridge does), through a decoder that decodes nothing. Making
// the 20 ms of audio (copying, time scaling, concealment) is left out, as
// the peer makes none. speexdsp's path is jitter_buffer_put on arrival and
// jitter_buffer_get and jitter_buffer_tick every 20 ms: `jitter` with the
// buffer holding the caller's packets (a destroy callback set: no copy),
// `jitter_copy` with the buffer copying them in and out. JitterPath/<trace>/
// gives the same four paths on each of the nine traces. `before` is our
// path as it was, the estimator's plain path (the lateness window sorted at
// every frame), `ours` the fast path the engine runs (the window kept in
// order, the lateness scan without branches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "playout/playout_time.h"
#include "playout/scheduling/circular_frame_buffer.h"
#include "playout/scheduling/delay_estimator.h"
#include "playout/sequence_extender.h"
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

// --- The Table rows: our jitter path and speexdsp's, frame for frame. ---

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;

constexpr TCase kTableCase{5, 1, 20};
constexpr std::uint32_t kTableFrameBytes = 80;  // a 20 ms G.726 frame at 32 kbit/s

// The replay's events: arrivals in arrival order, then the 20 ms requests;
// the same order as the millisecond loop (a frame arriving at a request's
// ms is put before the request).
struct TTableTrace {
    std::vector<std::uint64_t> arrivalMs;
    std::vector<std::uint32_t> sequence;
    std::vector<std::uint32_t> sendMs;
    std::uint64_t frames = 0;  // frames sent, the unit of the per-frame figures
};

TTableTrace TableTrace(const TCase& c = kTableCase) {
    const auto trace = Trace(c);
    TTableTrace table;
    table.frames = trace.size();
    for (std::size_t i : ArrivalOrder(trace)) {
        if (*trace[i].arrivalMs >= kDurationMs) break;
        table.arrivalMs.push_back(*trace[i].arrivalMs);
        table.sequence.push_back(trace[i].sequence);
        table.sendMs.push_back(static_cast<std::uint32_t>(trace[i].sendMs));
    }
    return table;
}

// The playout clock's source for our path: set to the replay's ms by hand.
class CReplayTime final : public Oskel::Kettan::Time::ITime {
public:
    void Set(std::uint64_t ms) noexcept { now_ = ms; }
    std::uint32_t ElapsedSinceLastReading() override {
        const auto elapsed = static_cast<std::uint32_t>(now_ - last_);
        last_ = now_;
        return elapsed;
    }
    std::uint32_t ElapsedSinceStart() override { return static_cast<std::uint32_t>(now_); }

private:
    std::uint64_t now_ = 0;
    std::uint64_t last_ = 0;
};

// Hands out one silent frame without decoding.
class CNoDecoder final : public NativeAudio::IFrameDecoder {
public:
    bool DecodeFrame(const std::uint8_t*, std::uint32_t, std::int16_t** samples,
                     std::uint32_t* count) override {
        *samples = samples_;
        *count = 160;
        return true;
    }

private:
    std::int16_t samples_[160] = {};
};

// One replay through our path; returns a digest of the playout delays and
// the frames handed out, so both methods can be held to the same result.
std::uint64_t OurReplay(const TTableTrace& trace, const std::uint8_t* payload, CReplayTime& time,
                        std::uint64_t& clockBase, TEstimationPath path) {
    CDelayEstimator estimator(kFrameMs, path);
    CNoDecoder decoder;
    CCircularFrameBuffer buffer(&decoder, kFrameMs);
    NativeAudio::CSequenceExtender sequences;
    std::uint32_t minimumFrames = 2;
    std::uint64_t digest = 0;
    std::size_t next = 0;
    const std::size_t arrivals = trace.arrivalMs.size();
    for (std::uint64_t now = 0; now < kDurationMs; now += kFrameMs) {
        for (; next < arrivals && trace.arrivalMs[next] <= now; ++next) {
            time.Set(clockBase + trace.arrivalMs[next]);
            std::uint32_t extended = 0;
            if (!sequences.Extend(static_cast<std::uint16_t>(trace.sequence[next]), &extended))
                continue;
            std::uint64_t playoutMs = 0;
            if (!estimator.ScheduleFrame(extended, &playoutMs)) continue;
            digest = digest * 31 + (playoutMs - estimator.LastArrivalMs());
            buffer.NewData(payload, kTableFrameBytes, extended, playoutMs);
        }
        time.Set(clockBase + now);
        estimator.AdvancePlayout(NativeAudio::PlayoutClock::Now(), 1);
        std::int16_t* samples = nullptr;
        std::uint64_t frameMs = 0;
        const std::uint32_t result = buffer.GetFrame(&samples, &frameMs, minimumFrames);
        if (result == CCircularFrameBuffer::kOk ||
            result == CCircularFrameBuffer::kNextFrameNotPresent) {
            minimumFrames = 1;
            digest = digest * 31 + buffer.LastSequence();
            if (result == CCircularFrameBuffer::kNextFrameNotPresent) buffer.SkipFrame();
        }
    }
    for (; next < arrivals; ++next) {
        time.Set(clockBase + trace.arrivalMs[next]);
        std::uint32_t extended = 0;
        std::uint64_t playoutMs = 0;
        if (sequences.Extend(static_cast<std::uint16_t>(trace.sequence[next]), &extended) &&
            estimator.ScheduleFrame(extended, &playoutMs))
            buffer.NewData(payload, kTableFrameBytes, extended, playoutMs);
    }
    // The clock only goes forward: the next replay starts past this one.
    clockBase += kDurationMs + 1000;
    return digest;
}

void NoDestroy(void*) {}

std::uint64_t SpeexReplay(const TTableTrace& trace, std::uint8_t* payload, bool copying) {
    JitterBuffer* jb = jitter_buffer_init(static_cast<int>(kFrameMs));
    if (!copying) {
        // With a destroy callback the buffer keeps the caller's pointer
        // instead of a copy and hands it back.
        void (*destroy)(void*) = NoDestroy;
        jitter_buffer_ctl(jb, JITTER_BUFFER_SET_DESTROY_CALLBACK, reinterpret_cast<void*>(destroy));
    }
    char received[kTableFrameBytes];
    std::uint64_t digest = 0;
    std::size_t next = 0;
    const std::size_t arrivals = trace.arrivalMs.size();
    auto put = [&](std::size_t k) {
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(payload);
        packet.len = kTableFrameBytes;
        packet.timestamp = trace.sendMs[k];
        packet.span = kFrameMs;
        packet.sequence = static_cast<spx_uint16_t>(trace.sequence[k]);
        jitter_buffer_put(jb, &packet);
    };
    for (std::uint64_t now = 0; now < kDurationMs; now += kFrameMs) {
        for (; next < arrivals && trace.arrivalMs[next] <= now; ++next) put(next);
        JitterBufferPacket out{};
        out.data = received;
        out.len = sizeof received;
        if (jitter_buffer_get(jb, &out, static_cast<spx_int32_t>(kFrameMs), nullptr) ==
            JITTER_BUFFER_OK)
            digest = digest * 31 + out.timestamp;
        jitter_buffer_tick(jb);
    }
    for (; next < arrivals; ++next) put(next);
    jitter_buffer_destroy(jb);
    return digest;
}

enum class TPath { kBefore, kOurs, kSpeexNoCopy, kSpeexCopying };

void BM_JitterPath(benchmark::State& state, TPath path, TCase c) {
    const TTableTrace trace = TableTrace(c);
    std::vector<std::uint8_t> payload(kTableFrameBytes, 0x55);
    CReplayTime time;
    NativeAudio::PlayoutClock::SetSource(&time);
    std::uint64_t clockBase = 0;
    for (auto _ : state) {
        std::uint64_t digest = 0;
        switch (path) {
            case TPath::kBefore:
                digest = OurReplay(trace, payload.data(), time, clockBase, TEstimationPath::kPlain);
                break;
            case TPath::kOurs:
                digest = OurReplay(trace, payload.data(), time, clockBase, TEstimationPath::kFast);
                break;
            case TPath::kSpeexNoCopy:
                digest = SpeexReplay(trace, payload.data(), false);
                break;
            case TPath::kSpeexCopying:
                digest = SpeexReplay(trace, payload.data(), true);
                break;
        }
        benchmark::DoNotOptimize(digest);
    }
    NativeAudio::PlayoutClock::ForgetSource(&time);
    // items: frames sent; 1e9 over items_per_second is the ns per frame.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trace.frames));
}

// Both paths must schedule and hand out exactly the same frames, on every
// trace.
bool SameSchedules() {
    std::vector<std::uint8_t> payload(kTableFrameBytes, 0x55);
    CReplayTime time;
    NativeAudio::PlayoutClock::SetSource(&time);
    std::uint64_t clockBase = 0;
    bool same = true;
    for (const TCase& c : kCases) {
        const TTableTrace trace = TableTrace(c);
        same =
            same && OurReplay(trace, payload.data(), time, clockBase, TEstimationPath::kPlain) ==
                        OurReplay(trace, payload.data(), time, clockBase, TEstimationPath::kFast);
    }
    NativeAudio::PlayoutClock::ForgetSource(&time);
    return same;
}

void RegisterTable() {
    const struct {
        const char* name;
        TPath path;
    } rows[] = {
        {"Table/jitter/before", TPath::kBefore},
        {"Table/jitter/ours", TPath::kOurs},
        {"Table/jitter/peer", TPath::kSpeexNoCopy},
        {"Table/jitter_copy/before", TPath::kBefore},
        {"Table/jitter_copy/ours", TPath::kOurs},
        {"Table/jitter_copy/peer", TPath::kSpeexCopying},
    };
    for (const auto& row : rows)
        benchmark::RegisterBenchmark(row.name, BM_JitterPath, row.path, kTableCase)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    const struct {
        const char* name;
        TPath path;
    } paths[] = {
        {"before", TPath::kBefore},
        {"ours", TPath::kOurs},
        {"speex_nocopy", TPath::kSpeexNoCopy},
        {"speex_copying", TPath::kSpeexCopying},
    };
    for (const TCase& c : kCases)
        for (const auto& p : paths)
            benchmark::RegisterBenchmark(("JitterPath/" + CaseName(c) + "/" + p.name).c_str(),
                                         BM_JitterPath, p.path, c)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
}

void RegisterAll() {
    RegisterTable();
    for (const TCase& c : kCases)
        benchmark::RegisterBenchmark(("SpeexJitterReplay/" + CaseName(c)).c_str(),
                                     BM_SpeexJitterReplay, c)
            ->Unit(benchmark::kMillisecond);
}

void PrintTable() {
    std::fprintf(stderr, "\nspeexdsp jitter buffer, 60 s, delay 40 ms, seed 1\n");
    std::fprintf(stderr, "%-5s %-5s %-6s | %8s %6s %6s | %6s %6s %8s %8s %4s\n", "loss", "burst",
                 "jitter", "delay_ms", "late%", "lost%", "put", "played", "buffered", "after",
                 "dup");
    for (const TCase& c : kCases) {
        const auto trace = Trace(c);
        const TFigures f = Replay(trace, ArrivalOrder(trace));
        std::fprintf(stderr, "%-5g %-5g %-6u | %8.1f %6.2f %6.2f | %6llu %6llu %8llu %8llu %4llu\n",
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
    std::fprintf(stderr, "speexdsp not found: no jitter buffer peer to measure\n");
}

#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(TONVEL_HAVE_SPEEXDSP)
    if (!SameSchedules()) {
        std::fprintf(stderr, "the fast delay estimation schedules differently from the plain\n");
        return 1;
    }
#endif
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    return 0;
}
