// The replay is exact: the playout starts at virtual time 0; at every
// virtual millisecond t the frames that arrive at t are put first, in the
// trace's order, then, when t is a multiple of the cadence, audio is asked
// for. Nothing else moves the clock, so the same inputs give the same bytes
// and an hour of call replays in seconds.
//
// The audio goes to the output request by request as the replay makes it,
// so the replay's memory does not grow with its length. Its size is known
// before the replay starts (every request is answered in full), which is
// how a WAV header can be written first and how a run beyond the limits is
// refused before any work.
#include "tools/tonvel/playout_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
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
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/process_memory.h"
#include "tools/common/tool_error.h"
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
// The most a replay makes: a day of replay, and an output of 4 GiB (which
// is also as large as a WAV file's 32-bit sizes can describe).
constexpr std::uint64_t kMaxReplayMs = std::uint64_t{24} * 3600 * 1000;
constexpr std::uint64_t kMaxOutputBytes = std::uint64_t{4} << 30;
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kWritePieceBytes = 64 * 1024;
// The same words as `tonvel call`'s for the same network model.
constexpr const char* kDelayHelp = "one-way network delay, ms";
constexpr const char* kJitterHelp =
    "each packet's delay is the delay plus 0 to this many ms, uniform";

struct TPlayoutArguments {
    std::vector<std::string> files;  // [TRACE] PAYLOAD OUT
    std::int32_t codecId = 9;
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

// The replay's samples on their way to the output as 16-bit little-endian,
// through a buffer of a fixed size.
class CAudioWriter {
public:
    explicit CAudioWriter(COutputFile& output) : output_(output) {
        buffer_.reserve(kWritePieceBytes);
    }
    void Write(const std::int16_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto value = static_cast<std::uint16_t>(samples[i]);
            buffer_.push_back(static_cast<std::uint8_t>(value & 0xFF));
            buffer_.push_back(static_cast<std::uint8_t>(value >> 8));
            if (buffer_.size() >= kWritePieceBytes) Flush();
        }
        written_ += std::uint64_t{count} * 2;
    }
    void Flush() {
        output_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    std::uint64_t Written() const { return written_; }

private:
    COutputFile& output_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
};

// A 16-bit mono PCM WAV's header, laid out as libsndfile writes it, for
// `dataBytes` of samples.
std::array<std::uint8_t, kWavHeaderBytes> WavHeader(std::uint32_t rateHz, std::uint32_t dataBytes) {
    std::array<std::uint8_t, kWavHeaderBytes> header{};
    std::size_t at = 0;
    const auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) header[at++] = static_cast<std::uint8_t>(four[i]);
    };
    const auto number = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    text("RIFF");
    number(static_cast<std::uint32_t>(kWavHeaderBytes - 8) + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);          // the format chunk's size
    number(1, 2);           // PCM
    number(1, 2);           // mono
    number(rateHz, 4);      // frames per second
    number(rateHz * 2, 4);  // bytes per second
    number(2, 2);           // bytes per frame
    number(16, 2);          // bits per sample
    text("data");
    number(dataBytes, 4);
    return header;
}

// What a replay will make, known before it starts.
struct TReplayPlan {
    std::uint64_t lastMs = 0;  // the last arrival, or the last send
    std::uint64_t endMs = 0;
    std::uint64_t requests = 0;
    std::uint64_t audioBytes = 0;
};

// Throws CUsageError for a replay beyond the limits, naming the figure.
TReplayPlan PlanReplay(const std::vector<TTraceFrame>& trace, const TPlayoutArguments& arguments,
                       bool wav) {
    TReplayPlan plan;
    plan.lastMs = trace.back().sendMs;
    for (const TTraceFrame& frame : trace)
        if (frame.arrivalMs) plan.lastMs = std::max(plan.lastMs, *frame.arrivalMs);
    plan.endMs = arguments.durationMs != 0 ? arguments.durationMs : plan.lastMs + kTailMs;
    if (plan.endMs > kMaxReplayMs)
        throw CUsageError("the replay would run " + std::to_string(plan.endMs) +
                          " ms (the last arrival, at " + std::to_string(plan.lastMs) +
                          " ms, and 1 s after it); the limit is 24 h (" +
                          std::to_string(kMaxReplayMs) + " ms): give --duration-ms to replay less");
    // A request at every multiple of the cadence before the end.
    plan.requests = (plan.endMs + arguments.cadenceMs - 1) / arguments.cadenceMs;
    plan.audioBytes = plan.requests * arguments.requestSamples * 2;
    const std::uint64_t outputBytes = plan.audioBytes + (wav ? kWavHeaderBytes : 0);
    if (outputBytes > kMaxOutputBytes)
        throw CUsageError("the output would be " + std::to_string(outputBytes) + " bytes (" +
                          std::to_string(plan.requests) + " requests of " +
                          std::to_string(arguments.requestSamples) +
                          " samples); the limit is 4 GiB (" + std::to_string(kMaxOutputBytes) +
                          " bytes): ask for fewer samples, less often or for less time");
    return plan;
}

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
               const TPlayoutArguments& arguments, const TReplayPlan& plan,
               const client::Library& library, CAudioWriter& audio) {
    TReplay replay;
    // Arrival order; frames arriving in the same millisecond keep the file's.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        ++replay.sent;
        if (!trace[i].arrivalMs) {
            ++replay.lost;
            continue;
        }
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return *trace[a].arrivalMs < *trace[b].arrivalMs;
    });
    replay.endMs = plan.endMs;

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

    // Each frame as the network carries it: the header, then the payload.
    // The playout takes bare payloads, so the header is taken off again
    // before PutFrame, as a receiving application must.
    std::vector<std::uint8_t> wire;
    std::size_t next = 0;
    // Diagnostics: the memory, with what the replay keeps by design (the
    // quality reports; the audio is not kept).
    const auto printMemory = [&] {
        if (arguments.memoryEveryMs == 0 || nowMs % arguments.memoryEveryMs != 0) return;
        PrintMemory("tonvel playout", nowMs,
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
            const std::unique_ptr<std::int16_t, void (*)(void*)> owned(samples, CoTaskMemFree);
            audio.Write(samples, length);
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
    json["frames_replaced"] = s.framesReplaced;
    json["frames_flushed"] = s.framesFlushed;
    json["frames_undecodable"] = s.framesUndecodable;
    json["frames_waiting"] = s.framesWaiting;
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
        throw CUsageError(arguments.generate
                              ? "with --generate give PAYLOAD OUT"
                              : "give TRACE PAYLOAD OUT (or --generate PAYLOAD OUT)");
    const std::string trace = arguments.generate ? std::string() : arguments.files[0];
    const std::string& payload = arguments.files[files - 2];
    const std::string& output = arguments.files[files - 1];
    std::vector<std::string> inputs{payload};
    if (!trace.empty()) inputs.push_back(trace);
    // Both are read whole, which a stream cannot be.
    for (const std::string& input : inputs) RequireRegularFile(input);
    // Every output is checked against the inputs and the other outputs
    // before anything runs.
    RefuseOutputThatIsAnInput(output, inputs);
    if (!arguments.json.empty()) RefuseOutputThatIsAnInput(arguments.json, inputs);
    if (!arguments.writeTrace.empty()) RefuseOutputThatIsAnInput(arguments.writeTrace, inputs);
    if (!arguments.json.empty() && arguments.json == output)
        throw CUsageError("--json and the audio output are the same file");
    if (arguments.json == "-" && output == "-")
        throw CUsageError("only one output can be standard output");

    const auto frames = SplitPayload(payload, ReadBytes(payload), arguments.codecId);
    if (frames.empty()) throw std::runtime_error(payload + " is empty: the payload has no frames");

    std::vector<TTraceFrame> frameTrace;
    TTraceModel model = arguments.model;
    if (arguments.generate) {
        model.frameMs = kFrameMs;
        model.frames = arguments.durationMs != 0
                           ? static_cast<std::uint32_t>(arguments.durationMs / kFrameMs)
                           : static_cast<std::uint32_t>(frames.size());
        if (model.frames == 0) throw CUsageError("the duration is shorter than one frame");
        frameTrace = GenerateTrace(model);
    } else {
        frameTrace = ReadTrace(trace);
    }
    const bool wav = IsWavName(output);
    const TReplayPlan plan = PlanReplay(frameTrace, arguments, wav);

    if (arguments.generate && !arguments.writeTrace.empty()) {
        char comment[200];
        std::snprintf(comment, sizeof comment,
                      "generated: delay %u ms, jitter %u ms, loss %g %%, burst %g, %s, seed %u",
                      model.delayMs, model.jitterMs, model.lossPercent, model.burstFrames,
                      model.reorder ? "reordering" : "in order", model.seed);
        COutputFile file(arguments.writeTrace, inputs);
        TraceText(frameTrace, comment,
                  [&](const std::string& piece) { file.Write(piece.data(), piece.size()); });
        file.Commit();
    }

    const std::uint32_t rate = CodecRate(arguments.codecId);
    COutputFile audio(output, inputs);
    if (wav) {
        const auto header = WavHeader(rate, static_cast<std::uint32_t>(plan.audioBytes));
        audio.Write(header.data(), header.size());
    }
    CAudioWriter writer(audio);
    auto library = LoadComponent();
    const TReplay replay = Replay(frameTrace, frames, arguments, plan, *library, writer);
    const bool canUnload = library->CanUnloadNow() == S_OK;
    writer.Flush();
    // The WAV header was written from the plan, so the replay must have made
    // exactly that.
    if (writer.Written() != plan.audioBytes)
        throw std::runtime_error("the replay made " + std::to_string(writer.Written()) +
                                 " bytes of audio where " + std::to_string(plan.audioBytes) +
                                 " were due");
    audio.Commit();

    // Payload frames past the trace's end never travel.
    const std::uint64_t notSent =
        frames.size() > frameTrace.size() ? frames.size() - frameTrace.size() : 0;
    nlohmann::json json = ReplayJson(replay, arguments);
    json["payload_frames"] = frames.size();
    json["payload_frames_not_sent"] = notSent;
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
    if (notSent != 0)
        Report(command, std::to_string(notSent) + " of the payload's " +
                            std::to_string(frames.size()) +
                            " frames were never sent: the trace ends after " +
                            std::to_string(frameTrace.size()) +
                            (frameTrace.size() == 1 ? " frame" : " frames"));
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
    command->footer(
        "Limits: a replay runs at most 24 h, and its audio (requests x --request-samples x 2\n"
        "bytes) is at most 4 GiB; a run beyond either is refused before it starts.");
    TPlayoutArguments& a = *arguments;
    // CLI11 holds the positionals as one list, since --generate takes the
    // trace's place; the usage and the help name them one by one.
    command->add_option("files", a.files)->expected(0, 3);
    DescribePositionals(
        *command, {"TRACE PAYLOAD OUT", "--generate PAYLOAD OUT"},
        {{"TRACE", "the network trace: CSV seq,send_ms,arrival_ms (left out with --generate)"},
         {"PAYLOAD", "the payload stream from 'tonvel encode' with the same codec"},
         {"OUT", "the audio (.wav: WAV, else raw 16-bit little-endian; - for standard output)"}});
    command->add_option("--codec", a.codecId, "4 (G.726), 9, 10 or 11 (SILK 8, 12, 16 kHz)")
        ->check(CLI::IsMember(CodecIds()))
        ->capture_default_str();
    command
        ->add_option("--header-bytes", a.headerBytes,
                     "application header bytes each frame carries on the network (taken off "
                     "before the playout, which takes bare payloads)")
        ->check(CLI::Range(0u, 1024u))
        ->capture_default_str();
    command
        ->add_option("--request-samples", a.requestSamples,
                     "samples asked for per request (the output may reach 4 GiB)")
        ->check(CLI::Range(1u, 960000u))
        ->capture_default_str();
    command->add_option("--cadence-ms", a.cadenceMs, "ms between requests")
        ->check(CLI::Range(1u, 60000u))
        ->capture_default_str();
    command
        ->add_option("--duration-ms", a.durationMs,
                     "ms to replay (default: until the last arrival plus 1 s; at most 24 h)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{24} * 3600 * 1000));
    command->add_option("--json", a.json, "write the statistics as JSON (- for standard output)");
    CLI::Option* generate =
        command->add_flag("--generate", a.generate, "make the trace instead of reading one");
    TTraceModel& m = a.model;
    command->add_option("--delay", m.delayMs, kDelayHelp)
        ->check(CLI::Range(0u, kMaxNetworkDelayMs))
        ->needs(generate)
        ->capture_default_str();
    command->add_option("--jitter", m.jitterMs, kJitterHelp)
        ->check(CLI::Range(0u, kMaxNetworkDelayMs))
        ->needs(generate)
        ->capture_default_str();
    command->add_option("--loss", m.lossPercent, "generated: frame loss, percent")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.0, 99.0))
        ->needs(generate)
        ->capture_default_str();
    command
        ->add_option("--burst", m.burstFrames, "generated: mean loss burst in frames (1: random)")
        ->check(FiniteNumber())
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
