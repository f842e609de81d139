// The replay is exact: the playout starts at virtual time 0; at every
// virtual millisecond t the frames that arrive at t are put first, in the
// trace's order, then, when t is a multiple of the cadence, audio is asked
// for. Nothing else moves the clock, so the same inputs give the same bytes
// and an hour of call replays in seconds.
#include "tools/tonvel/playout_command.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>
#include <nlohmann/json.hpp>

#include "platform/host/host_control.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_error.h"
#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_simulation.h"
#include "tools/tonvel/component_library.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {

namespace {

using NativeAudio::IPlayoutInstance;
using NativeAudio::IPlayoutStatics;
using NativeAudio::IPlayoutStatistics;
using NativeAudio::TPlayoutStatistics;

constexpr std::uint64_t kClockStartMs = 1000;
constexpr std::uint64_t kTailMs = 1000;  // replayed after the last arrival
constexpr std::uint32_t kFrameMs = 20;

struct TPlayoutArguments {
    std::vector<std::string> files;  // [TRACE] PAYLOAD OUT
    std::int32_t codecId = 4;
    std::uint32_t headerBytes = 0;
    std::uint32_t requestSamples = 160;
    std::uint32_t cadenceMs = 20;
    std::uint64_t durationMs = 0;  // 0: until the last arrival plus a second
    std::string json;
    bool generate = false;
    TTraceModel model;
    std::string writeTrace;
    std::uint64_t memoryEveryMs = 0;  // diagnostics: 0, never
};

struct TReplay {
    std::vector<std::int16_t> audio;
    TPlayoutStatistics statistics{};
    std::vector<std::pair<std::uint64_t, std::int32_t>> quality;  // ms, score
    std::uint64_t endMs = 0;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    std::uint64_t notArrived = 0;  // would arrive after the end
    std::uint64_t empty = 0;       // empty payload frames, which carry nothing to put
};

class CQualityRecorder final
    : public client::InspectableImplements<CQualityRecorder, IPlayoutInstance> {
public:
    explicit CQualityRecorder(const std::uint64_t* nowMs) : nowMs_(nowMs) {}
    HRESULT ReportQuality(std::int32_t quality) override {
        reports.emplace_back(*nowMs_, quality);
        return S_OK;
    }
    std::vector<std::pair<std::uint64_t, std::int32_t>> reports;

private:
    const std::uint64_t* nowMs_;
};

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        throw std::runtime_error(std::string(what) + " failed with " + code);
    }
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

TReplay Replay(const std::vector<TTraceFrame>& trace,
               const std::vector<std::vector<std::uint8_t>>& frames,
               const TPlayoutArguments& arguments, const client::Library& library) {
    TReplay replay;
    // Arrival order; frames arriving in the same millisecond keep the file's.
    std::vector<std::size_t> order;
    std::uint64_t lastMs = trace.back().sendMs;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        ++replay.sent;
        if (!trace[i].arrivalMs) {
            ++replay.lost;
            continue;
        }
        order.push_back(i);
        lastMs = std::max(lastMs, *trace[i].arrivalMs);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return *trace[a].arrivalMs < *trace[b].arrivalMs;
    });
    replay.endMs = arguments.durationMs != 0 ? arguments.durationMs : lastMs + kTailMs;

    host::UseVirtualClock(kClockStartMs);
    std::uint64_t nowMs = 0;
    auto recorder = client::Make<CQualityRecorder>(&nowMs);
    auto statics = library.GetStatics<IPlayoutStatics>(NativeAudio::kClassPlayout);
    ComPtr<IPlayoutInstance> playout;
    Check(statics->Start(recorder.Get(), static_cast<std::int32_t>(CodecRate(arguments.codecId)),
                         arguments.codecId, false, static_cast<std::int32_t>(kFrameMs), nullptr,
                         playout.Put()),
          "starting the playout");
    if (!playout) throw std::runtime_error("the playout did not start");
    ComPtr<IPlayoutStatistics> statistics;
    Check(playout.As(&statistics), "asking the playout for its statistics");

    replay.audio.reserve(static_cast<std::size_t>(replay.endMs / arguments.cadenceMs + 1) *
                         arguments.requestSamples);
    // Each frame as the network carries it: the header, then the payload.
    // The playout takes bare payloads, so the header is taken off again
    // before PutFrame, as a receiving application must.
    std::vector<std::uint8_t> wire;
    std::size_t next = 0;
    // Diagnostics: the memory, with what the replay keeps by design.
    const auto printMemory = [&] {
        if (arguments.memoryEveryMs == 0 || nowMs % arguments.memoryEveryMs != 0) return;
        PrintMemory("tonvel playout", nowMs,
                    replay.audio.size() * sizeof(std::int16_t) +
                        recorder->reports.size() * sizeof recorder->reports[0]);
    };
    while (nowMs < replay.endMs) {
        for (; next < order.size() && *trace[order[next]].arrivalMs == nowMs; ++next) {
            const std::vector<std::uint8_t>& payload = frames[order[next] % frames.size()];
            if (payload.empty()) {
                ++replay.empty;
                continue;
            }
            wire.assign(arguments.headerBytes, 0);
            wire.insert(wire.end(), payload.begin(), payload.end());
            std::uint8_t* bare = wire.data() + arguments.headerBytes;
            const auto length = static_cast<std::uint32_t>(payload.size());
            Check(statics->PutFrame(playout.Get(), length, bare, static_cast<std::int32_t>(length),
                                    static_cast<std::uint16_t>(trace[order[next]].sequence)),
                  "putting a frame");
        }
        if (nowMs % arguments.cadenceMs == 0) {
            std::uint32_t length = 0;
            std::int16_t* samples = nullptr;
            Check(statics->GetAudio(playout.Get(),
                                    static_cast<std::int32_t>(arguments.requestSamples), &length,
                                    &samples),
                  "asking for audio");
            replay.audio.insert(replay.audio.end(), samples, samples + length);
            CoTaskMemFree(samples);
        }
        if (nowMs != 0) printMemory();
        // Straight to the next event: nothing happens in between.
        std::uint64_t step = arguments.cadenceMs - nowMs % arguments.cadenceMs;
        if (arguments.memoryEveryMs != 0)
            step = std::min(step, arguments.memoryEveryMs - nowMs % arguments.memoryEveryMs);
        if (next < order.size()) step = std::min(step, *trace[order[next]].arrivalMs - nowMs);
        step = std::min(step, replay.endMs - nowMs);
        host::AdvanceVirtualClock(step);
        nowMs += step;
    }
    printMemory();
    for (; next < order.size(); ++next) ++replay.notArrived;
    Check(statistics->GetStatistics(&replay.statistics), "reading the statistics");
    Check(statics->Cancel(playout.Get()), "cancelling the playout");
    replay.quality = recorder->reports;
    statistics = nullptr;
    playout = nullptr;
    statics = nullptr;
    recorder = nullptr;
    host::UseRealClock();
    return replay;
}

nlohmann::json ReplayJson(const TReplay& replay, const TPlayoutArguments& arguments) {
    const TPlayoutFigures figures = PlayoutFigures(replay.statistics);
    const TPlayoutStatistics& s = replay.statistics;
    nlohmann::json json;
    json["codec"] = arguments.codecId;
    json["sample_rate"] = CodecRate(arguments.codecId);
    json["request_samples"] = arguments.requestSamples;
    json["cadence_ms"] = arguments.cadenceMs;
    json["duration_ms"] = replay.endMs;
    json["frames_sent"] = replay.sent;
    json["frames_lost"] = replay.lost;
    json["frames_empty"] = replay.empty;
    json["frames_not_arrived"] = replay.notArrived;
    json["frames_put"] = s.framesPut;
    json["frames_buffered"] = s.framesBuffered;
    json["frames_late"] = s.framesLate;
    json["frames_dropped"] = s.framesDropped;
    json["frames_played"] = s.framesPlayed;
    json["concealed_chunks"] = s.concealedChunks;
    json["bridged_chunks"] = s.bridgedChunks;
    json["scaled_frames"] = s.scaledFrames;
    json["underruns"] = s.underruns;
    json["samples_served"] = s.samplesServed;
    json["silent_samples"] = s.silentSamples;
    json["mean_delay_ms"] = figures.meanDelayMs;
    json["p95_delay_ms"] = figures.p95DelayMs;
    json["max_delay_ms"] = s.delayMaxMs;
    json["delay_histogram_10ms"] = std::vector<std::uint32_t>(std::begin(s.delayHistogram10Ms),
                                                              std::end(s.delayHistogram10Ms));
    nlohmann::json quality = nlohmann::json::array();
    for (const auto& [ms, score] : replay.quality)
        quality.push_back({{"ms", ms}, {"quality", score}});
    json["quality_reports"] = quality;
    return json;
}

void WriteText(const std::string& name, const std::string& text,
               const std::vector<std::string>& inputs) {
    COutputFile file(name, inputs);
    file.Write(text.data(), text.size());
    file.Commit();
}

int RunPlayout(const CLI::App& command, TPlayoutArguments& arguments) {
    const std::size_t files = arguments.files.size();
    if (arguments.generate ? files != 2 : files != 3)
        throw CUsageError(arguments.generate ? "with --generate give PAYLOAD OUT"
                                             : "give TRACE PAYLOAD OUT (or --generate)");
    const std::string trace = arguments.generate ? std::string() : arguments.files[0];
    const std::string& payload = arguments.files[files - 2];
    const std::string& output = arguments.files[files - 1];
    std::vector<std::string> inputs{payload};
    if (!trace.empty()) inputs.push_back(trace);
    for (const std::string& input : inputs) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(input, error)) throw CUsageError("no file " + input);
    }
    // Every output is checked against the inputs and the other outputs
    // before anything runs.
    RefuseOutputThatIsAnInput(output, inputs);
    if (!arguments.json.empty()) RefuseOutputThatIsAnInput(arguments.json, inputs);
    if (!arguments.writeTrace.empty()) RefuseOutputThatIsAnInput(arguments.writeTrace, inputs);
    if (!arguments.json.empty() && arguments.json == output)
        throw CUsageError("--json and the audio output are the same file");
    if (arguments.json == "-" && output == "-")
        throw CUsageError("only one output can be standard output");

    const auto frames = SplitPayload(ReadBytes(payload), arguments.codecId);
    if (frames.empty()) throw CUsageError(payload + ": the payload has no frames");

    std::vector<TTraceFrame> frameTrace;
    if (arguments.generate) {
        TTraceModel model = arguments.model;
        model.frameMs = kFrameMs;
        model.frames = arguments.durationMs != 0
                           ? static_cast<std::uint32_t>(arguments.durationMs / kFrameMs)
                           : static_cast<std::uint32_t>(frames.size());
        if (model.frames == 0) throw CUsageError("the duration is shorter than one frame");
        frameTrace = GenerateTrace(model);
        if (!arguments.writeTrace.empty()) {
            char comment[200];
            std::snprintf(comment, sizeof comment,
                          "generated: delay %u ms, jitter %u ms, loss %g %%, burst %g, %s, seed %u",
                          model.delayMs, model.jitterMs, model.lossPercent, model.burstFrames,
                          model.reorder ? "reordering" : "in order", model.seed);
            WriteText(arguments.writeTrace, TraceText(frameTrace, comment), inputs);
        }
    } else {
        frameTrace = ReadTrace(trace);
    }

    auto library = LoadComponent();
    const TReplay replay = Replay(frameTrace, frames, arguments, *library);
    const bool canUnload = library->CanUnloadNow() == S_OK;

    const std::uint32_t rate = CodecRate(arguments.codecId);
    {
        COutputFile audio(output, inputs);
        if (IsWavName(output)) {
            const auto bytes = WavBytes(replay.audio, rate, 1);
            audio.Write(bytes.data(), bytes.size());
        } else {
            std::vector<std::uint8_t> bytes(replay.audio.size() * 2);
            for (std::size_t i = 0; i < replay.audio.size(); ++i) {
                const auto v = static_cast<std::uint16_t>(replay.audio[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            audio.Write(bytes.data(), bytes.size());
        }
        audio.Commit();
    }
    const nlohmann::json json = ReplayJson(replay, arguments);
    if (!arguments.json.empty()) WriteText(arguments.json, json.dump(2) + "\n", inputs);

    const TPlayoutFigures figures = PlayoutFigures(replay.statistics);
    char line[400];
    std::snprintf(line, sizeof line,
                  "%llu frames sent, %llu lost, %llu late, %llu dropped before the start, "
                  "%llu concealed chunks, %llu scaled frames, %llu underruns",
                  static_cast<unsigned long long>(replay.sent),
                  static_cast<unsigned long long>(replay.lost),
                  static_cast<unsigned long long>(figures.late),
                  static_cast<unsigned long long>(figures.dropped),
                  static_cast<unsigned long long>(figures.concealedChunks),
                  static_cast<unsigned long long>(figures.scaledFrames),
                  static_cast<unsigned long long>(figures.underruns));
    Report(command, line);
    std::snprintf(line, sizeof line, "playout delay: mean %.1f ms, 95th percentile %u ms",
                  figures.meanDelayMs, figures.p95DelayMs);
    Report(command, line);
    for (const auto& [ms, score] : replay.quality)
        Report(command, "quality " + std::to_string(score) + " at " + std::to_string(ms) + " ms");
    if (replay.notArrived != 0)
        Report(command, std::to_string(replay.notArrived) + " frames arrive after the end");
    if (!canUnload) {
        Report(command, "error: the component still holds objects after the replay");
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

void AddPlayoutCommand(CLI::App& app, int& exitCode) {
    auto arguments = std::make_shared<TPlayoutArguments>();
    CLI::App* command = app.add_subcommand(
        "playout", "replay encoded frames into a playout at a network trace's arrival times");
    TPlayoutArguments& a = *arguments;
    command
        ->add_option("files", a.files,
                     "TRACE PAYLOAD OUT: the trace (CSV seq,send_ms,arrival_ms; left out with "
                     "--generate), the payload stream from 'tonvel encode', the audio (.wav: WAV, "
                     "else raw 16-bit little-endian; - for standard output)")
        ->required()
        ->expected(2, 3);
    command->add_option("--codec", a.codecId, "4 (G.726), 9, 10 or 11 (SILK 8, 12, 16 kHz)")
        ->check(CLI::IsMember({4, 9, 10, 11}))
        ->capture_default_str();
    command
        ->add_option("--header-bytes", a.headerBytes,
                     "application header bytes each frame carries on the network (taken off "
                     "before the playout, which takes bare payloads)")
        ->check(CLI::Range(0u, 1024u))
        ->capture_default_str();
    command->add_option("--request-samples", a.requestSamples, "samples asked for per request")
        ->check(CLI::Range(1u, 960000u))
        ->capture_default_str();
    command->add_option("--cadence-ms", a.cadenceMs, "ms between requests")
        ->check(CLI::Range(1u, 60000u))
        ->capture_default_str();
    command
        ->add_option("--duration-ms", a.durationMs,
                     "ms to replay (default: until the last arrival plus 1 s)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{24} * 3600 * 1000));
    command->add_option("--json", a.json, "write the statistics as JSON (- for standard output)");
    CLI::Option* generate =
        command->add_flag("--generate", a.generate, "make the trace instead of reading one");
    TTraceModel& m = a.model;
    command->add_option("--delay", m.delayMs, "generated: one-way delay, ms")
        ->needs(generate)
        ->capture_default_str();
    command->add_option("--jitter", m.jitterMs, "generated: jitter, ms (delay + uniform 0..jitter)")
        ->needs(generate)
        ->capture_default_str();
    command->add_option("--loss", m.lossPercent, "generated: frame loss, percent")
        ->check(CLI::Range(0.0, 99.0))
        ->needs(generate)
        ->capture_default_str();
    command
        ->add_option("--burst", m.burstFrames, "generated: mean loss burst in frames (1: random)")
        ->check(CLI::Range(1.0, 100.0))
        ->needs(generate)
        ->capture_default_str();
    command->add_flag("--reorder", m.reorder, "generated: let frames overtake each other")
        ->needs(generate);
    command->add_option("--seed", m.seed, "generated: seed")
        ->needs(generate)
        ->capture_default_str();
    command->add_option("--write-trace", a.writeTrace, "generated: write the trace made")
        ->needs(generate);
    // Diagnostics for the soak tests, not shown in the help.
    command
        ->add_option("--memory-every-ms", a.memoryEveryMs,
                     "print the process's memory every so many ms of replay")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{24} * 3600 * 1000))
        ->group("");
    command->callback([command, arguments, &exitCode] {
        exitCode = RunCommand(*command, [&] { return RunPlayout(*command, *arguments); });
    });
}

}  // namespace tonvel::tool
