// `tonvel call` with a device going away mid-call: the party starts it again
// on the device there is now (or keeps trying when there is none), the
// call's timeline and room go on across the change, and the report says what
// happened. Checked from the tool's outputs, as a user reads them.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/slurp.h"

namespace {

namespace fs = std::filesystem;

using tonvel::test::Slurp;

std::int64_t WavFrames(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return info.frames;
}

class CallDeviceChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("tonvel-device-change-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The tool's exit code.
    int Call(const std::string& name, const std::string& options) {
        const std::string command = std::string(TONVEL_TOOL_PATH) + " call --output " +
                                    (folder_ / name).string() + " " + options + " 2>" +
                                    (folder_ / (name + ".log")).string();
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    nlohmann::json Report(const std::string& name) {
        return nlohmann::json::parse(Slurp(folder_ / name / "report.json"));
    }
    std::string Log(const std::string& name) { return Slurp(folder_ / (name + ".log")); }
    std::string Files(const std::string& name) {
        std::string all;
        for (const char* file :
             {"report.json", "report.html", "A_loudspeaker.wav", "B_loudspeaker.wav",
              "A_microphone_clean.wav", "B_microphone_clean.wav"})
            all += Slurp(folder_ / name / file);
        return all;
    }

    fs::path folder_;
};

// The seconds of a direction's mouth to ear measured from `fromMs` on: the
// far loudspeaker carried the talker's speech, in time, then.
int SecondsCarriedFrom(const nlohmann::json& direction, std::uint64_t fromMs) {
    int seconds = 0;
    for (const auto& window : direction["mouth_to_ear"]["over_time"])
        if (window["ms"].get<std::uint64_t>() >= fromMs && !window["delay_ms"].is_null()) ++seconds;
    return seconds;
}

constexpr std::uint64_t kDurationMs = 20000;

// The shipped talkers: A alone 0.5-7.7 s, B alone 8.8-16.5 s, A again
// 17.6 s on. Each removal falls where the device carries speech, so its gap
// is the change's, not a pause's: a microphone while its talker talks, a
// loudspeaker while the far talker does; seconds after that talker began,
// so that a direction left one way has carried speech (a call whose
// direction carried none fails).
struct TChange {
    const char* name;
    const char* option;
    char party;  // whose device
    bool microphone;
    std::uint64_t atMs;
    bool newDevice;
};

const TChange kChanges[] = {
    {"a_mic", "--remove-a-mic 3", 'A', true, 3000, true},
    {"a_speaker", "--remove-a-speaker 12", 'A', false, 12000, true},
    {"b_mic", "--remove-b-mic 12", 'B', true, 12000, true},
    {"b_speaker", "--remove-b-speaker 3", 'B', false, 3000, true},
    {"a_mic_none", "--remove-a-mic 3 --no-new-device", 'A', true, 3000, false},
    {"a_speaker_none", "--remove-a-speaker 12 --no-new-device", 'A', false, 12000, false},
    {"b_mic_none", "--remove-b-mic 12 --no-new-device", 'B', true, 12000, false},
    {"b_speaker_none", "--remove-b-speaker 3 --no-new-device", 'B', false, 3000, false},
};

TEST_F(CallDeviceChangeTest, ARemovedDeviceIsStartedAgainOnTheNewOneOrTriedForAsLongAsAllowed) {
    for (const TChange& c : kChanges) {
        SCOPED_TRACE(c.name);
        const std::string options =
            std::string("--duration ") + std::to_string(kDurationMs / 1000) + " " + c.option;
        ASSERT_EQ(Call(c.name, options), 0) << Log(c.name);
        const nlohmann::json report = Report(c.name);
        ASSERT_TRUE(report.contains("device_changes")) << report.dump();
        ASSERT_EQ(report["device_changes"].size(), 1u) << report["device_changes"].dump();
        const auto& change = report["device_changes"][0];
        const std::string party(1, c.party);
        const std::string device = "tonvel-call-" + party + (c.microphone ? "-mic" : "-speaker");
        EXPECT_EQ(change["party"], party);
        EXPECT_EQ(change["kind"], c.microphone ? "microphone" : "loudspeaker");
        EXPECT_EQ(change["device"], device);
        EXPECT_EQ(change["removed_at_ms"], c.atMs);
        // The component told the party through its listener.
        EXPECT_NE(Log(c.name).find(c.microphone ? "Something went wrong with the audio (88890004)"
                                                : "The device stopped working (88890004)"),
                  std::string::npos)
            << Log(c.name);
        EXPECT_NE(Log(c.name).find(party + "'s " + (c.microphone ? "microphone " : "loudspeaker ") +
                                   device + " went away"),
                  std::string::npos)
            << Log(c.name);
        ASSERT_FALSE(change["gap_ms"].is_null());
        const auto gapMs = change["gap_ms"].get<std::uint64_t>();
        // The direction the device carried: a microphone's talker's, or the
        // far talker's into a loudspeaker.
        const int talker = (c.party == 'A') == c.microphone ? 0 : 1;
        const auto& carried = report["directions"][static_cast<std::size_t>(talker)];
        const auto& other = report["directions"][static_cast<std::size_t>(1 - talker)];
        if (c.newDevice) {
            // Started again at the first attempt, within the first poll
            // periods after the removal.
            ASSERT_FALSE(change["restarted_at_ms"].is_null());
            const auto restartedMs = change["restarted_at_ms"].get<std::uint64_t>();
            EXPECT_GE(restartedMs, c.atMs);
            EXPECT_LE(restartedMs, c.atMs + 50);
            EXPECT_EQ(change["attempts"], 1);
            EXPECT_EQ(change["new_device"], device + "-2");
            // A gap there was, and no longer than the restart plus a second.
            EXPECT_GT(gapMs, 0u);
            EXPECT_EQ(change["gap_bound_ms"], restartedMs - c.atMs + 1000);
            EXPECT_LE(gapMs, restartedMs - c.atMs + 1000);
            EXPECT_TRUE(change["gap_within_bound"].get<bool>());
            // The talker's speech goes on through the new device, in time
            // (the room and the recordings kept the call's timeline).
            EXPECT_GE(SecondsCarriedFrom(carried, c.atMs + 1000), 1) << carried["mouth_to_ear"];
        } else {
            // Ten attempts 100 ms apart, none started: silence to the end,
            // the call going on one way.
            EXPECT_TRUE(change["restarted_at_ms"].is_null());
            EXPECT_TRUE(change["new_device"].is_null());
            EXPECT_EQ(change["attempts"], 10);
            EXPECT_GE(gapMs, kDurationMs - c.atMs);
            EXPECT_TRUE(change["gap_bound_ms"].is_null());
            EXPECT_EQ(SecondsCarriedFrom(carried, c.atMs + 1000), 0) << carried["mouth_to_ear"];
        }
        // The other way is untouched by the change.
        EXPECT_GE(SecondsCarriedFrom(other, 0), 3) << other["mouth_to_ear"];
        // The recordings keep the call's length: the gap is silence in them,
        // not time left out (within the last frame a capture had not
        // finished).
        for (const char* p : {"A", "B"}) {
            const auto mic =
                WavFrames(folder_ / c.name / (std::string(p) + "_microphone_clean.wav"));
            EXPECT_LE(mic, static_cast<std::int64_t>(kDurationMs * 8));
            EXPECT_GE(mic, static_cast<std::int64_t>(kDurationMs * 8 - 160)) << p;
            EXPECT_EQ(WavFrames(folder_ / c.name / (std::string(p) + "_loudspeaker.wav")),
                      static_cast<std::int64_t>(kDurationMs * 48))
                << p;
        }
        // On the virtual clock the same options give the same bytes.
        const std::string again = std::string(c.name) + "_again";
        ASSERT_EQ(Call(again, options), 0) << Log(again);
        EXPECT_TRUE(Files(c.name) == Files(again)) << "a second run differs";
    }
}

// Both of a party's devices at once: the render is started again first, as
// at the call's start, and each gets its own new endpoint.
TEST_F(CallDeviceChangeTest, BothDevicesOfAPartyGoAndBothComeBack) {
    ASSERT_EQ(Call("both", "--duration 20 --remove-b-mic 10 --remove-b-speaker 10"), 0)
        << Log("both");
    const nlohmann::json report = Report("both");
    // Removed at the same moment, the render first.
    ASSERT_EQ(report["device_changes"].size(), 2u);
    for (const auto& change : report["device_changes"]) {
        SCOPED_TRACE(change.dump());
        EXPECT_EQ(change["party"], "B");
        EXPECT_FALSE(change["restarted_at_ms"].is_null());
        EXPECT_TRUE(change["gap_within_bound"].get<bool>());
    }
    const auto& speaker = report["device_changes"][0];
    const auto& mic = report["device_changes"][1];
    EXPECT_EQ(speaker["new_device"], "tonvel-call-B-speaker-2");
    EXPECT_EQ(mic["new_device"], "tonvel-call-B-mic-2");
    EXPECT_LE(speaker["restarted_at_ms"].get<std::uint64_t>(),
              mic["restarted_at_ms"].get<std::uint64_t>());
    EXPECT_GE(SecondsCarriedFrom(report["directions"][1], 11000), 3);
}

// A new loudspeaker is a new echo path: the party's canceller starts afresh
// with it and aligns as at the call's start. Kept across the change, the old
// canceller's reference stayed out of step with the echo for the rest of the
// minute (18.6 dB after start-up against 41.7 dB started afresh).
TEST_F(CallDeviceChangeTest, ANewLoudspeakerGetsACancellerThatAlignsAfresh) {
    ASSERT_EQ(Call("speaker_echo", "--duration 60 --no-wav --remove-a-speaker 12"), 0)
        << Log("speaker_echo");
    const nlohmann::json report = Report("speaker_echo");
    const auto& a = report["cancellers"][0];
    ASSERT_EQ(a["party"], "A");
    ASSERT_FALSE(a["erle_db"].is_null());
    EXPECT_GT(a["erle_db"].get<double>(), 30.0);
}

// A call with no removal writes no device_changes, nor the page's part for
// them.
TEST_F(CallDeviceChangeTest, ACallWithoutChangesSaysNothingOfThem) {
    ASSERT_EQ(Call("plain", "--duration 3"), 0) << Log("plain");
    EXPECT_FALSE(Report("plain").contains("device_changes"));
    EXPECT_EQ(Slurp(folder_ / "plain" / "report.html").find("device-changes"), std::string::npos);
    EXPECT_EQ(Log("plain").find("went away"), std::string::npos);
}

TEST_F(CallDeviceChangeTest, ARemovalOutsideTheCallOrOnALiveAIsAUsageError) {
    const struct {
        const char* options;
        const char* says;
    } cases[] = {
        {"--duration 3 --remove-a-mic 3", "--remove-a-mic 3: a device is removed from 0.1 s"},
        {"--duration 3 --remove-b-speaker 0.05", "--remove-b-speaker 0.05: a device is removed"},
        {"--duration 3 --remove-b-mic -1", "--remove-b-mic -1: a device is removed"},
        {"--live --server unix:/nonexistent/native --remove-a-speaker 1",
         "--remove-a-speaker: in a live call A's devices are real ones"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(Call("usage", c.options), 2);
        EXPECT_NE(Log("usage").find(c.says), std::string::npos) << Log("usage");
        EXPECT_FALSE(fs::exists(folder_ / "usage" / "report.json"));
    }
}

}  // namespace
