// The call's report: report.json (through nlohmann-json) with the figures of
// each direction and each canceller, and report.html, one self-contained page
// drawn from report.json and the recordings (call_page).
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

// A figure as the report rounds it: ratings and scores to two decimals,
// means to a tenth (null when not measured).
inline double Hundredths(double value) {
    return std::round(value * 100) / 100;
}
inline nlohmann::json Tenths(const std::optional<double>& value) {
    return value ? nlohmann::json(std::round(*value * 10) / 10) : nlohmann::json(nullptr);
}

nlohmann::json ReportJson(const TCallOptions& options, const TCallResult& result);
// `wavWritten`: the recordings' WAV files are beside the page, which then
// plays them.
std::string ReportHtml(const nlohmann::json& report, const TCallResult& result, bool wavWritten);

}  // namespace tonvel::tool
