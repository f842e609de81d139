// report.html: one self-contained page that opens offline, drawn in the
// browser from report.json, which the page embeds, and the recordings'
// envelopes. Its script (call_page.js) and the chart library are built into
// the tool. The page's bytes follow from its inputs alone, so the same call
// gives the same page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tonvel::tool {

// A recording on the page: its envelope, and a player when its WAV file
// was written beside the page.
struct TPageWave {
    std::string id;  // the chart's element id
    std::string title;
    std::vector<float> samples;  // mono
    std::uint32_t rateHz = 0;
    std::string audioFile;  // relative to the page; empty: no player
};

// The codec's name for a person ("SILK 8 kHz"); empty for an id the engine
// does not speak.
std::string CodecName(std::int32_t codecId);

// The page for `report` (report.json's contents) and its recordings.
std::string CallPage(const nlohmann::json& report, const std::vector<TPageWave>& waves);

}  // namespace tonvel::tool
