#include "tools/tonvel/call_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/tonvel/call_emodel.h"

namespace tonvel::tool {

namespace {

const char* kDirectionNames[2] = {"A to B", "B to A"};

nlohmann::json Percentiles(std::vector<std::uint32_t> values) {
    if (values.empty()) return nullptr;
    std::sort(values.begin(), values.end());
    const double mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    const std::size_t p95 = std::min(values.size() - 1, (values.size() * 95 + 99) / 100 - 1);
    return {{"mean_ms", std::round(mean * 10) / 10},
            {"p95_ms", values[p95]},
            {"max_ms", values.back()}};
}

// A waveform as an SVG path of its envelope: per column the lowest and the
// highest sample.
std::string WavePath(const std::vector<float>& samples, std::size_t stride, double width,
                     double height) {
    std::ostringstream path;
    path.precision(4);
    const std::size_t columns = std::max<std::size_t>(1, samples.size() / stride);
    for (std::size_t c = 0; c < columns; ++c) {
        float lo = 0, hi = 0;
        for (std::size_t i = c * stride; i < std::min(samples.size(), (c + 1) * stride); ++i) {
            lo = std::min(lo, samples[i]);
            hi = std::max(hi, samples[i]);
        }
        const double x = width * static_cast<double>(c) / static_cast<double>(columns);
        path << (c == 0 ? "M" : "L") << x << ' ' << height / 2 * (1 - std::clamp(hi, -1.0f, 1.0f))
             << 'L' << x << ' ' << height / 2 * (1 - std::clamp(lo, -1.0f, 1.0f));
    }
    return path.str();
}

std::string WaveChart(const char* id, const char* title, const std::vector<float>& samples,
                      std::size_t channels) {
    std::vector<float> mono;
    mono.reserve(samples.size() / channels);
    for (std::size_t i = 0; i < samples.size(); i += channels) mono.push_back(samples[i]);
    std::ostringstream svg;
    svg << "<figure><figcaption>" << title << "</figcaption><svg class=\"chart wave\" id=\"" << id
        << "\" viewBox=\"0 0 1000 120\" width=\"1000\" height=\"120\" role=\"img\"><rect "
           "width=\"1000\" height=\"120\" "
           "fill=\"#f6f6f6\"/><path d=\""
        << WavePath(mono, std::max<std::size_t>(1, mono.size() / 1000), 1000, 120)
        << "\" stroke=\"#2a5db0\" fill=\"none\" stroke-width=\"1\"/></svg></figure>\n";
    return svg.str();
}

// Points (x in ms, y) as a line chart with its axis range.
std::string LineChart(const char* id, const char* title,
                      const std::vector<std::pair<double, double>>& points, double durationMs,
                      double yMax, const char* unit) {
    std::ostringstream svg;
    svg.precision(5);
    svg << "<figure><figcaption>" << title << " (0 to " << yMax << ' ' << unit
        << ")</figcaption><svg class=\"chart line\" id=\"" << id
        << "\" viewBox=\"0 0 1000 160\" width=\"1000\" height=\"160\" role=\"img\"><rect "
           "width=\"1000\" "
           "height=\"160\" fill=\"#f6f6f6\"/>";
    if (!points.empty()) {
        svg << "<polyline fill=\"none\" stroke=\"#b03a2a\" stroke-width=\"1.5\" points=\"";
        for (const auto& [x, y] : points)
            svg << 1000 * x / durationMs << ',' << 160 - 150 * std::clamp(y / yMax, 0.0, 1.0)
                << ' ';
        svg << "\"/>";
        for (const auto& [x, y] : points)
            if (points.size() <= 50)
                svg << "<circle cx=\"" << 1000 * x / durationMs << "\" cy=\""
                    << 160 - 150 * std::clamp(y / yMax, 0.0, 1.0)
                    << "\" r=\"3\" fill=\"#b03a2a\"/>";
    }
    svg << "</svg></figure>\n";
    return svg.str();
}

// To a tenth, as the report's other means; null when not measured.
nlohmann::json Tenths(const std::optional<double>& value) {
    return value ? nlohmann::json(std::round(*value * 10) / 10) : nlohmann::json(nullptr);
}

// A direction on a trace: the trace's own figures, not the model's it did
// not use. The call takes one entry a packet, so the trace lasts its frames
// at the call's frame time, and starts over when the call sends more.
nlohmann::json TraceModel(const std::vector<std::optional<std::uint32_t>>& delaysMs,
                          std::int32_t frameMs, std::uint64_t sent) {
    const TTraceFigures figures = MeasureTrace(delaysMs);
    const double lossPercent =
        100.0 * static_cast<double>(figures.lost) / static_cast<double>(figures.frames);
    return {{"trace", true},
            {"frames", figures.frames},
            {"duration_ms", figures.frames * static_cast<std::uint64_t>(frameMs)},
            {"starts_over", sent == 0 ? 0 : (sent - 1) / figures.frames},
            {"loss_percent", std::round(lossPercent * 100) / 100},
            {"mean_delay_ms", Tenths(figures.meanDelayMs)},
            {"interarrival_jitter_ms", Tenths(figures.jitterMs)}};
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Says what a direction on a trace ran on; nothing for one on the model, whose
// figures the page does not show.
std::string TraceParagraph(const nlohmann::json& direction, const char* id) {
    const auto& trace = direction["network_model"];
    if (!trace["trace"].get<bool>()) return {};
    std::ostringstream text;
    text << "<p class=\"trace\" id=\"trace-" << id << "\">"
         << Escape(direction["name"].get<std::string>())
         << " ran on a recorded trace, not the model: " << trace["frames"] << " frames ("
         << trace["duration_ms"].get<double>() / 1000 << " s)";
    const auto startsOver = trace["starts_over"].get<std::uint64_t>();
    if (startsOver == 1)
        text << ", started over once";
    else if (startsOver > 1)
        text << ", started over " << startsOver << " times";
    text << "; in the trace " << trace["loss_percent"] << " % of the frames lost, ";
    if (trace["mean_delay_ms"].is_null())
        text << "mean one-way delay not measured (no frame arrives)";
    else
        text << "mean one-way delay " << trace["mean_delay_ms"] << " ms";
    if (trace["interarrival_jitter_ms"].is_null())
        text << ", interarrival jitter not measured (fewer than two frames arrive)";
    else
        text << ", interarrival jitter " << trace["interarrival_jitter_ms"] << " ms";
    text << ".</p>\n";
    return text.str();
}

}  // namespace

nlohmann::json ReportJson(const TCallOptions& options, const TCallResult& result) {
    nlohmann::json report;
    report["duration_ms"] = result.durationMs;
    report["codec"] = options.codecId;
    report["frame_ms"] = options.frameMs;
    report["seed"] = options.seed;
    report["echo_path"] = options.echoPath ? nlohmann::json{{"delay_ms", options.echoDelayMs},
                                                            {"gain_db", options.echoGainDb}}
                                           : nlohmann::json(nullptr);
    for (int d = 0; d < 2; ++d) {
        const TDirectionResult& direction = result.directions[d];
        const TNetworkModel& model = options.network[d];
        nlohmann::json entry;
        entry["name"] = kDirectionNames[d];
        entry["network_model"] =
            model.traceDelaysMs.empty()
                ? nlohmann::json{{"delay_ms", model.delayMs},
                                 {"jitter_ms", model.jitterMs},
                                 {"loss_percent", model.lossPercent},
                                 {"burst_packets", model.burstPackets},
                                 {"reorder", model.reorder},
                                 {"trace", false}}
                : TraceModel(model.traceDelaysMs, options.frameMs, direction.network.sent);
        entry["packets_sent"] = direction.network.sent;
        entry["packets_lost"] = direction.network.lost;
        entry["packets_reordered"] = direction.network.reordered;
        entry["packets_received"] = direction.packetsReceived;
        entry["packets_in_flight_at_end"] = direction.packetsInFlight;
        entry["network_delay"] = Percentiles(direction.network.delaysMs);
        entry["mouth_to_ear_ms"] = direction.mouthToEarMs >= 0
                                       ? nlohmann::json(direction.mouthToEarMs)
                                       : nlohmann::json(nullptr);
        nlohmann::json quality = nlohmann::json::array();
        for (const auto& [ms, score] : direction.quality)
            quality.push_back({{"ms", ms}, {"quality", score}});
        entry["quality_reports"] = quality;
        nlohmann::json overTime = nlohmann::json::array();
        for (const TPlayoutSample& sample : direction.playoutOverTime)
            overTime.push_back(
                {{"ms", sample.ms},
                 {"waiting_frames", sample.waitingFrames},
                 {"delay_ms", sample.delayMs >= 0
                                  ? nlohmann::json(std::round(sample.delayMs * 10) / 10)
                                  : nlohmann::json(nullptr)}});
        entry["playout_over_time"] = overTime;
        if (direction.playout) {
            const TPlayoutFigures& p = *direction.playout;
            entry["playout"] = {{"frames_late", p.late},
                                {"concealed_chunks", p.concealedChunks},
                                {"scaled_frames", p.scaledFrames},
                                {"underruns", p.underruns},
                                {"mean_delay_ms", std::round(p.meanDelayMs * 10) / 10},
                                {"p95_delay_ms", p.p95DelayMs}};
        } else {
            entry["playout"] = nullptr;
        }
        TDirectionQuality estimate = DirectionQuality(direction, options.codecId, options.frameMs);
        entry["effective_loss"] = std::move(estimate.effectiveLoss);
        if (estimate.effectiveLossReason)
            entry["effective_loss_reason"] = *estimate.effectiveLossReason;
        entry["quality_estimate"] = std::move(estimate.qualityEstimate);
        report["directions"].push_back(entry);
    }
    for (int p = 0; p < 2; ++p) {
        const TPartyResult& party = result.parties[p];
        report["cancellers"].push_back(
            {{"party", p == 0 ? "A" : "B"},
             {"erle_db", party.erleDb ? nlohmann::json(std::round(*party.erleDb * 10) / 10)
                                      : nlohmann::json(nullptr)}});
    }
    // Only a live call says so, so that a simulated call's report stays as it was.
    if (options.live)
        report["live"] = {{"party_a", "the backend's default microphone and loudspeaker"},
                          {"stopped_early", result.stoppedEarly}};
    report["component_can_unload"] = result.canUnload;
    return report;
}

std::string ReportHtml(const nlohmann::json& report, const TCallResult& result) {
    std::ostringstream html;
    const double durationMs = result.durationMs;
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>tonvel call "
            "report</title>\n"
            "<style>body{font-family:sans-serif;margin:2em;max-width:1040px}table{border-collapse:"
            "collapse}"
            "td,th{border:1px solid #ccc;padding:4px 8px;text-align:right}th{background:#eee}"
            "figure{margin:1em "
            "0}figcaption{font-weight:bold;margin-bottom:4px}</style></head><body>\n"
            "<h1>Call report</h1>\n<p>"
         << durationMs / 1000 << " s, codec " << report["codec"] << ", " << report["frame_ms"]
         << " ms frames, seed " << report["seed"] << ".</p>\n"
         << (report.contains("live")
                 ? "<p>A live call: A on the real default microphone and loudspeaker, B "
                   "simulated. A's loudspeaker is not recorded and no file says when A talked, "
                   "so A's canceller and the mouth-to-ear delays are not measured.</p>\n"
                 : "")
         << "<h2>Directions</h2>\n<table "
            "id=\"directions\"><tr><th></th><th>sent</th><th>lost</th>"
            "<th>reordered</th><th>network delay mean / p95 (ms)</th><th>mouth to ear (ms)</th>"
            "<th>last quality</th></tr>\n";
    for (const auto& d : report["directions"]) {
        const auto& delay = d["network_delay"];
        html << "<tr><th>" << Escape(d["name"].get<std::string>()) << "</th><td>"
             << d["packets_sent"] << "</td><td>" << d["packets_lost"] << "</td><td>"
             << d["packets_reordered"] << "</td><td>"
             << (delay.is_null() ? "-" : delay["mean_ms"].dump() + " / " + delay["p95_ms"].dump())
             << "</td><td>" << (d["mouth_to_ear_ms"].is_null() ? "-" : d["mouth_to_ear_ms"].dump())
             << "</td><td>"
             << (d["quality_reports"].empty() ? "-" : d["quality_reports"].back()["quality"].dump())
             << "</td></tr>\n";
    }
    html << "</table>\n";
    for (std::size_t d = 0; d < report["directions"].size(); ++d)
        html << TraceParagraph(report["directions"][d], d == 0 ? "ab" : "ba");
    html << "<h2>Playout</h2>\n<table id=\"playout\"><tr><th></th><th>late</th>"
            "<th>concealed chunks</th><th>scaled frames</th><th>underruns</th>"
            "<th>playout delay mean / p95 (ms)</th></tr>\n";
    for (const auto& d : report["directions"]) {
        const auto& p = d["playout"];
        html << "<tr><th>" << Escape(d["name"].get<std::string>()) << "</th>";
        if (p.is_null()) {
            html << "<td colspan=\"5\">-</td></tr>\n";
            continue;
        }
        html << "<td>" << p["frames_late"] << "</td><td>" << p["concealed_chunks"] << "</td><td>"
             << p["scaled_frames"] << "</td><td>" << p["underruns"] << "</td><td>"
             << p["mean_delay_ms"] << " / " << p["p95_delay_ms"] << "</td></tr>\n";
    }
    html << "</table>\n<h2>Echo cancellers</h2>\n<table "
            "id=\"cancellers\"><tr><th>party</th><th>ERLE (dB), far-end single talk</th></tr>\n";
    for (const auto& c : report["cancellers"])
        html << "<tr><th>" << c["party"].get<std::string>() << "</th><td>"
             << (c["erle_db"].is_null() ? "-" : c["erle_db"].dump()) << "</td></tr>\n";
    html << "</table>\n<h2>Waveforms</h2>\n";
    const char* names[2] = {"A", "B"};
    const bool live = report.contains("live");
    for (int p = 0; p < 2; ++p) {
        const TPartyResult& near = result.parties[p];
        const TPartyResult& far = result.parties[1 - p];
        std::string id = std::string("talker-") + names[p];
        std::string title = live && p == 0 ? std::string("Talker A, as A's microphone captured it")
                                           : std::string("Talker ") + names[p];
        html << WaveChart(id.c_str(), title.c_str(), near.talker, 1);
        id = std::string("far-loudspeaker-") + names[p];
        title = std::string("Loudspeaker of ") + names[1 - p] + " (what " + names[p] +
                " said, as heard)";
        if (live && p == 1)
            html << "<p id=\"" << id << "\">" << title
                 << ": a real loudspeaker, not recorded.</p>\n";
        else
            html << WaveChart(id.c_str(), title.c_str(), far.loudspeaker, kSpeakerChannels);
        id = std::string("clean-mic-") + names[p];
        title = std::string("Microphone of ") + names[p] + " after the echo canceller";
        html << WaveChart(id.c_str(), title.c_str(), near.micClean, 1);
    }
    html << "<h2>Network delay per packet</h2>\n";
    for (int d = 0; d < 2; ++d) {
        std::vector<std::pair<double, double>> points;
        double top = 1;
        for (const auto& [sent, delay] : result.directions[d].packetDelays) {
            points.emplace_back(static_cast<double>(sent), static_cast<double>(delay));
            top = std::max(top, static_cast<double>(delay));
        }
        const std::string id = std::string("delay-") + (d == 0 ? "ab" : "ba");
        html << LineChart(id.c_str(), kDirectionNames[d], points, durationMs,
                          std::ceil(top / 10) * 10, "ms");
    }
    html << "<h2>Playout delay and buffer over time</h2>\n";
    for (int d = 0; d < 2; ++d) {
        std::vector<std::pair<double, double>> delays, waiting;
        double topDelay = 10, topWaiting = 1;
        for (const TPlayoutSample& sample : result.directions[d].playoutOverTime) {
            if (sample.delayMs >= 0) {
                delays.emplace_back(static_cast<double>(sample.ms), sample.delayMs);
                topDelay = std::max(topDelay, sample.delayMs);
            }
            waiting.emplace_back(static_cast<double>(sample.ms),
                                 static_cast<double>(sample.waitingFrames));
            topWaiting = std::max(topWaiting, static_cast<double>(sample.waitingFrames));
        }
        std::string id = std::string("playout-delay-") + (d == 0 ? "ab" : "ba");
        std::string title = std::string(kDirectionNames[d]) + ": playout delay";
        html << LineChart(id.c_str(), title.c_str(), delays, durationMs,
                          std::ceil(topDelay / 10) * 10, "ms");
        id = std::string("playout-buffer-") + (d == 0 ? "ab" : "ba");
        title = std::string(kDirectionNames[d]) + ": frames waiting in the buffer";
        html << LineChart(id.c_str(), title.c_str(), waiting, durationMs, std::ceil(topWaiting),
                          "frames");
    }
    html << "<h2>Quality over time</h2>\n";
    for (int d = 0; d < 2; ++d) {
        std::vector<std::pair<double, double>> points;
        for (const auto& [ms, score] : result.directions[d].quality)
            points.emplace_back(static_cast<double>(ms), static_cast<double>(score));
        const std::string id = std::string("quality-") + (d == 0 ? "ab" : "ba");
        html << LineChart(id.c_str(), kDirectionNames[d], points, durationMs, 10, "score");
    }
    html << "</body></html>\n";
    return html.str();
}

}  // namespace tonvel::tool
