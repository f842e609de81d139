/*
 * Writes the report page piece by piece to a sink, in document order: styles and notes as HTML,
 * the report and the recordings' envelopes as JSON, then the scripts that draw from them. The
 * envelopes come ready from CWaveColumns, which is fed while or after a recording is made. HTML
 * text and JSON inside a script element need different escapes, so each has its own helper.
 * CallPage takes the same path with a sink that gathers the pieces into one string.
 */
#include "tools/tonvel/call_page.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>

#include <tonvel/codecs.h>

#include "tools/tonvel/call_page_assets.h"

namespace tonvel::tool {

namespace {

// For text between tags only: quotes pass unchanged, which would not do inside an attribute's
// value. The single pass never meets its own output, so the ampersand of an escape isn't escaped
// again.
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

// JSON inside a script element, written as it comes: a '<' only ever stands
// in a string, where \u003c says the same, so no "</script>" in a reason can
// end the element.
void WriteScriptJson(const TTextSink& out, const nlohmann::json& value,
                     const CJsonWriter::TFill& fill) {
    // One buffer serves every piece and is overwritten by the next, so the sink must use or copy
    // its text before it returns.
    std::string escaped;
    CJsonWriter json(
        [&out, &escaped](std::string_view text) {
            escaped.clear();
            for (char c : text) {
                if (c == '<')
                    escaped += "\\u003c";
                else
                    escaped += c;
            }
            out(escaped);
        },
        -1);
    json.Value(value, fill);
    // The caller writes the closing tag straight to the sink next, so text still held in the
    // writer has to go out first.
    json.Flush();
}

nlohmann::json Envelope(const TPageWave& wave) {
    const double stride = static_cast<double>(wave.columns.SamplesPerColumn());
    // A recording of 1,440,000 samples at 48 kHz has 1,440 samples, or 0.03 s, in a column. A rate
    // of zero gives 0 instead of an infinite value, which JSON can't express.
    return {{"id", wave.id},
            {"title", wave.title},
            {"seconds_per_column", wave.rateHz ? stride / wave.rateHz : 0.0},
            {"lo", wave.columns.Low()},
            {"hi", wave.columns.High()},
            {"audio",
             wave.audioFile.empty() ? nlohmann::json(nullptr) : nlohmann::json(wave.audioFile)}};
}

// Says what a direction on a trace ran on; nothing for one on the model,
// which the page's script puts in words.
std::string TraceParagraph(const nlohmann::json& direction, const char* id) {
    // The keys read here must be present: on a const value the subscript doesn't check for a
    // missing one.
    const auto& trace = direction["network_model"];
    if (!trace.is_object() || !trace.value("trace", false)) return {};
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
    // A null figure gets words, as it would otherwise print as "null ms". When a single frame
    // arrives, the mean is there but the jitter is not.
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

// The division rounds down, so there can be more than 1000 columns: 1,999 samples get a width of 1
// and 1,999 columns. The lower bound of 1 serves short or unknown lengths.
CWaveColumns::CWaveColumns(std::size_t expectedSamples)
    : stride_(std::max<std::size_t>(1, expectedSamples / 1000)) {}

// `count` includes the samples stepped over, and `step` must not be 0. The open column carries
// over from call to call, so a recording may come in pieces of any size, as long as interleaved
// pieces start at channel 0.
void CWaveColumns::Add(const float* samples, std::size_t count, std::size_t step) {
    for (std::size_t i = 0; i < count; i += step) {
        columnLow_ = std::min(columnLow_, samples[i]);
        columnHigh_ = std::max(columnHigh_, samples[i]);
        // A column is stored only once full: 30,500 samples at 30 to a column give 1,016, and the
        // last 20 samples stay in the open one.
        if (++inColumn_ < stride_) continue;
        low_.push_back(static_cast<int>(std::lround(std::clamp(columnLow_, -1.0f, 1.0f) * 1000)));
        high_.push_back(static_cast<int>(std::lround(std::clamp(columnHigh_, -1.0f, 1.0f) * 1000)));
        inColumn_ = 0;
        // Both start from 0, not from the next sample, so a column always reaches the zero line:
        // samples from 0.2 to 0.5 are stored as 0 and 500.
        columnLow_ = columnHigh_ = 0;
    }
}

CWaveColumns WaveColumns(const std::vector<float>& samples) {
    CWaveColumns columns(samples.size());
    columns.Add(samples.data(), samples.size());
    return columns;
}

std::string CodecName(std::int32_t codecId) {
    switch (codecId) {
        case NativeAudio::kCodecG726:
            return "G.726 32 kbit/s";
        case NativeAudio::kCodecSilk8k:
            return "SILK 8 kHz";
        case NativeAudio::kCodecSilk12k:
            return "SILK 12 kHz";
        case NativeAudio::kCodecSilk16k:
            return "SILK 16 kHz";
        default:
            return {};
    }
}

void WriteCallPage(const TTextSink& out, const nlohmann::json& report,
                   const CJsonWriter::TFill& fill, const std::vector<TPageWave>& waves) {
    using namespace page_assets;
    nlohmann::json data;
    // A report with no codec, or one that isn't an integer, gives an empty name.
    data["codec_name"] = report.contains("codec") && report["codec"].is_number_integer()
                             ? CodecName(report["codec"].get<std::int32_t>())
                             : std::string();
    // Set as an array first, so that a page without recordings holds an empty list, not null.
    data["waves"] = nlohmann::json::array();
    for (const TPageWave& wave : waves) data["waves"].push_back(Envelope(wave));

    std::ostringstream head;
    head << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>tonvel call report</title>\n<style>\n"
         << std::string_view(kUplotCss, kUplotCssSize) << '\n'
         << std::string_view(kPageCss, kPageCssSize)
         << "</style></head><body>\n<div id=\"page\"><h1>Call report</h1>"
            "<noscript><p>This page draws its figures and charts with a script: allow scripts "
            "for it, or read report.json beside it.</p></noscript></div>\n<div id=\"notes\">\n";
    if (report.contains("live"))
        head << "<p id=\"live\">A live call: A on the real default microphone and loudspeaker, B "
                "simulated. A's loudspeaker is not recorded and no file says when A talked, so "
                "A's canceller and the mouth-to-ear delays are not measured.</p>\n";
    // The ids suit two directions: the first is "ab", and one after it "ba".
    if (report.contains("directions"))
        for (std::size_t d = 0; d < report["directions"].size(); ++d)
            head << TraceParagraph(report["directions"][d], d == 0 ? "ab" : "ba");
    head << "</div>\n<script type=\"application/json\" id=\"report-json\">";
    // The report goes to the sink as it is written and is not gathered in `head`, whatever its
    // size.
    out(head.str());
    WriteScriptJson(out, report, fill);
    out("</script>\n<script type=\"application/json\" id=\"page-data\">");
    WriteScriptJson(out, data, {});
    out("</script>\n<script>\n");
    // An inline script runs as soon as it is parsed, so the data elements and the chart library
    // must stand before the page's script.
    out(std::string_view(kUplotJs, kUplotJsSize));
    out("\n</script>\n<script>\n");
    out(std::string_view(kPageJs, kPageJsSize));
    // The device changes' table and marks come only with changes, so that a
    // call without any gives the page it always did.
    if (report.contains("device_changes")) {
        // Ends the page script's element and opens another; the closing tag below then ends
        // whichever came last.
        out("</script>\n<script>\n");
        out(std::string_view(kPageDevicesJs, kPageDevicesJsSize));
    }
    out("</script>\n</body></html>\n");
}

std::string CallPage(const nlohmann::json& report, const std::vector<TPageWave>& waves) {
    std::string page;
    // Appending copies each piece, as it must: some are views of temporaries that end with the
    // call.
    WriteCallPage([&page](std::string_view text) { page.append(text); }, report, {}, waves);
    return page;
}

}  // namespace tonvel::tool
