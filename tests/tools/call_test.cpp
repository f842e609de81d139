// `tonvel call` end to end: a short call with fixed seeds through the whole
// engine, checked from its outputs as a user would read them.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/byte_hash.h"
#include "tests/support/slurp.h"

namespace {

namespace fs = std::filesystem;

struct TWav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

TWav ReadWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    TWav wav;
    if (!file) return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

// Mean square of channel 0 between two times.
double Energy(const TWav& wav, double fromS, double toS) {
    const auto first = static_cast<std::size_t>(fromS * wav.rate),
               last = static_cast<std::size_t>(toS * wav.rate);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = first; i < last && i * wav.channels < wav.samples.size(); ++i, ++n)
        sum += wav.samples[i * wav.channels] * wav.samples[i * wav.channels];
    return n ? sum / static_cast<double>(n) : 0.0;
}

using tonvel::test::Slurp;

// A talker of our own, at 16 kHz: syllables of noise, 100 to 250 ms each
// with gaps of 30 to 150 ms, from `fromS` to `toS` of `seconds`, silence
// elsewhere. Its timing is known, whatever the shipped talkers say.
void WriteBabble(const fs::path& path, std::uint32_t seed, double seconds, double fromS,
                 double toS) {
    constexpr int kRate = 16000;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> carrier(0.0, 1.0);
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate), 0.0f);
    auto at = static_cast<std::size_t>(fromS * kRate);
    const auto end = std::min(samples.size(), static_cast<std::size_t>(toS * kRate));
    while (at < end) {
        const auto length = static_cast<std::size_t>((0.10 + 0.15 * uniform(random)) * kRate);
        const double level = 0.1 + 0.2 * uniform(random);
        const double peak = 0.2 + 0.6 * uniform(random);
        for (std::size_t i = 0; i < length && at + i < end; ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(length);
            const double shape = x < peak ? x / peak : (1 - x) / (1 - peak);
            samples[at + i] =
                static_cast<float>(std::clamp(level * shape * carrier(random), -1.0, 1.0));
        }
        at += length + static_cast<std::size_t>((0.03 + 0.12 * uniform(random)) * kRate);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

class CallTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tonvel-call-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Call(const std::string& name, const std::string& options) {
        const std::string command = std::string(TONVEL_TOOL_PATH) + " call --output " +
                                    (folder_ / name).string() + " " + options + " 2>" +
                                    (folder_ / (name + ".log")).string();
        fs::create_directories(folder_);
        return std::system(command.c_str());
    }

    fs::path folder_;
};

TEST_F(CallTest, AShortCallCarriesSpeechBothWaysTheSameOnEveryRun) {
    const std::string options = "--duration 10 --seed 7 --loss 5 --jitter 30";
    ASSERT_EQ(Call("one", options), 0) << Slurp(folder_ / "one.log");
    ASSERT_EQ(Call("two", options), 0);
    for (const char* file : {"A_loudspeaker.wav", "B_loudspeaker.wav", "A_microphone_clean.wav",
                             "B_microphone_clean.wav", "report.json", "report.html"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::exists(folder_ / "one" / file));
        // Compared without printing: a difference in a WAV would fill the log.
        EXPECT_TRUE(Slurp(folder_ / "one" / file) == Slurp(folder_ / "two" / file))
            << "two runs differ";
    }

    // A talks from 0.5 s to 7.7 s, B from 8.8 s on; each is heard at the far
    // loudspeaker a few hundred milliseconds later, well above what it plays
    // while its talker is silent. Between the turns, before B's echo can
    // come back through A's canceller, B's loudspeaker is quiet again.
    const TWav atB = ReadWav(folder_ / "one" / "B_loudspeaker.wav");
    const TWav atA = ReadWav(folder_ / "one" / "A_loudspeaker.wav");
    EXPECT_EQ(atB.rate, 48000);
    EXPECT_GT(Energy(atB, 1.0, 7.0), 100 * Energy(atB, 0.0, 0.4));
    EXPECT_GT(Energy(atA, 9.2, 10.0), 10 * Energy(atA, 0.0, 0.4));
    EXPECT_GT(Energy(atB, 1.0, 7.0), 10 * Energy(atB, 8.3, 9.2)) << "A is silent after its turn";

    const nlohmann::json report = nlohmann::json::parse(Slurp(folder_ / "one" / "report.json"));
    EXPECT_TRUE(report["component_can_unload"].get<bool>());
    for (const auto& direction : report["directions"]) {
        SCOPED_TRACE(direction["name"].get<std::string>());
        const auto sent = direction["packets_sent"].get<int>();
        EXPECT_NEAR(sent, 500, 2) << "one packet per 20 ms";
        // What the receiver was given is exactly what the network did not drop
        // (or still carried when the call ended).
        EXPECT_EQ(direction["packets_received"].get<int>() +
                      direction["packets_in_flight_at_end"].get<int>(),
                  sent - direction["packets_lost"].get<int>());
        EXPECT_LE(direction["packets_in_flight_at_end"].get<int>(), 4);
        EXPECT_GT(direction["packets_lost"].get<int>(), 0);
        EXPECT_GE(direction["network_delay"]["mean_ms"].get<double>(), 40);
        EXPECT_LE(direction["network_delay"]["max_ms"].get<int>(), 70);
        // The receiving playout's own account: the losses were concealed.
        EXPECT_GT(direction["playout"]["concealed_chunks"].get<int>(), 0);
        EXPECT_GT(direction["playout"]["mean_delay_ms"].get<double>(), 0);
    }
    const int mouthToEar = report["directions"][0]["mouth_to_ear_ms"].get<int>();
    EXPECT_GT(mouthToEar, 40);
    EXPECT_LT(mouthToEar, 500);
    EXPECT_EQ(report["directions"][0]["mouth_to_ear"]["median_ms"].get<int>(), mouthToEar);
    // A canceller's enhancement counts only once it has had its far-end
    // single talk; short of it, it says so.
    for (const auto& canceller : report["cancellers"]) {
        SCOPED_TRACE(canceller["party"].get<std::string>());
        const auto& startup = canceller["startup"];
        if (canceller["erle_db"].is_null()) {
            EXPECT_TRUE(startup["converged_at_ms"].is_null());
            EXPECT_FALSE(canceller["erle_reason"].get<std::string>().empty());
        } else {
            EXPECT_GT(canceller["erle_db"].get<double>(), 20.0);
            EXPECT_GE(startup["converged_at_ms"].get<int>(),
                      startup["far_single_talk_needed_ms"].get<int>());
        }
    }
}

// The stretches of `wav` where its talker speaks, in seconds: 10 ms blocks
// whose peak is above -40 dBFS, pauses shorter than 0.6 s (between the
// sentences of one turn) bridged.
std::vector<std::pair<double, double>> Speech(const TWav& wav) {
    const auto block = static_cast<std::size_t>(wav.rate / 100);
    const std::size_t frames = wav.samples.size() / static_cast<std::size_t>(wav.channels);
    std::vector<std::pair<double, double>> turns;
    for (std::size_t first = 0; first < frames; first += block) {
        float peak = 0;
        for (std::size_t i = first; i < std::min(frames, first + block); ++i)
            peak = std::max(peak, std::fabs(wav.samples[i * wav.channels]));
        if (peak < 0.01f) continue;
        const double from = static_cast<double>(first) / wav.rate, to = from + 0.01;
        if (!turns.empty() && from - turns.back().second < 0.6)
            turns.back().second = to;
        else
            turns.emplace_back(from, to);
    }
    return turns;
}

// The talkers the call ships are the scene the help and the README state: 30 s
// each, A alone long enough for B's canceller to converge and then B alone
// for A's, a second or more of silence between turns, one more turn alone each,
// one stretch of double talk late in the call, and silence at the end; the
// call lasts the whole scene unless told otherwise.
TEST_F(CallTest, TheShippedTalkersTakeTheTurnsTheHelpStates) {
    const std::vector<std::pair<double, double>> stated[2] = {
        {{0.5, 7.7}, {17.6, 21.1}, {25.6, 28.8}}, {{8.8, 16.5}, {22.1, 27.6}}};
    const char* const files[2] = {"talker_a_16k.wav", "talker_b_16k.wav"};
    std::vector<std::pair<double, double>> measured[2];
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(files[p]);
        const TWav wav = ReadWav(fs::path(TONVEL_DATA_DIR) / files[p]);
        EXPECT_EQ(wav.rate, 16000);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.samples.size(), 30u * 16000u);
        const auto& turns = measured[p] = Speech(wav);
        ASSERT_EQ(turns.size(), stated[p].size());
        for (std::size_t k = 0; k < turns.size(); ++k) {
            EXPECT_NEAR(turns[k].first, stated[p][k].first, 0.05) << "turn " << k;
            EXPECT_NEAR(turns[k].second, stated[p][k].second, 0.05) << "turn " << k;
        }
    }
    // Single talk first, A's turn then B's, each over 7 s; a second of
    // silence before each turn that answers; the overlap is the last turns'.
    const auto& a = measured[0];
    const auto& b = measured[1];
    EXPECT_GT(a[0].second - a[0].first, 7.0);
    EXPECT_GT(b[0].second - b[0].first, 7.0);
    EXPECT_GE(b[0].first - a[0].second, 1.0);
    EXPECT_GE(a[1].first - b[0].second, 1.0);
    EXPECT_GE(b[1].first - a[1].second, 1.0);
    EXPECT_GE(a[1].second - a[1].first, 3.0) << "A alone again";
    EXPECT_GE(a[2].first - b[1].first, 3.0) << "B alone again";
    EXPECT_NEAR(b[1].second - a[2].first, 2.0, 0.1) << "the double talk";
    EXPECT_LE(a[2].second, 29.0) << "silence at the end";

    fs::create_directories(folder_);
    ASSERT_EQ(std::system((std::string(TONVEL_TOOL_PATH) + " call --help >" +
                           (folder_ / "help.txt").string())
                              .c_str()),
              0);
    const std::string said = Slurp(folder_ / "help.txt");
    for (const char* text :
         {"--duration FLOAT=30 ", "30 s conversation in turns", "A alone 0.5-7.7 s", "8.8-16.5 s",
          "A alone 17.6-21.1 s", "B 22.1-27.6 s", "A 25.6-28.8 s", "double talk 25.6-27.6 s",
          "A talker shorter than the call starts"})
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
}

// Only B talks, for twelve seconds: A's canceller has its far-end single
// talk from the start, and its enhancement after start-up leaves the
// start out. B's speech is found at A's loudspeaker second by second; A's
// silence is not a failure.
TEST_F(CallTest, OneTalkerAloneIsMeasuredSecondBySecondAndTheCancellerAfterItsStart) {
    fs::create_directories(folder_);
    WriteBabble(folder_ / "silent.wav", 1, 12, 0, 0);
    WriteBabble(folder_ / "talking.wav", 2, 12, 0, 12);
    ASSERT_EQ(
        Call("alone", "--duration 12 --no-wav --talker-a " + (folder_ / "silent.wav").string() +
                          " --talker-b " + (folder_ / "talking.wav").string()),
        0)
        << Slurp(folder_ / "alone.log");
    const nlohmann::json report = nlohmann::json::parse(Slurp(folder_ / "alone" / "report.json"));
    const auto& aToB = report["directions"][0];
    EXPECT_TRUE(aToB["speech_carried"].is_null());
    EXPECT_EQ(aToB["speech_carried_reason"], "A did not speak");
    EXPECT_TRUE(aToB["mouth_to_ear_ms"].is_null());
    EXPECT_EQ(aToB["mouth_to_ear"]["seconds_with_speech"], 0);

    const auto& bToA = report["directions"][1];
    EXPECT_EQ(bToA["speech_carried"], true);
    const auto& mouthToEar = bToA["mouth_to_ear"];
    EXPECT_GE(mouthToEar["seconds_with_speech"].get<int>(), 11);
    EXPECT_GE(mouthToEar["seconds_measured"].get<int>(), 8);
    EXPECT_TRUE(mouthToEar["reason"].is_null());
    const int median = mouthToEar["median_ms"].get<int>();
    EXPECT_GT(median, 40 + 20) << "at least the network's delay";
    EXPECT_LT(median, 500);
    EXPECT_EQ(bToA["mouth_to_ear_ms"].get<int>(), median);
    EXPECT_LE(mouthToEar["min_ms"].get<int>(), median);
    EXPECT_GE(mouthToEar["max_ms"].get<int>(), median);
    bool medianIsASecond = false;
    for (const auto& window : mouthToEar["over_time"]) {
        if (window["delay_ms"].is_null()) continue;
        EXPECT_GE(window["correlation"].get<double>(), mouthToEar["min_correlation"].get<double>());
        medianIsASecond |= window["delay_ms"].get<int>() == median;
    }
    EXPECT_TRUE(medianIsASecond) << "the median is one second's own delay";

    const auto& a = report["cancellers"][0];
    ASSERT_FALSE(a["erle_db"].is_null()) << a["erle_reason"];
    const auto& startup = a["startup"];
    EXPECT_EQ(startup["far_single_talk_needed_ms"], 5000);
    EXPECT_GE(startup["converged_at_ms"].get<int>(), 5000);
    EXPECT_LT(startup["converged_at_ms"].get<int>(), 7000);
    EXPECT_LT(startup["first_seconds_erle_db"].get<double>(), a["erle_db"].get<double>());
    EXPECT_GT(a["erle_db"].get<double>(), 20.0);
    EXPECT_EQ(a["erle_over_time"].size(), 12u);
    EXPECT_EQ(a["double_talk"]["ms"], 0);
    EXPECT_TRUE(a["double_talk"]["near_talker_kept_db"].is_null());

    // What the network lost, packet by packet, and the playout per interval.
    for (const auto& direction : report["directions"]) {
        EXPECT_EQ(direction["packets_lost_at_ms"].size(),
                  direction["packets_lost"].get<std::size_t>());
        std::uint64_t late = 0, concealed = 0;
        for (const auto& sample : direction["playout_over_time"]) {
            late += sample["late_frames"].get<std::uint64_t>();
            concealed += sample["concealed_chunks"].get<std::uint64_t>();
        }
        EXPECT_LE(late, direction["playout"]["frames_late"].get<std::uint64_t>());
        EXPECT_LE(concealed, direction["playout"]["concealed_chunks"].get<std::uint64_t>());
        EXPECT_GT(concealed, 0u);
    }
}

// The call's output, bit for bit, for two short option sets: a change to
// the call's code that is meant to leave its behaviour alone must leave
// these alone. A change meant to alter what the call hears or reports
// updates them, in a commit that says so.
TEST_F(CallTest, AShortCallGivesThePinnedBytes) {
    struct {
        const char* name;
        const char* options;
        std::uint64_t hashes[5];  // in the order of `files`
    } const cases[] = {
        {"default",
         "--duration 3",
         {0x97e867e425c10de0ull, 0x77d9a974dc6291d4ull, 0xd4b6e497926882dfull,
          0x31b4f8523b475885ull, 0x3b970fc6db4391a9ull}},
        {"g726_noisy_reordering",
         "--duration 3 --codec 4 --loss 5 --jitter 60 --reorder --noise -50 --seed 3",
         {0xc42d87ca81db4654ull, 0xce4d385a66700d44ull, 0x2c4a692fdbe8e1e7ull,
          0x7409bc4f8570a239ull, 0x8e9c8be9ceab6d13ull}},
    };
    const char* const files[5] = {"A_loudspeaker.wav", "B_loudspeaker.wav",
                                  "A_microphone_clean.wav", "B_microphone_clean.wav",
                                  "report.json"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Call(c.name, c.options), 0) << Slurp(folder_ / (std::string(c.name) + ".log"));
        for (int f = 0; f < 5; ++f) {
            SCOPED_TRACE(files[f]);
            const std::string bytes = Slurp(folder_ / c.name / files[f]);
            ASSERT_FALSE(bytes.empty());
            EXPECT_EQ(tonvel::test::HashBytes(bytes), c.hashes[f])
                << std::hex << "0x" << tonvel::test::HashBytes(bytes);
        }
    }
}

// A recorded trace drives one direction: the packets it marks lost are lost,
// and each arrives after the trace's delay.
TEST_F(CallTest, ATraceDrivesItsDirection) {
    const fs::path trace = fs::path(TONVEL_DATA_DIR) / "playout" / "burst.csv";
    ASSERT_EQ(Call("trace", "--duration 3 --trace-ab " + trace.string()), 0)
        << Slurp(folder_ / "trace.log");
    std::size_t lost = 0, lines = 0;
    std::uint32_t longest = 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++lines;
        const auto first = line.find(','), second = line.find(',', first + 1);
        const std::string arrival = line.substr(second + 1);
        if (arrival.empty()) {
            ++lost;
            continue;
        }
        const auto sent = std::stoul(line.substr(first + 1, second - first - 1));
        longest = std::max<std::uint32_t>(longest,
                                          static_cast<std::uint32_t>(std::stoul(arrival) - sent));
    }
    const nlohmann::json report = nlohmann::json::parse(Slurp(folder_ / "trace" / "report.json"));
    const auto& ab = report["directions"][0];
    ASSERT_EQ(ab["packets_sent"].get<std::size_t>(), lines)
        << "3 s of 20 ms packets: the trace's length";
    EXPECT_EQ(ab["packets_lost"].get<std::size_t>(), lost);
    EXPECT_TRUE(ab["network_model"]["trace"].get<bool>());
    EXPECT_EQ(ab["network_delay"]["max_ms"].get<std::uint32_t>(), longest);
    EXPECT_FALSE(report["directions"][1]["network_model"]["trace"].get<bool>());
}

// The longest network a call takes, ten minutes of delay and as much jitter,
// and the shortest call, one frame: each runs, and its report says what
// happened. In a second of call no packet arrives, so none is received and
// nothing is heard at the far end.
// Every codec carries A's speech to B: the capture encodes only frames of
// the codec's own samples per 20 ms, so a party on SILK at 12 or 16 kHz
// brings its 8 kHz frames to that rate first.
TEST_F(CallTest, EveryCodecCarriesSpeech) {
    for (const int codec : {4, 9, 10, 11}) {
        const std::string name = "codec" + std::to_string(codec);
        SCOPED_TRACE(name);
        ASSERT_EQ(Call(name, "--duration 4 --no-wav --codec " + std::to_string(codec)), 0)
            << Slurp(folder_ / (name + ".log"));
        const nlohmann::json report = nlohmann::json::parse(Slurp(folder_ / name / "report.json"));
        for (const auto& direction : report["directions"]) {
            SCOPED_TRACE(direction["name"].get<std::string>());
            EXPECT_NEAR(direction["packets_sent"].get<int>(), 200, 2) << "one packet per 20 ms";
            EXPECT_GT(direction["packets_received"].get<int>(), 150);
        }
        // A talks from 0.5 s on and is found at B's loudspeaker.
        const auto& aToB = report["directions"][0]["mouth_to_ear_ms"];
        ASSERT_FALSE(aToB.is_null());
        EXPECT_GT(aToB.get<int>(), 40);
        EXPECT_LT(aToB.get<int>(), 500);
    }
}

// The longest network a call takes, ten minutes of delay and as much jitter,
// and the shortest call, one frame: each runs, writes its results, and its
// report says what happened. In a second of call no packet arrives, so
// none is received, nothing of either talker is heard at the far end, and
// the call fails for it; in one frame nobody speaks, and nothing fails.
TEST_F(CallTest, TheEdgesOfWhatACallTakesRunAndReportWhatHappened) {
    fs::create_directories(folder_);
    WriteBabble(folder_ / "a.wav", 1, 2, 0, 2);
    WriteBabble(folder_ / "b.wav", 2, 2, 0, 2);
    const std::string talkers = " --talker-a " + (folder_ / "a.wav").string() + " --talker-b " +
                                (folder_ / "b.wav").string();
    struct {
        const char* name;
        const char* options;
        std::uint32_t delayMs, jitterMs;
        int exitCode;
    } const cases[] = {
        {"longest_network", "--duration 1 --delay 600000 --jitter 600000", 600000, 600000, 1},
        {"longest_delay_alone", "--duration 1 --delay 600000 --jitter 0", 600000, 0, 1},
        {"one_frame", "--duration 0.02", 40, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = Call(c.name, std::string(c.options) + " --no-wav" + talkers);
        const std::string log = Slurp(folder_ / (std::string(c.name) + ".log"));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), c.exitCode) << log;
        ASSERT_TRUE(fs::exists(folder_ / c.name / "report.html"));
        const nlohmann::json report =
            nlohmann::json::parse(Slurp(folder_ / c.name / "report.json"));
        for (const auto& direction : report["directions"]) {
            const std::string name = direction["name"].get<std::string>();
            SCOPED_TRACE(name);
            EXPECT_EQ(direction["network_model"]["delay_ms"].get<std::uint32_t>(), c.delayMs);
            EXPECT_EQ(direction["network_model"]["jitter_ms"].get<std::uint32_t>(), c.jitterMs);
            const auto sent = direction["packets_sent"].get<std::uint64_t>();
            const auto lost = direction["packets_lost"].get<std::uint64_t>();
            EXPECT_GE(sent, 1u);
            EXPECT_EQ(direction["packets_received"].get<std::uint64_t>(), 0u);
            EXPECT_EQ(direction["packets_in_flight_at_end"].get<std::uint64_t>(), sent - lost);
            // Nothing arrived: no delay, no mouth to ear, and why.
            EXPECT_TRUE(direction["network_delay"].is_null()) << "no packet arrived";
            EXPECT_TRUE(direction["mouth_to_ear_ms"].is_null());
            EXPECT_TRUE(direction["mouth_to_ear"]["median_ms"].is_null());
            EXPECT_EQ(direction["mouth_to_ear"]["reason"], "no packet arrived");
            EXPECT_EQ(direction["mouth_to_ear"]["seconds_measured"], 0);
            if (!direction["playout"].is_null()) {
                EXPECT_TRUE(direction["playout"]["mean_delay_ms"].is_null()) << "nothing buffered";
            }
            EXPECT_NE(log.find(name + ": " + std::to_string(sent) + " packets sent, " +
                               std::to_string(lost) + " lost"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("mouth to ear not measured (no packet arrived)"), std::string::npos);
            const std::string error = "error: " + name + ": " +
                                      (name == "A to B" ? "B's loudspeaker carried none of A's"
                                                        : "A's loudspeaker carried none of B's") +
                                      " speech: no packet arrived";
            if (c.exitCode == 0) {
                EXPECT_TRUE(direction["speech_carried"].is_null());
                EXPECT_EQ(log.find("error:"), std::string::npos) << log;
            } else {
                EXPECT_EQ(direction["speech_carried"], false);
                EXPECT_EQ(direction["speech_carried_reason"],
                          error.substr(std::string("error: ").size() + name.size() + 2));
                EXPECT_NE(log.find(error), std::string::npos) << log;
            }
        }
    }
}

// A trace shorter than the call starts over, and says so; the direction on a
// trace reports the trace's own figures, not the model's it did not use,
// while the other direction keeps the model's.
TEST_F(CallTest, ATraceReportsItsOwnFiguresAndWhenItStartsOver) {
    fs::create_directories(folder_);
    const fs::path allLost = folder_ / "all_lost.csv";
    std::ofstream(allLost) << "# four frames, none arrives\n0,0,\n1,20,\n2,40,\n3,60,\n";
    const fs::path playout = fs::path(TONVEL_DATA_DIR) / "playout";
    struct {
        const char* name;
        const char* flag;  // the direction the trace drives
        fs::path trace;
        const char* duration;
        nlohmann::json figures;  // the trace's, as report.json gives them
    } const cases[] = {
        {"burst_over_ten_seconds",
         "--trace-ab",
         playout / "burst.csv",
         "10",
         {{"frames", 150},
          {"duration_ms", 3000},
          {"starts_over", 3},
          {"loss_percent", 3.33},
          {"mean_delay_ms", 40.0},
          {"interarrival_jitter_ms", 0.0}}},
        {"delay_step_over_ten_seconds_b_to_a",
         "--trace-ba",
         playout / "delay_step.csv",
         "10",
         // 75 frames at 40 ms and 75 at 140: one step of 100 ms in 149.
         {{"frames", 150},
          {"duration_ms", 3000},
          {"starts_over", 3},
          {"loss_percent", 0.0},
          {"mean_delay_ms", 90.0},
          {"interarrival_jitter_ms", 0.7}}},
        {"steady_as_long_as_the_call",
         "--trace-ab",
         playout / "steady.csv",
         "3",
         {{"frames", 150},
          {"duration_ms", 3000},
          {"starts_over", 0},
          {"loss_percent", 0.0},
          {"mean_delay_ms", 40.0},
          {"interarrival_jitter_ms", 0.0}}},
        {"nothing_arrives",
         "--trace-ab",
         allLost,
         "1",
         {{"frames", 4},
          {"duration_ms", 80},
          {"starts_over", 12},
          {"loss_percent", 100.0},
          {"mean_delay_ms", nullptr},
          {"interarrival_jitter_ms", nullptr}}},
    };
    const nlohmann::json model = {{"delay_ms", 40},       {"jitter_ms", 20},  {"loss_percent", 3.0},
                                  {"burst_packets", 2.0}, {"reorder", false}, {"trace", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = (folder_ / (std::string(c.name) + ".log")).string();
        const int status = Call(c.name, std::string("--no-wav --duration ") + c.duration + " " +
                                            c.flag + " " + c.trace.string());
        ASSERT_TRUE(WIFEXITED(status));
        const nlohmann::json report =
            nlohmann::json::parse(Slurp(folder_ / c.name / "report.json"));
        const int traced = std::string(c.flag) == "--trace-ab" ? 0 : 1;
        // A trace on which nothing arrives carries none of its talker's
        // speech, which fails the call if the talker spoke; every other
        // trace carries it.
        const bool nothingArrives = c.figures["mean_delay_ms"].is_null();
        bool failed = false;
        for (const auto& d : report["directions"]) failed |= d["speech_carried"] == false;
        EXPECT_EQ(WEXITSTATUS(status), failed ? 1 : 0) << Slurp(log);
        EXPECT_TRUE(nothingArrives || !failed) << Slurp(log);
        const auto& direction = report["directions"][traced];
        nlohmann::json expected = c.figures;
        expected["trace"] = true;
        EXPECT_EQ(direction["network_model"], expected);
        EXPECT_EQ(report["directions"][1 - traced]["network_model"], model);

        // The call took the trace's entries in turn, starting over: its losses
        // are the trace's over as many packets as it sent.
        std::vector<bool> lost;
        std::ifstream in(c.trace);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lost.push_back(line.back() == ',');
        const auto sent = direction["packets_sent"].get<std::size_t>();
        std::size_t expectedLost = 0;
        for (std::size_t k = 0; k < sent; ++k) expectedLost += lost[k % lost.size()];
        EXPECT_EQ(direction["packets_lost"].get<std::size_t>(), expectedLost);
        const auto startsOver = c.figures["starts_over"].get<std::size_t>();
        EXPECT_EQ((sent - 1) / lost.size(), startsOver);

        const std::string name = direction["name"].get<std::string>();
        const std::string said = Slurp(log);
        const std::string html = Slurp(folder_ / c.name / "report.html");
        if (startsOver > 0) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "the trace %s (%zu frames, %.1f s) is shorter than the call's %zu "
                          "packets: it starts over %zu times",
                          name.c_str(), lost.size(), lost.size() * 0.02, sent, startsOver);
            EXPECT_NE(said.find(line), std::string::npos) << said;
            EXPECT_NE(html.find("started over " + std::to_string(startsOver) + " times"),
                      std::string::npos);
        } else {
            EXPECT_EQ(said.find("starts over"), std::string::npos) << said;
        }
        const char* ids[2] = {"id=\"trace-ab\"", "id=\"trace-ba\""};
        EXPECT_NE(html.find(ids[traced]), std::string::npos);
        EXPECT_EQ(html.find(ids[1 - traced]), std::string::npos) << "the model's direction";
        if (nothingArrives) {
            EXPECT_NE(html.find("mean one-way delay not measured"), std::string::npos);
            EXPECT_TRUE(direction["mouth_to_ear_ms"].is_null());
            EXPECT_EQ(direction["mouth_to_ear"]["reason"], "no packet arrived");
            EXPECT_NE(direction["speech_carried"], true);
        }
    }
}

TEST_F(CallTest, BadInputIsRefusedAndLeavesNoResultBehind) {
    // A talker at 12 kHz, a rate no microphone of the engine has.
    fs::create_directories(folder_);
    const fs::path odd = folder_ / "talker_12k.wav";
    SF_INFO info{};
    info.samplerate = 12000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(odd.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> silence(12000, 0.0f);
    sf_writef_float(file, silence.data(), 12000);
    sf_close(file);

    struct {
        const char* name;
        std::string options;
        int exitCode;
    } const cases[] = {
        {"missing_talker", "--talker-a /nonexistent/a.wav", 2},
        {"unknown_codec", "--codec 5", 2},
        {"unknown_option", "--loudness 3", 2},
        {"rate_the_engine_cannot_take", "--talker-b " + odd.string(), 1},
        // Each device's clock, bounded, and its stalls within the call.
        {"drift_beyond_a_hundredth", "--drift-a-mic 10001", 2},
        {"drift_not_whole", "--drift-b-speaker 1.5", 2},
        {"device_jitter_beyond_100_ms", "--jitter-b-mic 101", 2},
        {"stall_without_its_length", "--stall-a-mic 0.5", 2},
        {"stall_after_the_call", "--stall-a-mic 1:100", 2},
        {"stall_of_no_length", "--stall-b-mic 0.2:0", 2},
        {"stall_beyond_ten_seconds", "--stall-b-mic 0.2:10001", 2},
        {"stall_of_a_negative_time", "--stall-b-speaker -0.2:10", 2},
        {"stalls_that_overlap", "--stall-a-speaker 0.1:300 --stall-a-speaker 0.3:10", 2},
        {"loudspeaker_overrun", "--stall-b-speaker 0.1:10:overrun", 2},
        {"stall_with_another_third_field", "--stall-a-mic 0.1:10:drop", 2},
        {"output_not_a_folder", "", 1},
    };
    std::ofstream(folder_ / "output_not_a_folder") << "a file in the way";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = Call(c.name, "--duration 1 " + c.options);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode)
            << Slurp(folder_ / (std::string(c.name) + ".log"));
        EXPECT_FALSE(fs::exists(folder_ / c.name / "report.json"));
        EXPECT_FALSE(Slurp(folder_ / (std::string(c.name) + ".log")).empty())
            << "a reason on stderr";
    }
}

// The WAV files are written as the call goes: one that cannot be written
// (a link to a full device) ends the call with the reason, and nothing of
// the call stays behind, neither the other files' temporaries nor a report.
TEST_F(CallTest, AWavThatCannotBeWrittenFailsTheCallAndLeavesNothingHalfWritten) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path out = folder_ / "full";
    fs::create_directories(out);
    fs::create_symlink("/dev/full", out / "A_loudspeaker.wav");
    const int status = Call("full", "--duration 2");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Slurp(folder_ / "full.log")
                  .find("cannot write " + (out / "A_loudspeaker.wav").string() +
                        ": No space left on device"),
              std::string::npos)
        << Slurp(folder_ / "full.log");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"A_loudspeaker.wav"}) << "only the link itself";
}

// The report's two files are written under their temporary names and
// renamed only once both are whole: one that cannot be written (a link to a
// full device) fails the call with the reason and leaves neither file.
TEST_F(CallTest, AReportFileThatCannotBeWrittenLeavesNeither) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const std::string file : {"report.json", "report.html"}) {
        SCOPED_TRACE(file);
        const fs::path out = folder_ / ("full_" + file);
        fs::create_directories(out);
        fs::create_symlink("/dev/full", out / file);
        const int status = Call(out.filename().string(), "--duration 2 --no-wav");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string log = Slurp(folder_ / (out.filename().string() + ".log"));
        EXPECT_NE(log.find("cannot write " + (out / file).string() + ": No space left on device"),
                  std::string::npos)
            << log;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(out))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{file}) << "only the link itself";
    }
}

// A day's WAV files take 69 GB: on a disk with less free, the call is
// refused before it starts, not ended hours into it.
TEST_F(CallTest, ACallWhoseWavsTheDiskCannotHoldIsRefusedBeforeItStarts) {
    fs::create_directories(folder_);
    if (fs::space(folder_).available >= std::uintmax_t{86'400'000} * 800)
        GTEST_SKIP() << "the disk holds a day's WAV files";
    const int status = Call("day", "--duration 86400");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Slurp(folder_ / "day.log").find("the WAV files of a call of 86400 s take 69.12 GB"),
              std::string::npos)
        << Slurp(folder_ / "day.log");
    EXPECT_TRUE(fs::is_empty(folder_ / "day"));
}

}  // namespace
