// An hour of `tonvel call` and of `tonvel playout` on the virtual clock, as
// a user runs them (SILK 8 kHz, 5 % loss in bursts, 40 ms jitter): each ends
// cleanly, reports the quality every 10 s of the hour, and holds no more
// memory at the end than after the first minute beyond what it keeps by
// design (its logs, which the tools count in their memory lines). Both
// write their audio as they go and keep none: the call's four WAV files of
// the hour (2.8 GB) go to the test's folder. The call writes its report as
// it goes too: its peak, the report made, stays near what it held at the
// hour.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMinuteMs = 60'000;
constexpr std::uint64_t kHourMs = 3'600'000;
constexpr double kMemoryTolerance = 0.05;
// What the call keeps by design grows with its packets and seconds (the
// report's per-packet delays and per-100-ms playout, the latency's
// records): about half a megabyte a minute. Its recordings would be 66.
constexpr std::uint64_t kCallLogsPerMinuteKb = 1024;
constexpr std::uint64_t kCallMostResidentKb = 100 * 1024;
// What the end of the call may take beyond its resident set at the hour:
// its measures' last figures and the report's summary and buffers, not its
// logs again as a tree.
constexpr std::uint64_t kCallEndMostKb = 8 * 1024;

// One "memory at" line of a tool's diagnostics.
struct TMemory {
    std::uint64_t ms = 0;
    std::uint64_t residentKb = 0;
    std::uint64_t peakKb = 0;
    std::uint64_t keptKb = 0;
    // What is neither the tool's recordings nor its logs: the engine, the
    // tool's fixed state, the allocator's own.
    double Rest() const { return static_cast<double>(residentKb) - static_cast<double>(keptKb); }
};

std::vector<TMemory> MemoryLines(const fs::path& log) {
    std::vector<TMemory> lines;
    std::ifstream in(log);
    std::string line;
    // The call's progress line shares stderr and ends in carriage returns.
    while (std::getline(in, line, '\n')) {
        std::stringstream parts(line);
        std::string piece;
        while (std::getline(parts, piece, '\r')) {
            const auto at = piece.find("memory at ");
            if (at == std::string::npos) continue;
            unsigned long long ms = 0, resident = 0, peak = 0, kept = 0;
            if (std::sscanf(piece.c_str() + at,
                            "memory at %llu ms: resident %llu kB, peak %llu kB, kept %llu kB", &ms,
                            &resident, &peak, &kept) == 4)
                lines.push_back({ms, resident, peak, kept});
        }
    }
    return lines;
}

const TMemory* At(const std::vector<TMemory>& lines, std::uint64_t ms) {
    for (const TMemory& line : lines)
        if (line.ms == ms) return &line;
    return nullptr;
}

// After the first minute the tool's memory, less what it keeps by design,
// stays where it was.
void ExpectFlatMemory(const std::vector<TMemory>& lines) {
    const TMemory* minute = At(lines, kMinuteMs);
    const TMemory* hour = At(lines, kHourMs);
    ASSERT_NE(minute, nullptr) << "no memory line at one minute";
    ASSERT_NE(hour, nullptr) << "no memory line at the hour";
    EXPECT_EQ(lines.size(), kHourMs / kMinuteMs);
    EXPECT_NEAR(hour->Rest(), minute->Rest(), kMemoryTolerance * minute->Rest())
        << "resident " << minute->residentKb << " kB (" << minute->keptKb
        << " kB kept) at one minute, " << hour->residentKb << " kB (" << hour->keptKb
        << " kB kept) at the hour";
    std::printf(
        "memory at 1 min: resident %llu kB, peak %llu kB, kept %llu kB\n"
        "memory at 60 min: resident %llu kB, peak %llu kB, kept %llu kB\n",
        static_cast<unsigned long long>(minute->residentKb),
        static_cast<unsigned long long>(minute->peakKb),
        static_cast<unsigned long long>(minute->keptKb),
        static_cast<unsigned long long>(hour->residentKb),
        static_cast<unsigned long long>(hour->peakKb),
        static_cast<unsigned long long>(hour->keptKb));
}

// One report every 10 s, 360 over the hour.
void ExpectReportEveryTenSeconds(const nlohmann::json& reports, std::uint64_t firstMs) {
    ASSERT_TRUE(reports.is_array());
    EXPECT_EQ(reports.size(), 360u);
    std::uint64_t expected = firstMs;
    for (const auto& report : reports) {
        EXPECT_EQ(report["ms"].get<std::uint64_t>(), expected);
        const int quality = report["quality"].get<int>();
        EXPECT_GE(quality, 0);
        EXPECT_LE(quality, 10);
        expected += 10'000;
    }
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tonvel-soak-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The tool's exit code; `peakKb`, its peak resident set over the whole
    // run, as the system kept it.
    int Tool(const std::string& arguments, const std::string& log,
             std::uint64_t* peakKb = nullptr) {
        const std::string command = "exec " + std::string(TONVEL_TOOL_PATH) + " " + arguments +
                                    " >" + (folder_ / (log + ".out")).string() + " 2>" +
                                    (folder_ / (log + ".log")).string();
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (child < 0) return -1;
        int status = 0;
        struct rusage usage {};
        if (wait4(child, &status, 0, &usage) != child) return -1;
        if (peakKb) *peakKb = static_cast<std::uint64_t>(usage.ru_maxrss);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder_;
};

TEST_F(SoakTest, AnHourOfCall) {
    // The hour's WAV files take 2.8 GB.
    constexpr std::uintmax_t kWavBytes = std::uintmax_t{2'800'000'000};
    const std::uintmax_t free = fs::space(folder_).available;
    if (free < kWavBytes + kWavBytes / 4)
        GTEST_SKIP() << "the hour's WAV files need 3.5 GB in " << folder_ << ", which has "
                     << free / 1'000'000 << " MB free";
    // The renders run 100 ms ahead of the call's time and the stream's first
    // request is 10 ms into that; its reports keep the offset: 9.91 s, and
    // the hour's last at 3599.91 s.
    const fs::path output = folder_ / "call";
    std::uint64_t peakKb = 0;
    ASSERT_EQ(Tool("call --duration 3600.01 --codec 9 --loss 5 --burst 3 --jitter 40 "
                   "--memory-every 60 --output " +
                       output.string(),
                   "call", &peakKb),
              0);
    const std::vector<TMemory> lines = MemoryLines(folder_ / "call.log");
    ExpectFlatMemory(lines);
    // The recordings are written, not kept: what the call holds grows only
    // by its logs, and all it holds stays far below what the hour's
    // recordings would take.
    const TMemory* minute = At(lines, kMinuteMs);
    const TMemory* hour = At(lines, kHourMs);
    ASSERT_TRUE(minute && hour);
    EXPECT_LT(hour->keptKb, minute->keptKb + 59 * kCallLogsPerMinuteKb);
    EXPECT_LT(hour->residentKb, kCallMostResidentKb);
    // The report's logs go to its files an item at a time: the end of the
    // call takes little beyond what the call held.
    EXPECT_LT(peakKb, hour->residentKb + kCallEndMostKb)
        << "peak " << peakKb << " kB, " << hour->residentKb << " kB resident at the hour";
    std::printf("peak of the whole call, its report written: %llu kB\n",
                static_cast<unsigned long long>(peakKb));
    // The loudspeakers play to the end; the microphones give whole 20 ms
    // frames.
    constexpr std::uintmax_t kFrames48k = (kHourMs + 10) * 48, kFrames8k = kHourMs * 8;
    for (const char* party : {"A", "B"}) {
        SCOPED_TRACE(party);
        const std::string name = party;
        // 32-bit float stereo and 16-bit mono, past their headers.
        EXPECT_GT(fs::file_size(output / (name + "_loudspeaker.wav")), kFrames48k * 8);
        EXPECT_LT(fs::file_size(output / (name + "_loudspeaker.wav")), kFrames48k * 8 + 200);
        EXPECT_GE(fs::file_size(output / (name + "_microphone_clean.wav")), kFrames8k * 2 + 44);
        EXPECT_LT(fs::file_size(output / (name + "_microphone_clean.wav")), kFrames8k * 2 + 200);
    }
    nlohmann::json report;
    std::ifstream(output / "report.json") >> report;
    EXPECT_EQ(report["duration_ms"].get<std::uint64_t>(), kHourMs + 10);
    EXPECT_TRUE(report["component_can_unload"].get<bool>());
    ASSERT_EQ(report["directions"].size(), 2u);
    for (const auto& direction : report["directions"]) {
        SCOPED_TRACE(direction["name"].get<std::string>());
        ExpectReportEveryTenSeconds(direction["quality_reports"], 9'910);
        EXPECT_GT(direction["packets_received"].get<std::uint64_t>(), 170'000u);
    }
}

TEST_F(SoakTest, AnHourOfPlayout) {
    const fs::path payload = folder_ / "speech.silk8";
    ASSERT_EQ(Tool("encode 9 " + std::string(TONVEL_DATA_DIR) + "/speech_fox_8k_s16le.raw " +
                       payload.string(),
                   "encode"),
              0);
    // The request at the hour's own mark is the hour's last.
    const fs::path json = folder_ / "playout.json";
    ASSERT_EQ(
        Tool("playout --generate --codec 9 --loss 5 --burst 3 --jitter 40 "
             "--duration-ms 3600001 --memory-every-ms 60000 --json " +
                 json.string() + " " + payload.string() + " " + (folder_ / "playout.raw").string(),
             "playout"),
        0);
    const std::vector<TMemory> lines = MemoryLines(folder_ / "playout.log");
    ExpectFlatMemory(lines);
    // The audio goes to its file as it is made: the replay keeps only its
    // quality reports, and its whole resident set stays where it was.
    const TMemory* minute = At(lines, kMinuteMs);
    const TMemory* hour = At(lines, kHourMs);
    ASSERT_TRUE(minute && hour);
    EXPECT_LT(hour->keptKb, 64u);
    EXPECT_NEAR(static_cast<double>(hour->residentKb), static_cast<double>(minute->residentKb),
                kMemoryTolerance * static_cast<double>(minute->residentKb));
    nlohmann::json report;
    std::ifstream(json) >> report;
    ExpectReportEveryTenSeconds(report["quality_reports"], 10'000);
    // Every request of the hour answered in full: 160 samples per 20 ms.
    EXPECT_EQ(fs::file_size(folder_ / "playout.raw"), (kHourMs / 20 + 1) * 160 * 2);
}

}  // namespace
