// `tonvel devices` and `tonvel call --live` as a user meets them: the backend
// options and their mistakes, a PulseAudio server that does not answer, and,
// when TONVEL_TEST_PULSE_SERVER names a server with the null sink
// tonvel_null (48000 Hz stereo, its monitor the default source), the listing
// and a live call on it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "tests/support/exec_tool.h"
#include "tests/support/pulse_sinks.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoServer = "unix:/nonexistent/native";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

struct TRun {
    int exitCode = -1;
    std::string out, err;
};

class LiveDevices : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tonvel-live-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Starts the tool in the test's folder with stdout and stderr to files;
    // TONVEL_AUDIO_BACKEND is unset unless `environment` sets it.
    pid_t Start(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment = {}) {
        const pid_t child = fork();
        if (child == 0) {
            unsetenv("TONVEL_AUDIO_BACKEND");
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            if (chdir(folder_.c_str()) != 0 || !freopen("/dev/null", "r", stdin) ||
                !freopen((folder_ / "..stdout").c_str(), "w", stdout) ||
                !freopen((folder_ / "..stderr").c_str(), "w", stderr))
                _exit(127);
            tonvel::test::ExecTool(TONVEL_TOOL_PATH, args);
        }
        return child;
    }

    TRun Finish(pid_t child) {
        int status = 0;
        waitpid(child, &status, 0);
        TRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadText(folder_ / "..stdout");
        run.err = ReadText(folder_ / "..stderr");
        fs::remove(folder_ / "..stdout");
        fs::remove(folder_ / "..stderr");
        return run;
    }

    TRun Run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment = {}) {
        return Finish(Start(args, environment));
    }

    fs::path folder_;
};

TEST_F(LiveDevices, NoServerIsOneLineOnStderrAndLeavesNothingBehind) {
    struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        const char* line;
    } const cases[] = {
        {"devices",
         {"devices", "--server", kNoServer},
         {},
         "tonvel devices: no PulseAudio server answers (unix:/nonexistent/native)"},
        {"devices_through_the_variable",
         {"devices"},
         {{"TONVEL_AUDIO_BACKEND", "pulse"}, {"PULSE_SERVER", kNoServer}},
         "tonvel devices: no PulseAudio server answers (unix:/nonexistent/native, from "
         "PULSE_SERVER)"},
        {"live_call",
         {"call", "--live", "--duration", "2", "--server", kNoServer, "--output", "out"},
         {},
         "tonvel call: no PulseAudio server answers (unix:/nonexistent/native)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Run(c.args, c.environment);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, std::string(c.line) + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(folder_)) << "the output folder is made only once connected";
    }
}

TEST_F(LiveDevices, BackendMistakesAreUsageErrors) {
    struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        const char* fragment;
    } const cases[] = {
        {"unknown_backend",
         {"devices", "--backend", "alsa"},
         {},
         "--backend is 'alsa', which is not simulated or pulse"},
        {"unknown_backend_in_the_variable",
         {"devices"},
         {{"TONVEL_AUDIO_BACKEND", "oss"}},
         "TONVEL_AUDIO_BACKEND is 'oss', which is not simulated or pulse"},
        {"server_for_the_simulated_backend",
         {"devices", "--backend", "simulated", "--server", kNoServer},
         {},
         "--server names a PulseAudio server"},
        {"server_address_over_two_lines",
         {"devices", "--server", "unix:/a\nunix:/b"},
         {},
         "control character"},
        {"plain_call_on_real_devices",
         {"call", "--backend", "pulse", "--output", "out"},
         {},
         "only a live call (--live) uses real devices"},
        {"plain_call_with_a_server",
         {"call", "--server", kNoServer, "--output", "out"},
         {},
         "only a live call (--live)"},
        {"live_call_on_the_simulated_backend",
         {"call", "--live", "--output", "out"},
         {{"TONVEL_AUDIO_BACKEND", "simulated"}},
         "the simulated backend has no devices of its own"},
        {"live_call_with_a_talker_for_a",
         {"call", "--live", "--server", kNoServer, "--talker-a",
          TONVEL_DATA_DIR "/talker_a_16k.wav", "--output", "out"},
         {},
         "--talker-a: in a live call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Run(c.args, c.environment);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: tonvel "), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(folder_));
    }
}

// The simulated backend of a fresh process has no endpoints; a plain call is
// simulated whatever the variable says, so a user's setting cannot break it.
TEST_F(LiveDevices, TheSimulatedBackendAndThePlainCall) {
    TRun run = Run({"devices", "--backend", "simulated"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "tonvel devices: no endpoints\n");
    EXPECT_EQ(run.out, "");

    run = Run({"call", "--duration", "1", "--output", "out"}, {{"TONVEL_AUDIO_BACKEND", "pulse"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(folder_ / "out" / "A_loudspeaker.wav"));
    const nlohmann::json report = nlohmann::json::parse(ReadText(folder_ / "out" / "report.json"));
    EXPECT_FALSE(report.contains("live"));
}

class LivePulse : public LiveDevices {
protected:
    void SetUp() override {
        const char* server = std::getenv("TONVEL_TEST_PULSE_SERVER");
        if (!server || !*server)
            GTEST_SKIP() << "TONVEL_TEST_PULSE_SERVER names no PulseAudio server to test on";
        server_ = server;
        LiveDevices::SetUp();
    }

    std::string server_;
};

TEST_F(LivePulse, DevicesListsTheNullSinkAndItsMonitor) {
    const TRun run = Run({"devices", "--server", server_});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::map<std::string, std::vector<std::string>> byId;
    bool renderSeen = false;
    for (const std::string& line : Lines(run.out)) {
        const std::vector<std::string> fields = Fields(line);
        ASSERT_EQ(fields.size(), 7u) << line;
        ASSERT_TRUE(fields[0] == "capture" || fields[0] == "render") << line;
        EXPECT_FALSE(fields[0] == "capture" && renderSeen) << "capture endpoints come first";
        renderSeen = renderSeen || fields[0] == "render";
        byId[fields[1]] = fields;
    }
    const struct {
        const char* id;
        const char* flow;
    } expected[] = {{"pulse:sink:tonvel_null", "render"},
                    {"pulse:source:tonvel_null.monitor", "capture"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        ASSERT_EQ(byId.count(e.id), 1u) << run.out;
        const std::vector<std::string>& fields = byId[e.id];
        EXPECT_EQ(fields[0], e.flow);
        EXPECT_EQ(fields[2], "48000 Hz");
        EXPECT_EQ(fields[3], "2 channels");
        EXPECT_NE(fields[4].find("-bit"), std::string::npos);
        // No device names the phone role there, so the default stands for both.
        EXPECT_EQ(fields[5], "default,communications");
        EXPECT_FALSE(fields[6].empty());
    }
}

TEST_F(LivePulse, ALiveCallRunsOnTheRealDefaultDevices) {
    const TRun run =
        Run({"call", "--live", "--duration", "2", "--server", server_, "--output", "out"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path out = folder_ / "out";
    EXPECT_FALSE(fs::exists(out / "A_loudspeaker.wav")) << "a real loudspeaker is not recorded";
    for (const char* file :
         {"B_loudspeaker.wav", "A_microphone_clean.wav", "B_microphone_clean.wav", "report.html"})
        EXPECT_TRUE(fs::exists(out / file)) << file;
    const nlohmann::json report = nlohmann::json::parse(ReadText(out / "report.json"));
    ASSERT_TRUE(report.contains("live"));
    EXPECT_FALSE(report["live"]["stopped_early"].get<bool>());
    EXPECT_EQ(report["duration_ms"].get<int>(), 2000);
    EXPECT_TRUE(report["component_can_unload"].get<bool>());
    // B's packets flow on the real clock (A's: below); what needs A's talker
    // or A's loudspeaker is not measured.
    for (const auto& direction : report["directions"]) {
        SCOPED_TRACE(direction["name"].get<std::string>());
        if (direction["name"] == "B to A") {
            EXPECT_GT(direction["packets_sent"].get<int>(), 0);
        }
        EXPECT_TRUE(direction["mouth_to_ear_ms"].is_null());
        EXPECT_FALSE(direction["mouth_to_ear"]["reason"].is_null());
        EXPECT_TRUE(direction["speech_carried"].is_null()) << "not a failure: not measured";
    }
    EXPECT_TRUE(report["cancellers"][0]["erle_db"].is_null());
    EXPECT_EQ(report["cancellers"][0]["erle_reason"],
              "A's loudspeaker is a real one, not recorded");
}

// The server may hold A's first data back well after A's stream started (an
// idle null sink works 2 s ahead, and its monitor records nothing new until
// that block is used up): the call counts from A's first frame, so both
// directions send for the whole call. "Within a few frames" is within 5
// frames of 20 ms: B starts a moment after A's first frame, and either
// capture may have a frame in hand at the stop.
TEST_F(LivePulse, BothPartiesSendForTheWholeCall) {
    const TRun run =
        Run({"call", "--live", "--duration", "3", "--server", server_, "--output", "out"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(ReadText(folder_ / "out" / "report.json"));
    ASSERT_EQ(report["duration_ms"].get<int>(), 3000);
    std::map<std::string, int> sent;
    for (const auto& direction : report["directions"])
        sent[direction["name"].get<std::string>()] = direction["packets_sent"].get<int>();
    ASSERT_EQ(sent.size(), 2u) << report["directions"].dump();
    EXPECT_GT(sent["B to A"], 100) << "3 s of 20 ms frames";
    EXPECT_NEAR(sent["A to B"], sent["B to A"], 5) << report["directions"].dump();
}

// A microphone that delivers nothing (here the null sink, and so its
// monitor, suspended) fails the call instead of running it without A.
TEST_F(LivePulse, AMicrophoneThatDeliversNothingFailsTheCall) {
    if (std::system("command -v pactl >/dev/null") != 0)
        GTEST_SKIP() << "pactl is not installed to suspend the null sink";
    const std::string suspend = "pactl -s '" + server_ + "' suspend-sink tonvel_null ";
    ASSERT_EQ(std::system((suspend + "1").c_str()), 0);
    struct TResume {
        std::string command;
        ~TResume() { EXPECT_EQ(std::system(command.c_str()), 0) << command; }
    } const resume{suspend + "0"};
    const TRun run =
        Run({"call", "--live", "--duration", "3", "--server", server_, "--output", "out"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "tonvel call: A's microphone delivered nothing in 10 s\n");
    EXPECT_EQ(run.out, "");
}

// Ctrl-C ends the call as its duration would: stopped, released, written.
TEST_F(LivePulse, AnInterruptEndsALiveCallCleanly) {
    const pid_t child =
        Start({"call", "--live", "--duration", "600", "--server", server_, "--output", "out"});
    // The output folder appears once the server answered and the handler is in
    // place; the bound only keeps a broken tool from hanging the test.
    for (int i = 0; i < 3000 && !fs::exists(folder_ / "out"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(folder_ / "out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGINT);
    const TRun run = Finish(child);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("tonvel call: stopped after"), std::string::npos) << run.err;
    const nlohmann::json report = nlohmann::json::parse(ReadText(folder_ / "out" / "report.json"));
    EXPECT_TRUE(report["live"]["stopped_early"].get<bool>());
    EXPECT_TRUE(report["component_can_unload"].get<bool>());
    EXPECT_TRUE(fs::exists(folder_ / "out" / "B_loudspeaker.wav"));
}

}  // namespace

// A server of the test's own (scripts/pulse_server.sh), for a test that
// takes its null sink away: the shared one stays as other tests expect it.
class LivePulseOwnServer : public LiveDevices {
protected:
    void SetUp() override {
        LiveDevices::SetUp();
        dir_ = folder_ / "pulse";
        const std::string command =
            std::string(TONVEL_SOURCE_DIR "/scripts/pulse_server.sh start ") + dir_.string() +
            " 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        char line[512] = {};
        if (out && std::fgets(line, sizeof line, out)) address_ = line;
        if (!out || pclose(out) != 0) address_.clear();
        while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        if (address_.empty())
            GTEST_SKIP() << "no PulseAudio server could be started (scripts/pulse_server.sh)";
        if (Pactl("info") != 0) GTEST_SKIP() << "pactl is not installed to remove the null sink";
    }
    void TearDown() override {
        if (!dir_.empty()) {
            const std::string command =
                std::string(TONVEL_SOURCE_DIR "/scripts/pulse_server.sh stop ") + dir_.string();
            if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not stop " << dir_;
        }
        LiveDevices::TearDown();
    }
    int Pactl(const std::string& arguments) const {
        return std::system(
            ("pactl --server=" + address_ + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    // The null sink unloaded, as a device unplugged is (its monitor goes
    // with it), and another loaded and made the default sink and source.
    bool ReplaceNullSink(const std::string& name) const {
        return tonvel::test::ReplaceNullSinkOn(address_, name);
    }
    // Whether A's microphone recording, written as the call goes, holds a
    // second of audio yet: the call has started (a live call counts from
    // A's first frame).
    bool CallUnderWay() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_ / "out", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".A_microphone_clean.wav", 0) == 0 &&
                entry.file_size(error) > 44 + 16000)
                return true;
        }
        return false;
    }

    fs::path dir_;
    std::string address_;
};

// The sink and its monitor (A's loudspeaker and microphone) go away in the
// middle of a live call and a new null sink becomes the default: A starts
// both again on it and the call goes on, the changes and the microphone's
// gap in the report.
TEST_F(LivePulseOwnServer, ACallWhoseSinkIsRemovedGoesOnOnTheNewDefault) {
    const pid_t child =
        Start({"call", "--live", "--duration", "8", "--server", address_, "--talker-b",
               TONVEL_SOURCE_DIR "/data/talker_a_16k.wav", "--output", "out"});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!CallUnderWay() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool underWay = CallUnderWay();
    const bool replaced = underWay && ReplaceNullSink("tonvel_null_2");
    if (!replaced) kill(child, SIGINT);
    const TRun run = Finish(child);
    ASSERT_TRUE(underWay) << "the call did not start: " << run.err;
    ASSERT_TRUE(replaced);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(ReadText(folder_ / "out" / "report.json"));
    ASSERT_TRUE(report.contains("device_changes")) << run.err;
    std::map<std::string, nlohmann::json> changes;
    for (const auto& change : report["device_changes"]) {
        EXPECT_EQ(change["party"], "A") << report["device_changes"].dump();
        changes[change["kind"].get<std::string>()] = change;
    }
    ASSERT_EQ(changes.size(), 2u) << report["device_changes"].dump();
    const auto& mic = changes["microphone"];
    const auto& speaker = changes["loudspeaker"];
    EXPECT_EQ(mic["device"], "pulse:source:tonvel_null.monitor");
    EXPECT_EQ(mic["new_device"], "pulse:source:tonvel_null_2.monitor");
    EXPECT_EQ(speaker["device"], "pulse:sink:tonvel_null")
        << report["device_changes"].dump() << run.err;
    EXPECT_EQ(speaker["new_device"], "pulse:sink:tonvel_null_2");
    for (const auto* change : {&mic, &speaker}) {
        SCOPED_TRACE(change->dump());
        ASSERT_FALSE((*change)["restarted_at_ms"].is_null());
        EXPECT_GE((*change)["attempts"].get<int>(), 1);
        EXPECT_LE((*change)["attempts"].get<int>(), 10);
    }
    // The microphone's gap, from its recording; a real loudspeaker's is not.
    // A new null sink's monitor records nothing until the block the sink
    // runs ahead is used up (see AwaitFirstFrame), up to 2 s: that much the
    // server adds to the restart's own cost.
    ASSERT_FALSE(mic["gap_ms"].is_null()) << mic.dump();
    RecordProperty("microphone_gap_ms", std::to_string(mic["gap_ms"].get<int>()));
    EXPECT_LE(mic["gap_ms"].get<int>(), mic["gap_bound_ms"].get<int>() + 2000) << mic.dump();
    EXPECT_TRUE(speaker["gap_ms"].is_null());
    EXPECT_EQ(speaker["gap_reason"], "A's loudspeaker is a real one, not recorded");
    EXPECT_NE(run.err.find("A's loudspeaker pulse:sink:tonvel_null went away"), std::string::npos)
        << run.err;
    // A went on sending after the change: the call, less the gap (which
    // counts the time the new monitor sent nothing, within half a second).
    const int sent = report["directions"][0]["packets_sent"].get<int>();
    EXPECT_GT(sent, (8000 - mic["gap_ms"].get<int>() - 500) / 20 * 9 / 10);
    std::printf(
        "microphone gap %d ms (allowed %d ms), restarted after %d attempt(s); A sent %d "
        "packets\n",
        mic["gap_ms"].get<int>(), mic["gap_bound_ms"].get<int>(), mic["attempts"].get<int>(), sent);
}
