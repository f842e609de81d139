// The side-by-side table. A real call's figures come from two processes'
// reports: a direction's receive figures from its receiver, the RTCP view
// of it from its sender, and its mouth to ear from the sender's talker and
// the receiver's loudspeaker recording, which two processes on one machine
// place on one timeline by their wall-clock starts (the same clock for
// both). The simulated call's come from its report, whose mouth to ear was
// taken by the same meter on the call's own timeline.
//
// Alike with alike: where a figure can be read more than one way (the RTCP
// jitter as the reports carried it over the call, or the receiver's last
// value), the table takes the first way both calls offer and names it, so
// that a difference is the networks' and not the estimators'.
#include "tools/tonvel/compare_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_error.h"
#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_measures.h"
#include "tools/tonvel/call_resampler.h"
#include "tools/tonvel/call_room.h"
#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

TBedModel ModelOfBed(const TBedImpairment& bed) {
    TBedModel mapped;
    TNetworkModel& m = mapped.model;
    mapped.exact = bed.jitterMs <= bed.delayMs;
    m.delayMs = mapped.exact ? bed.delayMs - bed.jitterMs : 0;
    m.jitterMs = mapped.exact ? 2 * bed.jitterMs : bed.delayMs + bed.jitterMs;
    m.lossPercent = bed.lossEvery == 0 ? 0.0 : 100.0 / bed.lossEvery;
    m.burstPackets = 1.0;
    m.reorder = bed.reorder;
    return mapped;
}

std::optional<double> TCompareRow::Difference() const {
    if (!real || !simulated) return std::nullopt;
    return *simulated - *real;
}

std::optional<bool> TCompareRow::Within() const {
    if (!real || !simulated) return std::nullopt;
    if (!ratio) return std::fabs(*simulated - *real) <= tolerance + 1e-9;
    const double low = std::min(*real, *simulated), high = std::max(*real, *simulated);
    if (high <= 0) return true;
    if (low <= 0) return false;
    return high / low <= tolerance + 1e-9;
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The table's tolerances: loss in points, delays in ms; playout delay and
// concealment "of the same order", a factor of two at most.
constexpr double kLossPoints = 1.5;
constexpr double kNetworkDelayMs = 3;
constexpr double kJitterMs = 2;
constexpr double kSameOrder = 2;
constexpr double kMouthToEarMs = 10;
// Mouth to ear searches the network's longest delay and this past it, as
// the simulated call does; without a model to read, this in all.
constexpr std::uint32_t kBeyondNetworkMs = 1000;
constexpr std::uint32_t kLagWithoutModelMs = 2000;

json ReadReport(const std::string& folder) {
    const fs::path path = fs::path(folder) / "report.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    json report = json::parse(in, nullptr, false);
    if (report.is_discarded() || !report.is_object())
        throw std::runtime_error(path.string() + " is not a report (not a JSON object)");
    return report;
}

// The number at `pointer`, when there is one.
std::optional<double> NumberAt(const json& report, const std::string& pointer) {
    const json::json_pointer at(pointer);
    if (!report.contains(at)) return std::nullopt;
    const json& value = report.at(at);
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The string at `pointer`, or empty.
std::string TextAt(const json& report, const std::string& pointer) {
    const json::json_pointer at(pointer);
    if (!report.contains(at) || !report.at(at).is_string()) return {};
    return report.at(at).get<std::string>();
}

// A figure found one of several ways, each named: "way" is how it was
// taken, alike on both sides when both name it.
struct TFound {
    std::string way;
    double value = 0;
    std::string from;
};

// The first of `pointers` that holds a number, under one way.
std::optional<TFound> FirstNumber(const json& report, const std::string& way,
                                  const std::vector<std::string>& pointers, double scale = 1) {
    for (const std::string& p : pointers)
        if (const auto v = NumberAt(report, p)) return TFound{way, *v * scale, p};
    return std::nullopt;
}

// The mean of a number in each entry of the array at `pointer`.
std::optional<TFound> MeanOver(const json& report, const std::string& way,
                               const std::string& pointer, const std::string& field) {
    const json::json_pointer at(pointer);
    if (!report.contains(at) || !report.at(at).is_array()) return std::nullopt;
    double sum = 0;
    std::size_t n = 0;
    for (const json& entry : report.at(at))
        if (entry.is_object() && entry.contains(field) && entry[field].is_number()) {
            sum += entry[field].get<double>();
            ++n;
        }
    if (n == 0) return std::nullopt;
    return TFound{way, sum / static_cast<double>(n),
                  "mean of " + pointer + "[]." + field + " (" + std::to_string(n) + ")"};
}

void Add(std::vector<TFound>& ways, const std::optional<TFound>& found) {
    if (found) ways.push_back(*found);
}

// Fills a row's two figures from the ways each side offers: the first way
// both have, else each side's first; `missing` says why a side has none.
void Choose(TCompareRow& row, const std::vector<TFound>& real, const std::vector<TFound>& sim,
            const std::string& realMissing, const std::string& simMissing) {
    const TFound* r = real.empty() ? nullptr : &real.front();
    const TFound* s = sim.empty() ? nullptr : &sim.front();
    for (const TFound& x : real) {
        const auto same =
            std::find_if(sim.begin(), sim.end(), [&](const TFound& y) { return y.way == x.way; });
        if (same != sim.end()) {
            r = &x;
            s = &*same;
            break;
        }
    }
    if (r) {
        row.real = r->value;
        row.realFrom = r->way + ": " + r->from;
    } else {
        row.realReason = realMissing;
    }
    if (s) {
        row.simulated = s->value;
        row.simulatedFrom = s->way + ": " + s->from;
    } else {
        row.simulatedReason = simMissing;
    }
    if (r && s && r->way != s->way)
        row.simulatedFrom += " (not taken the same way as the real call's)";
}

const char* const kJitterEveryPacket = "the interarrival jitter at every packet, mean";
const char* const kJitterEnd = "the receiver's at the end";

// The interarrival jitter of RTP (a running mean of the delay's change, a
// sixteenth at a time), over a simulated call's packet delays in arrival
// order: at the end (what the receiver's statistics give then) or its mean
// over every packet (what the RTCP reports carry, on average, without the
// few samples the reports took of it).
std::optional<TFound> JitterOfDelays(const json& direction, bool mean) {
    if (!direction.contains("packet_delays") || !direction["packet_delays"].is_array())
        return std::nullopt;
    std::vector<std::pair<double, double>> arrivals;  // arrival, delay
    for (const json& p : direction["packet_delays"]) {
        if (!p.contains("sent_ms") || !p.contains("delay_ms")) continue;
        const double sent = p["sent_ms"].get<double>(), delay = p["delay_ms"].get<double>();
        arrivals.emplace_back(sent + delay, delay);
    }
    if (arrivals.size() < 2) return std::nullopt;
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    double jitter = 0, sum = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        jitter += (std::fabs(arrivals[i].second - arrivals[i - 1].second) - jitter) / 16;
        sum += jitter;
    }
    if (mean)
        return TFound{kJitterEveryPacket, sum / static_cast<double>(arrivals.size() - 1),
                      "packet_delays[] (RFC 3550's estimator)"};
    return TFound{kJitterEnd, jitter, "packet_delays[] (RFC 3550's estimator)"};
}

// A direction's loss, percent of what was sent.
std::vector<TFound> RealLoss(const json& receiver) {
    std::vector<TFound> ways;
    Add(ways, FirstNumber(receiver, "RTP receiver", {"/received/loss_percent"}));
    const auto lost = NumberAt(receiver, "/received/cumulative_lost");
    const auto expected = NumberAt(receiver, "/received/expected");
    if (lost && expected && *expected > 0)
        ways.push_back({"RTP receiver", 100 * *lost / *expected,
                        "/received/cumulative_lost over /received/expected"});
    return ways;
}

std::vector<TFound> SimulatedLoss(const json& d) {
    std::vector<TFound> ways;
    Add(ways, FirstNumber(d, "RTP receiver", {"/rtp/loss_percent", "/rtp/received/loss_percent"}));
    const auto lost = NumberAt(d, "/packets_lost");
    const auto sent = NumberAt(d, "/packets_sent");
    if (lost && sent && *sent > 0)
        ways.push_back({"network log", 100 * *lost / *sent, "/packets_lost over /packets_sent"});
    return ways;
}

// The mean of two figures, when both are there: two samples of a running
// estimate some seconds apart are near independent, and their mean halves
// the variance of either.
std::optional<TFound> MeanOfTwo(const json& a, const std::string& pa, const json& b,
                                const std::string& pb, const std::string& way) {
    const auto x = NumberAt(a, pa), y = NumberAt(b, pb);
    if (!x || !y) return std::nullopt;
    return TFound{way, (*x + *y) / 2, "mean of " + pa + " and " + pb};
}

const char* const kJitterOverCall = "RTCP reports over the call";
const char* const kJitterEndAndView = "the receiver's at the end and the sender's last RTCP view";

std::vector<TFound> RealJitter(const json& sender, const json& receiver, const json& wire) {
    std::vector<TFound> ways;
    for (const char* list : {"/sent/reports_over_time", "/sent/reports"})
        Add(ways, MeanOver(sender, kJitterOverCall, list, "jitter_ms"));
    Add(ways, FirstNumber(wire, kJitterEveryPacket, {"/jitter_mean_ms"}));
    if (!ways.empty() && ways.back().way == kJitterEveryPacket)
        ways.back().from = "the capture on the network (--wire): " + ways.back().from;
    Add(ways, MeanOfTwo(receiver, "/received/jitter_ms", sender, "/sent/remote_view/jitter_ms",
                        kJitterEndAndView));
    Add(ways, FirstNumber(receiver, kJitterEnd, {"/received/jitter_ms"}));
    return ways;
}

std::vector<TFound> SimulatedJitter(const json& d) {
    std::vector<TFound> ways;
    Add(ways, MeanOver(d, kJitterOverCall, "/rtp/reports_over_time", "jitter_ms"));
    Add(ways, MeanOfTwo(d, "/rtp/jitter_ms", d, "/rtp/sender_view/jitter_ms", kJitterEndAndView));
    Add(ways, JitterOfDelays(d, true));
    Add(ways, FirstNumber(d, kJitterEnd, {"/rtp/jitter_ms"}));
    Add(ways, JitterOfDelays(d, false));
    return ways;
}

// The mean one-way delay as half the RTCP round trip, both parties' taken
// together (each measures the same loop there and back): what a call on two
// clocks can measure of its network. `one` and `other` hold the round trips.
const char* const kHalfRoundTrip = "half the RTCP round trip, both parties' mean";
std::optional<TFound> HalfRoundTrip(const json& one, const std::string& p1, const json& other,
                                    const std::string& p2, const std::string& names) {
    std::optional<TFound> both = MeanOfTwo(one, p1, other, p2, kHalfRoundTrip);
    if (!both) return std::nullopt;
    both->value /= 2;
    both->from = "half the mean of " + names;
    return both;
}

double Seconds(const json& report) {
    const auto ms = NumberAt(report, "/duration_ms");
    return ms && *ms > 0 ? *ms / 1000 : 0;
}

// Concealed chunks a second of call: the two calls' lengths may differ a
// little.
std::vector<TFound> PerSecond(const json& report, const std::vector<std::string>& pointers) {
    std::vector<TFound> ways;
    const double seconds = Seconds(report);
    if (seconds <= 0) return ways;
    Add(ways, FirstNumber(report, "concealed chunks", pointers, 1 / seconds));
    if (!ways.empty()) ways.back().from += " over /duration_ms";
    return ways;
}

// The real call's mouth to ear of one direction, measured here.
struct TRealMouthToEar {
    TMouthToEar figures;
    std::string from;
};

// A WAV's channel 0 as a loudspeaker recording (kSpeakerRateHz,
// kSpeakerChannels) for the meter.
std::vector<float> AsLoudspeaker(const TTalker& wav) {
    const std::size_t frames = wav.channels ? wav.frames.size() / wav.channels : 0;
    std::vector<float> mono;
    if (wav.rateHz == kSpeakerRateHz) {
        mono.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) mono[i] = wav.frames[i * wav.channels];
    } else {
        const std::size_t out =
            static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * kSpeakerRateHz /
                                     std::max<std::uint32_t>(1, wav.rateHz));
        mono = Resample(wav.frames.data(), frames, wav.channels, wav.rateHz, kSpeakerRateHz, out);
    }
    std::vector<float> interleaved(mono.size() * kSpeakerChannels);
    for (std::size_t i = 0; i < mono.size(); ++i)
        for (std::size_t c = 0; c < kSpeakerChannels; ++c)
            interleaved[i * kSpeakerChannels + c] = mono[i];
    return interleaved;
}

// The file of `folder` that report key `key` names (relative to the folder
// or absolute), else the first of `names` there.
std::string FileOf(const json& report, const std::string& folder,
                   const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    for (const std::string& key : keys) {
        const std::string named = TextAt(report, key);
        if (named.empty()) continue;
        const fs::path p =
            fs::path(named).is_absolute() ? fs::path(named) : fs::path(folder) / named;
        if (fs::exists(p)) return p.string();
    }
    for (const std::string& name : names)
        if (fs::exists(fs::path(folder) / name)) return (fs::path(folder) / name).string();
    return {};
}

TRealMouthToEar RealMouthToEar(const json& sender, const std::string& senderFolder,
                               const std::string& senderLetter, const json& receiver,
                               const std::string& receiverFolder, const std::string& receiverLetter,
                               const std::string& talkerGiven, std::uint32_t longestLagMs) {
    TRealMouthToEar out;
    out.figures.minCorrelation = kMinMouthToEarCorrelation;
    const std::string talkerPath =
        !talkerGiven.empty()
            ? talkerGiven
            : FileOf(sender, senderFolder, {"/talker", "/talker_wav", "/wav/talker"},
                     {"talker.wav", senderLetter + "_talker.wav"});
    if (talkerPath.empty()) {
        out.figures.reason = "the " + senderLetter +
                             " report names no talker and none was given (--talker-" +
                             (senderLetter == "A" ? "listener" : "connector") + ")";
        return out;
    }
    const std::string speakerPath =
        FileOf(receiver, receiverFolder, {"/loudspeaker", "/loudspeaker_wav", "/wav/loudspeaker"},
               {"loudspeaker.wav", receiverLetter + "_loudspeaker.wav"});
    if (speakerPath.empty()) {
        out.figures.reason = "no loudspeaker recording in " + receiverFolder;
        return out;
    }
    const auto sentAt = NumberAt(sender, "/wall_clock_start_unix_ms");
    const auto heardAt = NumberAt(receiver, "/wall_clock_start_unix_ms");
    if (!sentAt || !heardAt) {
        out.figures.reason = "a report has no wall_clock_start_unix_ms to align the two by";
        return out;
    }
    const TTalker speaker = ReadTalker(speakerPath);
    const std::vector<float> played = AsLoudspeaker(speaker);
    const std::size_t playedMs = played.size() / kSpeakerChannels * 1000 / kSpeakerRateHz;

    // The talker on the sender's timeline, as its microphone heard it over
    // the sender's call, then on the receiver's: shifted by the difference
    // of the starts, silent where the sender had not started or had ended.
    const auto senderMs = static_cast<std::uint32_t>(std::max(0.0, Seconds(sender) * 1000));
    const std::vector<float> said = TalkerAt8k(LoadTalker(talkerPath), senderMs);
    const auto offsetSamples =
        static_cast<std::int64_t>(std::llround((*heardAt - *sentAt) * kEngineRateHz / 1000));
    std::vector<float> talker(playedMs * kEngineRateHz / 1000, 0.0f);
    for (std::size_t i = 0; i < talker.size(); ++i) {
        const std::int64_t at = static_cast<std::int64_t>(i) + offsetSamples;
        if (at >= 0 && at < static_cast<std::int64_t>(said.size()))
            talker[i] = said[static_cast<std::size_t>(at)];
    }
    out.figures = MeasureMouthToEar(talker, played, longestLagMs);
    char text[160];
    std::snprintf(text, sizeof text, "measured: %s to %s, the starts %+.0f ms apart",
                  fs::path(talkerPath).filename().c_str(), speakerPath.c_str(), *heardAt - *sentAt);
    out.from = text;
    return out;
}

std::uint32_t LongestLagMs(const json& simulatedDirection) {
    const auto delay = NumberAt(simulatedDirection, "/network_model/delay_ms");
    const auto jitter = NumberAt(simulatedDirection, "/network_model/jitter_ms");
    if (!delay || !jitter) return kLagWithoutModelMs;
    return static_cast<std::uint32_t>(*delay + *jitter) + kBeyondNetworkMs;
}

TCompareRow Row(const char* key, const char* label, double tolerance, bool ratio = false) {
    TCompareRow row;
    row.key = key;
    row.label = label;
    row.tolerance = tolerance;
    row.ratio = ratio;
    return row;
}

TCompareDirection CompareDirection(int d, const json (&real)[2], const TCompareInputs& inputs,
                                   const json& simulated, const json& wires) {
    const std::string folders[2] = {inputs.listener, inputs.connector};
    const char* letters[2] = {"A", "B"};
    const json& sender = real[d];
    const json& receiver = real[1 - d];
    TCompareDirection out;
    out.name = d == 0 ? "A to B (listener to connector)" : "B to A (connector to listener)";
    const json none = json::object();
    const json& sim = simulated.contains("directions") && simulated["directions"].is_array() &&
                              simulated["directions"].size() == 2
                          ? simulated["directions"][static_cast<std::size_t>(d)]
                          : none;
    // Why the simulated call has no figure: its report has no such
    // direction at all, else `reason`.
    const auto simWhy = [&sim](const std::string& reason) {
        return sim.empty() ? std::string("the simulated report has no two directions") : reason;
    };
    const std::string receiverName = std::string(letters[1 - d]) + "'s report";
    // The capture's entry for this direction, when one was given.
    const json* wireFound = nullptr;
    if (wires.contains("directions") && wires["directions"].is_array())
        for (const json& w : wires["directions"])
            if (w.is_object() && TextAt(w, "/name") == (d == 0 ? "A to B" : "B to A"))
                wireFound = &w;
    const json& wire = wireFound ? *wireFound : none;
    const std::string senderName = std::string(letters[d]) + "'s report";

    TCompareRow loss = Row("loss_percent", "loss %", kLossPoints);
    Choose(loss, RealLoss(receiver), SimulatedLoss(sim), receiverName + " has no received loss",
           simWhy("no loss in the direction"));
    out.rows.push_back(loss);

    TCompareRow delay = Row("mean_network_delay_ms", "mean network delay, ms", kNetworkDelayMs);
    std::vector<TFound> realDelay, simDelay;
    Add(realDelay, FirstNumber(receiver, "mean over the packets",
                               {"/received/network_delay/mean_ms", "/received/network_delay_ms",
                                "/received/mean_network_delay_ms"}));
    Add(realDelay, FirstNumber(wire, "mean over the packets", {"/mean_delay_ms"}));
    if (!realDelay.empty() && realDelay.back().from == "/mean_delay_ms")
        realDelay.back().from = "the capture on the network (--wire): /mean_delay_ms";
    Add(realDelay, FirstNumber(receiver, "latency part", {"/latency/incoming/network/ms"}));
    Add(realDelay, HalfRoundTrip(sender, "/sent/round_trip_ms", receiver, "/sent/round_trip_ms",
                                 "both reports' /sent/round_trip_ms"));
    Add(simDelay, FirstNumber(sim, "mean over the packets", {"/network_delay/mean_ms"}));
    Add(simDelay, FirstNumber(sim, "latency part", {"/latency_budget/network_ms"}));
    if (simulated.contains("directions") && simulated["directions"].size() == 2)
        Add(simDelay, HalfRoundTrip(simulated["directions"][0], "/rtp/round_trip_ms",
                                    simulated["directions"][1], "/rtp/round_trip_ms",
                                    "both directions' /rtp/round_trip_ms"));
    std::string realDelayMissing = receiverName + " has no network delay";
    if (const std::string why = TextAt(receiver, "/latency/incoming/network/reason"); !why.empty())
        realDelayMissing += " (" + why + ")";
    Choose(delay, realDelay, simDelay, realDelayMissing,
           simWhy("no packet arrived (network_delay is null)"));
    out.rows.push_back(delay);

    TCompareRow jitter = Row("rtcp_jitter_ms", "RTCP jitter, ms", kJitterMs);
    Choose(jitter, RealJitter(sender, receiver, wire), SimulatedJitter(sim),
           "neither " + senderName + "'s RTCP view nor " + receiverName + " has a jitter",
           simWhy("no RTP figures and no packet delays"));
    out.rows.push_back(jitter);

    TCompareRow playout = Row("playout_delay_ms", "playout delay, ms", kSameOrder, true);
    std::vector<TFound> realPlayout, simPlayout;
    Add(realPlayout, FirstNumber(receiver, "mean playout delay",
                                 {"/received/playout/mean_delay_ms", "/playout/mean_delay_ms"}));
    Add(simPlayout, FirstNumber(sim, "mean playout delay", {"/playout/mean_delay_ms"}));
    Choose(playout, realPlayout, simPlayout,
           receiverName + " has no playout delay (nothing buffered, or no playout figures)",
           simWhy("no playout delay (nothing buffered, or no playout figures)"));
    out.rows.push_back(playout);

    TCompareRow concealed =
        Row("concealed_chunks_per_s", "concealment, chunks/s", kSameOrder, true);
    Choose(concealed,
           PerSecond(receiver, {"/received/playout/concealed_chunks", "/received/concealed_chunks",
                                "/playout/concealed_chunks"}),
           PerSecond(simulated, {"/directions/" + std::to_string(d) + "/playout/concealed_chunks"}),
           receiverName + " has no concealment count or no duration",
           simWhy("no concealment count or no duration"));
    out.rows.push_back(concealed);

    TCompareRow m2e = Row("mouth_to_ear_ms", "mouth to ear, ms", kMouthToEarMs);
    const TRealMouthToEar measured =
        RealMouthToEar(sender, folders[d], letters[d], receiver, folders[1 - d], letters[1 - d],
                       inputs.talkers[d], LongestLagMs(sim));
    if (measured.figures.medianMs) {
        m2e.real = *measured.figures.medianMs;
        m2e.realFrom = measured.from;
    } else {
        m2e.realReason = measured.figures.reason.empty() ? std::string("no second measured")
                                                         : measured.figures.reason;
    }
    m2e.realSecondsMeasured = measured.figures.secondsMeasured;
    m2e.realSecondsWithSpeech = measured.figures.secondsWithSpeech;
    if (const auto v = NumberAt(sim, "/mouth_to_ear/median_ms")) {
        m2e.simulated = *v;
        m2e.simulatedFrom = "the simulated call's meter: /directions/" + std::to_string(d) +
                            "/mouth_to_ear/median_ms";
    } else {
        const std::string why = TextAt(sim, "/mouth_to_ear/reason");
        m2e.simulatedReason = simWhy(why.empty() ? "no mouth to ear in the report" : why);
    }
    out.rows.push_back(m2e);
    return out;
}

std::string Figure(const std::optional<double>& value) {
    if (!value) return "not measured";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *value);
    return text;
}

std::string ToleranceText(const TCompareRow& row) {
    char text[32];
    if (row.ratio)
        std::snprintf(text, sizeof text, "x%.0f", row.tolerance);
    else
        std::snprintf(text, sizeof text, "+-%.1f", row.tolerance);
    return text;
}

std::string WithinText(const TCompareRow& row) {
    const auto within = row.Within();
    return within ? (*within ? "yes" : "NO") : "-";
}

void PrintTable(const std::vector<TCompareDirection>& directions) {
    for (const TCompareDirection& d : directions) {
        std::printf("%s\n", d.name.c_str());
        std::printf("  %-24s %12s %12s %11s %10s %7s\n", "", "real", "simulated", "difference",
                    "tolerance", "within");
        for (const TCompareRow& row : d.rows) {
            std::string difference = "-";
            if (const auto diff = row.Difference()) {
                char text[32];
                std::snprintf(text, sizeof text, "%+.2f", *diff);
                difference = text;
            }
            std::printf("  %-24s %12s %12s %11s %10s %7s\n", row.label.c_str(),
                        Figure(row.real).c_str(), Figure(row.simulated).c_str(), difference.c_str(),
                        ToleranceText(row).c_str(), WithinText(row).c_str());
        }
        for (const TCompareRow& row : d.rows) {
            if (!row.real)
                std::printf("  %s, real: not measured (%s)\n", row.label.c_str(),
                            row.realReason.c_str());
            if (!row.simulated)
                std::printf("  %s, simulated: not measured (%s)\n", row.label.c_str(),
                            row.simulatedReason.c_str());
        }
        for (const TCompareRow& row : d.rows) {
            if (row.real) std::printf("  %s, real: %s\n", row.label.c_str(), row.realFrom.c_str());
            if (row.simulated)
                std::printf("  %s, simulated: %s\n", row.label.c_str(), row.simulatedFrom.c_str());
        }
    }
}

json Nullable(const std::optional<double>& value) {
    return value ? json(std::round(*value * 100) / 100) : json(nullptr);
}

json Text(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

json TableJson(const std::vector<TCompareDirection>& directions, const TCompareInputs& inputs) {
    json out;
    out["inputs"] = {{"listener", inputs.listener},
                     {"connector", inputs.connector},
                     {"simulated", inputs.simulated}};
    bool all = true;
    for (const TCompareDirection& d : directions) {
        json rows = json::array();
        for (const TCompareRow& row : d.rows) {
            const auto within = row.Within();
            all = all && within.value_or(false);
            json entry = {{"key", row.key},
                          {"label", row.label},
                          {"real", Nullable(row.real)},
                          {"real_from", Text(row.realFrom)},
                          {"real_reason", Text(row.realReason)},
                          {"simulated", Nullable(row.simulated)},
                          {"simulated_from", Text(row.simulatedFrom)},
                          {"simulated_reason", Text(row.simulatedReason)},
                          {"difference", Nullable(row.Difference())},
                          {"tolerance", row.tolerance},
                          {"tolerance_kind", row.ratio ? "ratio" : "absolute"},
                          {"within", within ? json(*within) : json(nullptr)}};
            if (row.realSecondsMeasured) {
                entry["real_seconds_measured"] = *row.realSecondsMeasured;
                entry["real_seconds_with_speech"] = row.realSecondsWithSpeech.value_or(0);
            }
            rows.push_back(std::move(entry));
        }
        out["directions"].push_back({{"name", d.name}, {"rows", std::move(rows)}});
    }
    out["all_within"] = all;
    return out;
}

struct TCompareArguments {
    TCompareInputs inputs;
    std::string jsonPath;
    bool check = false;
};

int RunCompare(const CLI::App& command, const TCompareArguments& arguments) {
    const std::vector<TCompareDirection> directions = CompareCalls(arguments.inputs);
    PrintTable(directions);
    const json table = TableJson(directions, arguments.inputs);
    if (!arguments.jsonPath.empty()) {
        COutputFile file(arguments.jsonPath, {});
        const std::string text = table.dump(2) + "\n";
        file.Write(text.data(), text.size());
        file.Commit();
    }
    if (!arguments.check) return kExitSuccess;
    bool ok = true;
    for (const TCompareDirection& d : directions)
        for (const TCompareRow& row : d.rows) {
            const auto within = row.Within();
            if (within && *within) continue;
            ok = false;
            Report(command, "error: " + d.name + ": " + row.label +
                                (within ? " differs beyond " + ToleranceText(row)
                                        : std::string(" cannot be checked: not measured")));
        }
    return ok ? kExitSuccess : kExitFailure;
}

}  // namespace

std::vector<TCompareDirection> CompareCalls(const TCompareInputs& inputs) {
    const json real[2] = {ReadReport(inputs.listener), ReadReport(inputs.connector)};
    // Folders given the wrong way round would lay each direction beside the
    // other's simulated figures.
    const char* roles[2] = {"listener", "connector"};
    for (int p = 0; p < 2; ++p) {
        const std::string role = TextAt(real[p], "/role");
        if (!role.empty() && role != roles[p])
            throw CUsageError(std::string("--") + roles[p] + " " +
                              (p == 0 ? inputs.listener : inputs.connector) +
                              ": its report is the " + role + "'s");
    }
    const json simulated = ReadReport(inputs.simulated);
    json wires = json::object();
    if (!inputs.wire.empty()) {
        std::ifstream in(inputs.wire);
        if (!in) throw std::runtime_error("cannot read " + inputs.wire);
        wires = json::parse(in, nullptr, false);
        if (wires.is_discarded() || !wires.is_object())
            throw std::runtime_error(inputs.wire +
                                     " is not a capture's figures (not a JSON object)");
    }
    std::vector<TCompareDirection> out;
    for (int d = 0; d < 2; ++d) out.push_back(CompareDirection(d, real, inputs, simulated, wires));
    return out;
}

void AddCompareCommand(CLI::App& app, int& exitCode) {
    auto arguments = std::make_shared<TCompareArguments>();
    CLI::App* compare = app.add_subcommand(
        "compare",
        "a call across two processes beside a simulated call of the same parameters, figure by "
        "figure");
    compare->footer(
        "Rows per direction: loss %, mean network delay, RTCP jitter, playout delay, concealment\n"
        "and mouth to ear, with the tolerance each is held to (+-: absolute; x: of the same\n"
        "order, the larger at most so many times the smaller). The real call's mouth to ear is\n"
        "measured from the sender's talker to the receiver's loudspeaker recording, aligned by\n"
        "the two reports' wall-clock starts (both processes on one machine's clock).");
    TCompareInputs& in = arguments->inputs;
    compare->add_option("--listener", in.listener, "the listener's (A's) report folder")
        ->required()
        ->check(CLI::ExistingDirectory);
    compare->add_option("--connector", in.connector, "the connector's (B's) report folder")
        ->required()
        ->check(CLI::ExistingDirectory);
    compare->add_option("--simulated", in.simulated, "the simulated call's report folder")
        ->required()
        ->check(CLI::ExistingDirectory);
    compare
        ->add_option("--talker-listener", in.talkers[0],
                     "what the listener said: its talker WAV (default: the one its report "
                     "names)")
        ->check(CLI::ExistingFile);
    compare->add_option("--talker-connector", in.talkers[1], "the same for the connector")
        ->check(CLI::ExistingFile);
    compare
        ->add_option("--wire", in.wire,
                     "the real call's media as a capture on the network between the two saw "
                     "it: JSON, per direction (`directions[]`, `name` \"A to B\" or \"B to "
                     "A\") `mean_delay_ms` and `jitter_mean_ms`")
        ->check(CLI::ExistingFile);
    compare->add_option("--json", arguments->jsonPath, "write the table as JSON to FILE");
    compare->add_flag("--check", arguments->check,
                      "exit 1 when a row is beyond its tolerance or not measured");
    compare->callback([compare, arguments, &exitCode] {
        exitCode = RunCommand(*compare, [&] { return RunCompare(*compare, *arguments); });
    });
}

}  // namespace tonvel::tool
