// The call's report: report.json (through nlohmann-json) with the figures of
// each direction and each canceller, and report.html, one self-contained page
// drawn from report.json and the recordings (call_page).
//
// The report's logs grow with the call (a delay per packet, the playout every
// 100 ms, the figures every second): as a tree an hour's would take a few
// hundred megabytes, several times the call's own. So the tree the report is
// made of, its summary, holds everything but them, and a marker in each
// log's place; the files are written from the summary with each log taken
// item by item from the call's results (CJsonWriter), in the text the whole
// tree's dump would give.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_simulation.h"
#include "tools/tonvel/json_writer.h"

namespace tonvel::tool {

// A figure as the report rounds it: ratings and scores to two decimals,
// means to a tenth (null when not measured).
inline double Hundredths(double value) {
    return std::round(value * 100) / 100;
}
inline nlohmann::json Tenths(const std::optional<double>& value) {
    return value ? nlohmann::json(std::round(*value * 10) / 10) : nlohmann::json(nullptr);
}

// What a receiving session dropped, by cause, with their total; and what a
// playout did over the call: the same keys in both calls' reports.
nlohmann::json RtpDropsJson(const TRtpDrops& drops);
nlohmann::json PlayoutFiguresJson(const TPlayoutFigures& playout);

// report.json's tree without its logs, a marker in each log's place (see
// CJsonWriter::Value): what the tool's summary lines and the page's own
// paragraphs read.
nlohmann::json ReportSummary(const TCallOptions& options, const TCallResult& result);
// Writes the logs at the summary's markers, from `result`.
CJsonWriter::TFill ReportLogs(const TCallResult& result);

// report.json's text, the summary with its logs, to `out`.
void WriteReportJson(const TTextSink& out, const nlohmann::json& summary,
                     const TCallResult& result);
// report.html's, with report.json embedded. `wavWritten`: the recordings'
// WAV files are beside the page, which then plays them.
void WriteReportHtml(const TTextSink& out, const nlohmann::json& summary, const TCallResult& result,
                     bool wavWritten);

}  // namespace tonvel::tool
