// The report page as the tool builds it, before any browser: the report it
// embeds reads back whole whatever its strings hold, the same inputs give
// the same bytes, a recording gets a player only when its file was written,
// and the codecs have their names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/page_script.h"
#include "tools/tonvel/call_page.h"

namespace {

using tonvel::tool::CallPage;
using tonvel::tool::TPageWave;
using tonvel::tool::WaveColumns;

nlohmann::json SmallReport() {
    return {{"format_version", 2},
            {"duration_ms", 1000},
            {"codec", 4},
            {"frame_ms", 20},
            {"seed", 1},
            {"directions",
             {{{"name", "A to B"},
               {"network_model", {{"trace", false}}},
               {"mouth_to_ear",
                {{"median_ms", nullptr},
                 {"reason", "a reason with </script><script>alert(1)</script> & <b>"}}}}}}};
}

TEST(CallPage, EmbedsTheReportWholeWhateverItsStringsHold) {
    const nlohmann::json report = SmallReport();
    const std::string page = CallPage(report, {});
    EXPECT_EQ(nlohmann::json::parse(ScriptText(page, "report-json")), report);
    // The page's own scripts end where they should: one closing tag each.
    std::size_t closings = 0;
    for (auto at = page.find("</script>"); at != std::string::npos;
         at = page.find("</script>", at + 1))
        ++closings;
    EXPECT_EQ(closings, 4u) << "the two data blocks, the chart library and the page's script";
    const nlohmann::json data = nlohmann::json::parse(ScriptText(page, "page-data"));
    EXPECT_EQ(data["codec_name"], "G.726 32 kbit/s");
}

TEST(CallPage, TheSameInputsGiveTheSameBytes) {
    std::vector<float> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 40) % 2 ? 0.5f : -0.25f;
    const std::vector<TPageWave> waves = {
        {"w", "a wave", WaveColumns(samples), 8000, "A_loudspeaker.wav"}};
    EXPECT_EQ(CallPage(SmallReport(), waves), CallPage(SmallReport(), waves));
}

TEST(CallPage, AWaveIsItsEnvelopeWithAPlayerOnlyForAWrittenFile) {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 4) % 2 ? 0.5f : -0.25f;
    const std::vector<TPageWave> waves = {
        {"played", "written", WaveColumns(samples), 8000, "B_loudspeaker.wav"},
        {"silent", "not written", WaveColumns(samples), 8000, ""}};
    const nlohmann::json data =
        nlohmann::json::parse(ScriptText(CallPage(SmallReport(), waves), "page-data"));
    ASSERT_EQ(data["waves"].size(), 2u);
    const auto& played = data["waves"][0];
    EXPECT_EQ(played["audio"], "B_loudspeaker.wav");
    EXPECT_TRUE(data["waves"][1]["audio"].is_null());
    // 16 samples a column, about a thousand columns over the two seconds.
    EXPECT_EQ(played["lo"].size(), 1000u);
    EXPECT_DOUBLE_EQ(played["seconds_per_column"].get<double>(), 16.0 / 8000);
    for (std::size_t c = 0; c < played["lo"].size(); ++c) {
        ASSERT_EQ(played["lo"][c], -250) << c;
        ASSERT_EQ(played["hi"][c], 500) << c;
    }
}

TEST(CallPage, NamesTheCodecsTheEngineSpeaks) {
    const struct {
        int id;
        const char* name;
    } cases[] = {{4, "G.726 32 kbit/s"},
                 {9, "SILK 8 kHz"},
                 {10, "SILK 12 kHz"},
                 {11, "SILK 16 kHz"},
                 {5, ""}};
    for (const auto& c : cases) EXPECT_EQ(tonvel::tool::CodecName(c.id), c.name) << c.id;
}

}  // namespace
