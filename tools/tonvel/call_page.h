// report.html: one self-contained page that opens offline, drawn in the
// browser from report.json, which the page embeds, and the recordings'
// envelopes. Its script (call_page.js) and the chart library are built into
// the tool. The page's bytes follow from its inputs alone, so the same call
// gives the same page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tonvel/json_writer.h"

namespace tonvel::tool {

// A recording's envelope for the page, taken as it plays: about a thousand
// columns of its lowest and highest sample, in thousandths of full scale.
// A column's width follows from the length the recording is to have (on the
// virtual clock the call's, known before it starts), so that no sample need
// be kept; a recording that ends elsewhere (a live call stopped early) has
// as many whole columns as it filled.
class CWaveColumns {
public:
    explicit CWaveColumns(std::size_t expectedSamples = 0);
    // Every `step`-th of `count` samples from `samples` (channel 0 of
    // interleaved ones).
    void Add(const float* samples, std::size_t count, std::size_t step = 1);

    std::size_t SamplesPerColumn() const { return stride_; }
    const std::vector<int>& Low() const { return low_; }
    const std::vector<int>& High() const { return high_; }

private:
    std::size_t stride_;
    std::size_t inColumn_ = 0;
    float columnLow_ = 0, columnHigh_ = 0;
    std::vector<int> low_, high_;
};

// The columns of a whole recording at once.
CWaveColumns WaveColumns(const std::vector<float>& samples);

// A recording on the page: its envelope, and a player when its WAV file
// was written beside the page.
struct TPageWave {
    std::string id;  // the chart's element id
    std::string title;
    CWaveColumns columns;  // mono
    std::uint32_t rateHz = 0;
    std::string audioFile;  // relative to the page; empty: no player
};

// The codec's name for a person ("SILK 8 kHz"); empty for an id the engine
// does not speak.
std::string CodecName(std::int32_t codecId);

// The page for `report` (report.json's contents) and its recordings, to
// `out` as it is made; the report's markers, if any, are written by `fill`
// (see CJsonWriter::Value).
void WriteCallPage(const TTextSink& out, const nlohmann::json& report,
                   const CJsonWriter::TFill& fill, const std::vector<TPageWave>& waves);
// The same page whole, of a report without markers.
std::string CallPage(const nlohmann::json& report, const std::vector<TPageWave>& waves);

}  // namespace tonvel::tool
