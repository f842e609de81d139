// The two echo cancellers of a call, each taken from the outside as the call
// records it: what its microphone heard against what the canceller left,
// over the frames where only its far end talked, once it has had 10 s of
// such frames to adapt on.
//
// A conversation is not symmetric in time: someone speaks first, and the two
// cancellers live through different histories (the first speaker hears its
// own voice come back while the other side's canceller is still new). Their
// residual echo suppression follows that history, so in one call their
// figures differ by 15 dB. The scene is therefore mirrored rather than made
// symmetric: the same two voices in the same turns, once with A speaking
// first and once with B. Each party's canceller must match the other
// party's in the mirrored call; all that differs then is the party itself
// (its order of start, its threads' phase, its far-end feed, its room, any
// state the two cancellers of one process share), and it must not matter.
// Loss in bursts must not cost either canceller more than a little.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tonvel/client.h>

#include "tests/support/component_fixture.h"
#include "tests/support/speech_data.h"
#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTalkerRateHz = 16000;
constexpr std::uint32_t kCallMs = 30000;
// Each 10 s, the first speaker from 0.3 s to 5 s, the second from 5.3 s to 10 s.
constexpr double kPeriodS = 10.0;
constexpr double kTurnStartsS[2] = {0.3, 5.3};
constexpr double kTurnS = 4.7;
constexpr std::size_t kAdaptFrames = 500;   // 10 s of far-end single talk
constexpr std::size_t kLeastMeasured = 50;  // 1 s of it after that
constexpr double kMirrorToleranceDb = 3.0;
constexpr double kLossToleranceDb = 3.0;

// The two voices: the 16 kHz utterance, and the 8 kHz one brought up to
// 16 kHz (a different speaker and text).
std::vector<std::int16_t> VoiceSamples(int voice) {
    if (voice == 0) return test::SpeechAt(kTalkerRateHz);
    const std::vector<std::int16_t>& low = test::Speech8k();
    std::vector<std::int16_t> up;
    for (std::size_t i = 0; i + 1 < low.size(); ++i) {
        up.push_back(low[i]);
        up.push_back(static_cast<std::int16_t>((low[i] + low[i + 1]) / 2));
    }
    return up;
}

// The voice of `turn` (0: the first speaker's) repeated through that turn of
// every period, silence elsewhere.
std::vector<std::int16_t> Talker(int turn) {
    const std::vector<std::int16_t> speech = VoiceSamples(turn);
    std::vector<std::int16_t> talker(std::size_t{kCallMs} * kTalkerRateHz / 1000, 0);
    for (double period = 0; period * 1000 < kCallMs; period += kPeriodS) {
        const auto from = static_cast<std::size_t>((period + kTurnStartsS[turn]) * kTalkerRateHz);
        const auto to =
            static_cast<std::size_t>((period + kTurnStartsS[turn] + kTurnS) * kTalkerRateHz);
        for (std::size_t i = from; i < to && i < talker.size(); ++i)
            talker[i] = speech[(i - from) % speech.size()];
    }
    return talker;
}

double FrameEnergy(const std::vector<float>& samples, std::size_t at, std::size_t count) {
    double sum = 0;
    for (std::size_t i = at; i < at + count && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

// The canceller's echo return loss enhancement over the 20 ms frames of far-end
// single talk (its own talker silent for the last half second, its loudspeaker
// playing over the last 100 ms) that come after the first kAdaptFrames of
// them (and from sample `from` on); none when fewer than kLeastMeasured
// come after.
std::optional<double> ErleAfterAdapting(const TPartyResult& party, std::size_t from = 0) {
    constexpr std::size_t kFrame = kFrameSamples;
    constexpr std::size_t kSilentBefore = kEngineRateHz / 2;
    constexpr std::size_t kPlayedBefore = kEngineRateHz / 10;
    constexpr std::size_t kSpeakerPer8k = kSpeakerRateHz / kEngineRateHz;
    const std::size_t n =
        std::min({party.micRaw.size(), party.micClean.size(), party.talker.size()});
    std::size_t singleTalk = 0, measured = 0;
    double raw = 0, clean = 0;
    for (std::size_t at = kSilentBefore; at + kFrame <= n; at += kFrame) {
        if (FrameEnergy(party.talker, at - kSilentBefore, kSilentBefore + kFrame) > 0) continue;
        const double played =
            party.loudspeaker.SquareSum((at - kPlayedBefore) * kSpeakerPer8k, at * kSpeakerPer8k);
        if (played / static_cast<double>(kPlayedBefore * kSpeakerPer8k) < 1e-5) continue;
        if (++singleTalk <= kAdaptFrames || at < from) continue;
        raw += FrameEnergy(party.micRaw, at, kFrame);
        clean += FrameEnergy(party.micClean, at, kFrame);
        ++measured;
    }
    if (measured < kLeastMeasured || raw <= 0) return std::nullopt;
    return 10.0 * std::log10(raw / std::max(clean, 1e-20));
}

struct TScene {
    const char* name;
    int firstSpeaker;  // 0: A speaks first
    double lossPercent;
    double burstPackets;
};

class CallEchoTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tonvel-call-echo-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        library_ = std::make_unique<client::Library>(TONVEL_LIBRARY_PATH);
    }
    void TearDown() override {
        test::ExpectCanUnload(*library_, "an object of the call");
        library_.reset();
        fs::remove_all(folder_);
    }

    std::string WriteTalker(const std::string& name, const std::vector<std::int16_t>& samples) {
        const std::vector<std::uint8_t> bytes = WavBytes(samples, kTalkerRateHz, 1);
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Each party's canceller after adapting, A's then B's.
    std::array<std::optional<double>, 2> Erle(const TScene& scene) {
        SCOPED_TRACE(scene.name);
        TCallOptions options;
        options.durationMs = kCallMs;
        options.keepRecordings = true;  // the check reads the audio itself
        for (int party = 0; party < 2; ++party) {
            const int turn = party == scene.firstSpeaker ? 0 : 1;
            options.talkers[party] =
                WriteTalker(std::string(party == 0 ? "a" : "b") + ".wav", Talker(turn));
        }
        for (TNetworkModel& direction : options.network) {
            direction.jitterMs = 0;
            direction.lossPercent = scene.lossPercent;
            direction.burstPackets = scene.burstPackets;
        }
        const TCallResult result = RunCall(options, *library_);
        EXPECT_TRUE(result.canUnload);
        return {ErleAfterAdapting(result.parties[0]), ErleAfterAdapting(result.parties[1])};
    }

    fs::path folder_;
    std::unique_ptr<client::Library> library_;
};

TEST_F(CallEchoTest, EachCancellerMatchesTheOtherPartysInTheMirroredCallAndLossCostsLittle) {
    const TScene aFirst{"A speaks first", 0, 0.0, 1.0};
    const TScene bFirst{"B speaks first", 1, 0.0, 1.0};
    const TScene aFirstLossy{"A speaks first, 10 % loss in bursts of 3", 0, 10.0, 3.0};
    const auto plain = Erle(aFirst);
    const auto mirrored = Erle(bFirst);
    const auto lossy = Erle(aFirstLossy);
    for (const auto* figures : {&plain, &mirrored, &lossy})
        for (const auto& erle : *figures) ASSERT_TRUE(erle.has_value());
    const auto figures = [&] {
        char text[200];
        std::snprintf(text, sizeof text,
                      "A first: A %.1f dB, B %.1f dB; B first: A %.1f dB, B %.1f dB; A first "
                      "with loss: A %.1f dB, B %.1f dB",
                      *plain[0], *plain[1], *mirrored[0], *mirrored[1], *lossy[0], *lossy[1]);
        return std::string(text);
    };
    SCOPED_TRACE(figures());
    // The first speaker's canceller, then the second's.
    EXPECT_NEAR(*plain[0], *mirrored[1], kMirrorToleranceDb);
    EXPECT_NEAR(*plain[1], *mirrored[0], kMirrorToleranceDb);
    for (int party = 0; party < 2; ++party) {
        SCOPED_TRACE(party == 0 ? "A" : "B");
        EXPECT_GT(*lossy[party], *plain[party] - kLossToleranceDb);
    }
}

// Two minutes of the mirrored scene's first call with devices 1000 ppm off:
// ten times a sound card's error, so that what 100 ppm does in twenty minutes
// shows in two. Against the same call on nominal clocks each canceller keeps
// its figure within 12 dB (a change of the devices' timing alone moves the
// far party's figure by up to 8 dB, the threads' phases with it), and its
// reference stays within a frame and a half of its
// 50 ms: no starving, no resynchronisation. A microphone's overrun and a
// loudspeaker's stall cost no more. A party that fed its far end at
// the loudspeaker's pace and took frames at the microphone's would see its
// echo slide 8 samples a second against the reference, which leaves a
// figure of a few dB, and the reference's fill creep by as much; one that
// did not follow a stall would keep the echo ahead of its reference.
TEST_F(CallEchoTest, EachCancellerKeepsItsFigureWhenItsDevicesClocksPart) {
    constexpr std::uint32_t kDriftCallMs = 120000;
    constexpr double kDriftToleranceDb = 12.0;
    constexpr std::int32_t kNominalFillBytes = 800, kFrameBytes = 320;
    struct TClocks {
        const char* name;
        double ppm[2][2];  // per party: microphone, loudspeaker
        // 40 s in: A's microphone overruns for this long, B's loudspeaker
        // stalls for that long (0: neither). A stall moves the reference's
        // fill for a moment, and the jump in what the device carries leaves
        // a burst of residual echo then; from a second after it each figure
        // is held to the nominal call's over the same stretch.
        std::uint32_t micOverrunMs = 0, speakerStallMs = 0;
    };
    const TClocks cases[] = {
        {"nominal", {{0, 0}, {0, 0}}},
        {"A's microphone fast", {{1000, 0}, {0, 0}}},
        {"A's microphone slow", {{-1000, 0}, {0, 0}}},
        {"B's loudspeaker fast", {{0, 0}, {0, 1000}}},
        {"B's devices both fast", {{0, 0}, {1000, 1000}}},
        {"A's microphone overruns", {{0, 0}, {0, 0}}, 200, 0},
        {"B's loudspeaker stalls", {{0, 0}, {0, 0}}, 0, 100},
    };
    std::array<std::optional<double>, 2> nominal, nominalAfterStall;
    constexpr std::size_t kAfterStall = std::size_t{41} * kEngineRateHz;
    for (const TClocks& c : cases) {
        SCOPED_TRACE(c.name);
        TCallOptions options;
        options.durationMs = kDriftCallMs;
        options.keepRecordings = true;
        for (int party = 0; party < 2; ++party) {
            options.talkers[party] =
                WriteTalker(std::string(party == 0 ? "a" : "b") + ".wav", Talker(party));
            options.captureClock[party].ratePpm = c.ppm[party][0];
            options.renderClock[party].ratePpm = c.ppm[party][1];
        }
        if (c.micOverrunMs) options.captureClock[0].stalls.push_back({40000, c.micOverrunMs, true});
        if (c.speakerStallMs)
            options.renderClock[1].stalls.push_back({40000, c.speakerStallMs, false});
        for (TNetworkModel& direction : options.network) {
            direction.jitterMs = 0;
            direction.lossPercent = 0;
        }
        const TCallResult result = RunCall(options, *library_);
        EXPECT_TRUE(result.canUnload);
        for (int party = 0; party < 2; ++party) {
            SCOPED_TRACE(party == 0 ? "A" : "B");
            const TPartyResult& near = result.parties[party];
            const auto erle = ErleAfterAdapting(near);
            const auto erleAfterStall = ErleAfterAdapting(near, kAfterStall);
            ASSERT_TRUE(erle.has_value());
            ASSERT_TRUE(erleAfterStall.has_value());
            if (&c == &cases[0]) {
                nominal[party] = erle;
                nominalAfterStall[party] = erleAfterStall;
            }
            ASSERT_TRUE(nominal[party].has_value());
            if (c.micOverrunMs || c.speakerStallMs)
                EXPECT_GT(*erleAfterStall, *nominalAfterStall[party] - kDriftToleranceDb);
            else
                EXPECT_GT(*erle, *nominal[party] - kDriftToleranceDb);
            ASSERT_FALSE(near.referenceOverTime.empty());
            EXPECT_EQ(near.referenceOverTime.back().resynchronisations, 0u);
            if (c.micOverrunMs || c.speakerStallMs) continue;
            std::int32_t lowest = kNominalFillBytes, highest = kNominalFillBytes;
            bool owed = false;
            for (const TReferenceSample& sample : near.referenceOverTime) {
                lowest = std::min(lowest, sample.fillBytes);
                highest = std::max(highest, sample.fillBytes);
                owed = owed || sample.deficitBytes > 0;
            }
            EXPECT_FALSE(owed);
            EXPECT_GE(lowest, kNominalFillBytes - kFrameBytes * 3 / 2);
            EXPECT_LE(highest, kNominalFillBytes + kFrameBytes * 3 / 2);
        }
    }
}

}  // namespace
}  // namespace tonvel::tool
