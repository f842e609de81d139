// `tonvel compare`: the bed's impairment as the simulated network's model,
// the tolerance of a row, and the command on a real call made up of a
// simulated call's own recordings, whose figures it must find again: the
// same mouth to ear when the two parties started together, and a known
// shift when one started later (the alignment by the wall-clock starts, its
// sign included). Then what a row beyond its tolerance, a figure not
// measured and a usage error make of the exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_network.h"
#include "tools/tonvel/compare_command.h"

namespace tonvel::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ModelOfBed, GivesTheBedsRangeAndKeepsOrder) {
    const TBedModel mapped = ModelOfBed({40, 20, 20, false});
    EXPECT_TRUE(mapped.exact);
    EXPECT_EQ(mapped.model.delayMs, 20u);
    EXPECT_EQ(mapped.model.jitterMs, 40u);
    EXPECT_DOUBLE_EQ(mapped.model.lossPercent, 5.0);
    EXPECT_DOUBLE_EQ(mapped.model.burstPackets, 1.0);
    EXPECT_FALSE(mapped.model.reorder);
    EXPECT_TRUE(ModelOfBed({40, 20, 20, true}).model.reorder);

    // A jitter wider than the delay: the bed's range cut at 0, said so.
    const TBedModel wide = ModelOfBed({10, 30, 0, false});
    EXPECT_FALSE(wide.exact);
    EXPECT_EQ(wide.model.delayMs, 0u);
    EXPECT_EQ(wide.model.jitterMs, 40u);
    EXPECT_DOUBLE_EQ(wide.model.lossPercent, 0.0);
}

// What the bed measured at 50 datagrams a second with 40 ms ± 20 ms, one
// stream at a time: order kept, a mean of 40.8 ms, a deviation of 10.6 ms,
// 20.2 to 59.7 ms, none reordered; reordering, 40.1 ms, 11.4 ms, 19.4 to
// 60.2 ms, 12.5 % reordered. The mapped model must draw the same.
struct TBedDraw {
    bool reorder;
    double mean, deviation, reorderedPercent;
};

class ModelOfBedDraws : public ::testing::TestWithParam<TBedDraw> {};

TEST_P(ModelOfBedDraws, WhatTheBedMeasured) {
    const TBedDraw& bed = GetParam();
    CNetworkDirection network(ModelOfBed({40, 20, 0, bed.reorder}).model, 1);
    const std::uint8_t payload[1] = {0};
    for (int k = 0; k < 1000; ++k) network.Send(std::uint64_t(k) * 20, payload, 1);
    const TNetworkLog& log = network.Log();
    ASSERT_EQ(log.delaysMs.size(), 1000u);
    double mean = 0, deviation = 0;
    for (std::uint32_t d : log.delaysMs) mean += d;
    mean /= 1000;
    for (std::uint32_t d : log.delaysMs) deviation += (d - mean) * (d - mean);
    deviation = std::sqrt(deviation / 1000);
    // Three standard errors of the mean, of the deviation and of the count.
    EXPECT_NEAR(mean, bed.mean, 1.1);
    EXPECT_NEAR(deviation, bed.deviation, 0.8);
    EXPECT_NEAR(static_cast<double>(log.reordered) / 10, bed.reorderedPercent, 3.2);
    EXPECT_GE(*std::min_element(log.delaysMs.begin(), log.delaysMs.end()), 20u);
    EXPECT_LE(*std::max_element(log.delaysMs.begin(), log.delaysMs.end()), 60u);
}

INSTANTIATE_TEST_SUITE_P(Bed, ModelOfBedDraws,
                         ::testing::Values(TBedDraw{false, 40.8, 10.6, 0},
                                           TBedDraw{true, 40.1, 11.4, 12.5}),
                         [](const auto& p) {
                             return std::string(p.param.reorder ? "reordering" : "in_order");
                         });

struct TWithinCase {
    const char* name;
    double real, simulated, tolerance;
    bool ratio, within;
};

const TWithinCase kWithinCases[] = {
    {"absolute, inside", 5.0, 6.4, 1.5, false, true},
    {"absolute, at the edge", 5.0, 6.5, 1.5, false, true},
    {"absolute, beyond below", 5.0, 3.4, 1.5, false, false},
    {"ratio, inside", 40, 70, 2, true, true},
    {"ratio, at the edge", 35, 70, 2, true, true},
    {"ratio, beyond", 30, 70, 2, true, false},
    {"ratio, beyond the other way", 70, 30, 2, true, false},
    {"ratio, both zero", 0, 0, 2, true, true},
    {"ratio, one zero", 0, 1, 2, true, false},
};

class RowWithin : public ::testing::TestWithParam<TWithinCase> {};

TEST_P(RowWithin, HoldsTheTwoFiguresToTheTolerance) {
    const TWithinCase& c = GetParam();
    TCompareRow row;
    row.real = c.real;
    row.simulated = c.simulated;
    row.tolerance = c.tolerance;
    row.ratio = c.ratio;
    ASSERT_TRUE(row.Within().has_value());
    EXPECT_EQ(*row.Within(), c.within);
    EXPECT_DOUBLE_EQ(*row.Difference(), c.simulated - c.real);
    row.real.reset();
    EXPECT_FALSE(row.Within().has_value()) << "not measured is neither";
}

INSTANTIATE_TEST_SUITE_P(Rows, RowWithin, ::testing::ValuesIn(kWithinCases), [](const auto& p) {
    std::string name = p.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Runs the tool; its exit code, its stdout and stderr into `out`.
int Tool(const std::string& arguments, std::string& out) {
    const std::string command = std::string(TONVEL_TOOL_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    out.clear();
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A recording from `skipMs` on, as a party that started that much later
// would have made it.
void CutWav(const std::string& from, const std::string& to, std::uint32_t skipMs) {
    const TTalker wav = ReadTalker(from);
    const std::size_t skip = std::size_t{skipMs} * wav.rateHz / 1000 * wav.channels;
    CWavStream out(to, wav.rateHz, wav.channels, true);
    out.Write(wav.frames.data() + skip, (wav.frames.size() - skip) / wav.channels);
    out.Commit();
}

const std::string kTalkers[2] = {std::string(TONVEL_DATA_DIR) + "/talker_a_16k.wav",
                                 std::string(TONVEL_DATA_DIR) + "/talker_b_16k.wav"};

class CompareCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("tonvel-compare-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        std::string out;
        ASSERT_EQ(Tool("call --codec 4 --duration 20 --delay 20 --jitter 40 --loss 5 --burst 1 "
                       "--output " +
                           (folder_ / "simulated").string(),
                       out),
                  0)
            << out;
        std::ifstream in(folder_ / "simulated" / "report.json");
        simulated_ = json::parse(in);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!getenv("KEEP")) fs::remove_all(folder_, ignored);
    }

    // A party's report of the real call, made of the simulated call's
    // figures of the direction it received (B: 0, A: 1).
    static json PartyReport(const std::string& role, int received, double startMs) {
        const json& d = simulated_["directions"][static_cast<std::size_t>(received)];
        const double sent = d["packets_sent"].get<double>();
        return {{"role", role},
                {"wall_clock_start_unix_ms", startMs},
                {"duration_ms", simulated_["duration_ms"]},
                {"received",
                 {{"loss_percent", 100 * d["packets_lost"].get<double>() / sent},
                  {"jitter_ms", 12.0},
                  {"network_delay", {{"mean_ms", d["network_delay"]["mean_ms"]}}},
                  {"playout",
                   {{"mean_delay_ms", d["playout"]["mean_delay_ms"]},
                    {"concealed_chunks", d["playout"]["concealed_chunks"]}}}}}};
    }

    // The listener (A) and the connector (B) of a real call, B started
    // `laterMs` after A; each its own loudspeaker as the simulated call
    // recorded it from its own start.
    static std::string RealCall(const std::string& name, std::uint32_t laterMs,
                                const std::function<void(json&, json&)>& edit = {}) {
        const fs::path base = folder_ / name;
        fs::create_directories(base / "listener");
        fs::create_directories(base / "connector");
        json listener = PartyReport("listener", 1, 1e12);
        json connector = PartyReport("connector", 0, 1e12 + laterMs);
        if (edit) edit(listener, connector);
        std::ofstream(base / "listener" / "report.json") << listener.dump();
        std::ofstream(base / "connector" / "report.json") << connector.dump();
        fs::copy_file(folder_ / "simulated" / "A_loudspeaker.wav",
                      base / "listener" / "A_loudspeaker.wav");
        CutWav((folder_ / "simulated" / "B_loudspeaker.wav").string(),
               (base / "connector" / "B_loudspeaker.wav").string(), laterMs);
        return "compare --listener " + (base / "listener").string() + " --connector " +
               (base / "connector").string() + " --simulated " + (folder_ / "simulated").string() +
               " --json " + (base / "table.json").string();
    }

    static json Table(const std::string& name) {
        std::ifstream in(folder_ / name / "table.json");
        return json::parse(in);
    }

    static const json& Row(const json& table, int direction, const std::string& key) {
        for (const json& row : table["directions"][static_cast<std::size_t>(direction)]["rows"])
            if (row["key"] == key) return row;
        throw std::runtime_error("no row " + key);
    }

    static std::string Talkers() {
        return " --talker-listener " + kTalkers[0] + " --talker-connector " + kTalkers[1];
    }

    static inline fs::path folder_;
    static inline json simulated_;
};

TEST_F(CompareCommand, FindsTheSimulatedCallsOwnFiguresAgainWhenBothStartedTogether) {
    std::string out;
    ASSERT_EQ(Tool(RealCall("together", 0) + Talkers() + " --check", out), 0) << out;
    const json table = Table("together");
    ASSERT_EQ(table["directions"].size(), 2u);
    EXPECT_TRUE(table["all_within"].get<bool>());
    for (int d = 0; d < 2; ++d) {
        const json& m2e = Row(table, d, "mouth_to_ear_ms");
        const json& sim = simulated_["directions"][static_cast<std::size_t>(d)];
        // The same recordings through the same meter.
        EXPECT_EQ(m2e["real"], sim["mouth_to_ear"]["median_ms"]) << out;
        EXPECT_EQ(m2e["simulated"], sim["mouth_to_ear"]["median_ms"]);
        EXPECT_GT(m2e["real_seconds_measured"].get<int>(), 0);
        EXPECT_EQ(Row(table, d, "mean_network_delay_ms")["difference"].get<double>(), 0);
        for (const char* key :
             {"loss_percent", "rtcp_jitter_ms", "playout_delay_ms", "concealed_chunks_per_s"})
            EXPECT_TRUE(Row(table, d, key)["within"].get<bool>()) << key << "\n" << out;
    }
    EXPECT_NE(out.find("A to B (listener to connector)"), std::string::npos) << out;
    EXPECT_NE(out.find("mouth to ear, ms"), std::string::npos) << out;
}

TEST_F(CompareCommand, AlignsTheTwoRecordingsByTheirWallClockStarts) {
    // B started 240 ms after A. A to B: B's recording starts later and the
    // starts say so, so the delay is the same. B to A: B's talker started
    // later on A's timeline while A heard what the simulated B said from
    // A's start, so it comes 240 ms earlier.
    std::string out;
    Tool(RealCall("later", 240) + Talkers(), out);
    const json table = Table("later");
    const json& ab = Row(table, 0, "mouth_to_ear_ms");
    const json& ba = Row(table, 1, "mouth_to_ear_ms");
    const auto& sims = simulated_["directions"];
    ASSERT_TRUE(ab["real"].is_number()) << out;
    ASSERT_TRUE(ba["real"].is_number()) << out;
    EXPECT_NEAR(ab["real"].get<double>(), sims[0]["mouth_to_ear"]["median_ms"].get<double>(), 2)
        << out;
    EXPECT_NEAR(ba["real"].get<double>(), sims[1]["mouth_to_ear"]["median_ms"].get<double>() - 240,
                2)
        << out;
}

TEST_F(CompareCommand, TakesTheNetworksFiguresFromACaptureWhenGiven) {
    // A capture of A to B only, whose receiver's report has no delay of its
    // own: that direction's delay and jitter are the capture's. B to A keeps
    // its report's delay and has no jitter taken at every packet, so both
    // calls' jitter is taken another way.
    const fs::path wire = folder_ / "wire.json";
    std::ofstream(wire) << json{{"directions",
                                 {{{"name", "A to B"},
                                   {"packets", 950},
                                   {"mean_delay_ms", 43.25},
                                   {"jitter_mean_ms", 12.5}}}}}
                               .dump();
    std::string out;
    const auto noDelay = [](json&, json& connector) {
        connector["received"].erase("network_delay");
    };
    Tool(RealCall("captured", 0, noDelay) + Talkers() + " --wire " + wire.string(), out);
    const json table = Table("captured");
    const json& delay = Row(table, 0, "mean_network_delay_ms");
    EXPECT_EQ(delay["real"].get<double>(), 43.25) << out;
    EXPECT_NE(delay["real_from"].get<std::string>().find("--wire"), std::string::npos) << out;
    const json& jitter = Row(table, 0, "rtcp_jitter_ms");
    EXPECT_EQ(jitter["real"].get<double>(), 12.5) << out;
    EXPECT_NE(jitter["simulated_from"].get<std::string>().find("at every packet"),
              std::string::npos)
        << out;
    const json& back = Row(table, 1, "mean_network_delay_ms");
    EXPECT_EQ(back["real"], simulated_["directions"][1]["network_delay"]["mean_ms"]) << out;
    EXPECT_EQ(Row(table, 1, "rtcp_jitter_ms")["real"].get<double>(), 12.0) << out;
}

struct TExitCase;
void PrintTo(const TExitCase& c, std::ostream* out);

struct TExitCase {
    const char* name;
    const char* change;  // what the real call's reports say otherwise
    bool talkers;        // the talkers given
    bool check;
    int exitCode;
    const char* row;   // the row that fails, direction A to B
    const char* says;  // what the output says
};

const TExitCase kExitCases[] = {
    {"a row beyond its tolerance fails a check", "loss", true, true, 1, "loss_percent",
     "error: A to B (listener to connector): loss % differs beyond +-1.5"},
    {"the same without a check only tells", "loss", true, false, 0, "loss_percent", "NO"},
    {"a figure not measured fails a check", "", false, true, 1, "mouth_to_ear_ms",
     "mouth to ear, ms cannot be checked: not measured"},
    {"a figure not measured says why", "", false, false, 0, "mouth_to_ear_ms",
     "mouth to ear, ms, real: not measured (the A report names no talker and none was given "
     "(--talker-listener))"},
    {"a report without a start cannot be aligned", "start", true, false, 0, "mouth_to_ear_ms",
     "a report has no wall_clock_start_unix_ms to align the two by"},
};

void PrintTo(const TExitCase& c, std::ostream* out) {
    *out << c.name;
}

class CompareExit : public CompareCommand, public ::testing::WithParamInterface<TExitCase> {};

TEST_P(CompareExit, TellsAndExitsAsTheTableSays) {
    const TExitCase& c = GetParam();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string change = c.change;
    const std::string args = RealCall(name, 0, [&](json& listener, json& connector) {
        if (change == "loss") connector["received"]["loss_percent"] = 8.0;
        if (change == "start") listener.erase("wall_clock_start_unix_ms");
    });
    std::string out;
    EXPECT_EQ(Tool(args + (c.talkers ? Talkers() : "") + (c.check ? " --check" : ""), out),
              c.exitCode)
        << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    const json table = Table(name);
    const json& row = Row(table, 0, c.row);
    if (change == "loss")
        EXPECT_FALSE(row["within"].get<bool>());
    else
        EXPECT_TRUE(row["within"].is_null() && row["real"].is_null() &&
                    row["real_reason"].is_string())
            << row.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(CompareCommand, RefusesWhatItCannotRead) {
    std::string out;
    // Usage: a folder missing, or not given.
    EXPECT_EQ(Tool("compare --listener /nonexistent --connector /tmp --simulated /tmp", out), 2)
        << out;
    EXPECT_EQ(Tool("compare --listener /tmp --connector /tmp", out), 2) << out;
    // The two parties' folders the wrong way round.
    RealCall("swapped", 0);
    const fs::path swapped = folder_ / "swapped";
    EXPECT_EQ(Tool("compare --listener " + (swapped / "connector").string() + " --connector " +
                       (swapped / "listener").string() + " --simulated " +
                       (folder_ / "simulated").string(),
                   out),
              2)
        << out;
    EXPECT_NE(out.find("its report is the connector's"), std::string::npos) << out;
    // A folder without a report.
    const fs::path empty = folder_ / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(Tool("compare --listener " + empty.string() + " --connector " + empty.string() +
                       " --simulated " + (folder_ / "simulated").string(),
                   out),
              1)
        << out;
    EXPECT_NE(out.find("cannot read " + (empty / "report.json").string()), std::string::npos)
        << out;
}

}  // namespace
}  // namespace tonvel::tool
