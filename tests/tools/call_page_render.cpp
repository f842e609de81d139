// Renders a report.json into the call's page, as `tonvel call` does, with a
// tone and a silence for recordings: the browser test draws a report that
// holds keys a call may not yet write.
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_page.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: call_page_render REPORT_JSON OUTPUT_HTML\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    if (report.is_discarded() || !report.contains("duration_ms")) {
        std::cerr << argv[1] << ": not a call's report\n";
        return 1;
    }
    const auto samples = report["duration_ms"].get<std::size_t>() * 8;
    std::vector<float> tone(samples), silence(samples, 0.0f);
    for (std::size_t i = 0; i < samples; ++i)
        tone[i] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 8000) *
                               (i / 8000 % 2 == 0 ? 1.0 : 0.1));
    const std::vector<tonvel::tool::TPageWave> waves = {
        {"talker-A", "Talker A (a tone, on and off each second)", tonvel::tool::WaveColumns(tone),
         8000, ""},
        {"talker-B", "Talker B (silence)", tonvel::tool::WaveColumns(silence), 8000, ""}};
    std::ofstream(argv[2], std::ios::binary) << tonvel::tool::CallPage(report, waves);
    return 0;
}
