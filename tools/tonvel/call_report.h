// The call's report: report.json (through nlohmann-json) with the figures of
// each direction and each canceller, and report.html, one self-contained page
// with the same figures and inline SVG charts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

nlohmann::json ReportJson(const TCallOptions& options, const TCallResult& result);
std::string ReportHtml(const nlohmann::json& report, const TCallResult& result);

}  // namespace tonvel::tool
