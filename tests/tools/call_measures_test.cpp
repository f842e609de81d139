// The call's measures on signals made here, where the right answer is
// known: mouth to ear per second of speech (across a delay step, and not at
// all against a loudspeaker that plays something else), the canceller's
// enhancement once it had time to adapt and what it keeps of the near
// talker in double talk, and the playout's figures per interval.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/tonvel/call_measures.h"

namespace tonvel::tool {
namespace {

constexpr std::size_t kRate = kEngineRateHz;
constexpr std::size_t kUp = kSpeakerRateHz / kEngineRateHz;

// Syllables of noise, 100 to 250 ms each with gaps of 30 to 150 ms, each at
// its own level within 10 dB and with its own rise and fall: an envelope
// like speech's, a different one for each seed.
std::vector<float> Babble(std::uint32_t seed, double seconds) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> carrier(0.0, 1.0);
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate), 0.0f);
    std::size_t at = 0;
    while (at < out.size()) {
        const auto length = static_cast<std::size_t>((0.10 + 0.15 * uniform(random)) * kRate);
        const double level = 0.1 + 0.2 * uniform(random);
        const double peak = 0.2 + 0.6 * uniform(random);  // where in the syllable it peaks
        for (std::size_t i = 0; i < length && at + i < out.size(); ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(length);
            const double shape = x < peak ? x / peak : (1 - x) / (1 - peak);
            out[at + i] = static_cast<float>(level * shape * carrier(random));
        }
        at += length + static_cast<std::size_t>((0.03 + 0.12 * uniform(random)) * kRate);
    }
    return out;
}

// What a loudspeaker plays at 48 kHz stereo: the 8 kHz `source` held over
// each 48 kHz sample, from `delayMs(t)` ms later, where `t` is the time in
// ms at the loudspeaker.
template <typename Delay>
std::vector<float> Loudspeaker(const std::vector<float>& source, Delay delayMs) {
    std::vector<float> out(source.size() * kUp * kSpeakerChannels, 0.0f);
    for (std::size_t frame = 0; frame < source.size() * kUp; ++frame) {
        const std::size_t ms = frame / (kSpeakerRateHz / 1000);
        const std::size_t delay = delayMs(ms) * (kSpeakerRateHz / 1000);
        if (frame < delay) continue;
        const float v = source[(frame - delay) / kUp];
        for (std::size_t c = 0; c < kSpeakerChannels; ++c) out[frame * kSpeakerChannels + c] = v;
    }
    return out;
}

TEST(CallMeasuresTest, MouthToEarIsMeasuredPerSecondOnBothSidesOfADelayStep) {
    // 250 ms for ten seconds, then 380 ms.
    const std::vector<float> talker = Babble(1, 20);
    const std::vector<float> heard =
        Loudspeaker(talker, [](std::size_t ms) { return ms < 10000 ? 250u : 380u; });
    const TMouthToEar figures = MeasureMouthToEar(talker, heard, 1500);
    EXPECT_TRUE(figures.reason.empty()) << figures.reason;
    EXPECT_EQ(figures.minCorrelation, kMinMouthToEarCorrelation);
    ASSERT_GE(figures.secondsWithSpeech, 18u);
    std::size_t before = 0, after = 0;
    for (const TMouthToEarWindow& window : figures.overTime) {
        SCOPED_TRACE(window.ms);
        // The second whose speech is heard across the step matches neither
        // delay over all of it, and the last is heard after the recording
        // ends; every other second is measured.
        if (window.ms == 9000 || window.ms == 19000) continue;
        ASSERT_TRUE(window.delayMs);
        ASSERT_TRUE(window.correlation);
        EXPECT_GE(*window.correlation, kMinMouthToEarCorrelation);
        EXPECT_NEAR(*window.delayMs, window.ms < 9000 ? 250 : 380, 2);
        ++(window.ms < 9000 ? before : after);
    }
    EXPECT_GE(before, 8u);
    EXPECT_GE(after, 8u);
    // The median is a delay one of the seconds had, not one between.
    ASSERT_TRUE(figures.medianMs && figures.minMs && figures.maxMs);
    EXPECT_TRUE(std::abs(*figures.medianMs - 250) <= 2 || std::abs(*figures.medianMs - 380) <= 2)
        << *figures.medianMs;
    EXPECT_NEAR(*figures.minMs, 250, 2);
    EXPECT_NEAR(*figures.maxMs, 380, 2);
}

// A loudspeaker that plays something other than the talker gives no second,
// however the lags are searched, and says why.
TEST(CallMeasuresTest, MouthToEarIsNotMeasuredWhereTheLoudspeakerCarriesSomethingElse) {
    const std::vector<float> talker = Babble(1, 10);
    std::vector<float> noise(talker.size());
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 0.3);
    for (float& v : noise) v = static_cast<float>(normal(random));
    const auto at = [](std::size_t) { return 250u; };
    struct {
        const char* name;
        std::vector<float> talker, heard;
        std::size_t secondsWithSpeech;
        const char* reason;  // the start of it
    } const cases[] = {
        {"another talker", talker, Loudspeaker(Babble(2, 10), at), 10,
         "no second of speech was found at the far loudspeaker (best correlation 0."},
        {"noise", talker, Loudspeaker(noise, at), 10,
         "no second of speech was found at the far loudspeaker (best correlation "},
        {"the talker's own speech far out of place", talker,
         Loudspeaker(talker, [](std::size_t) { return 4000u; }), 10,
         "no second of speech was found at the far loudspeaker (best correlation "},
        {"silence", talker, std::vector<float>(talker.size() * kUp * kSpeakerChannels, 0.0f), 10,
         "the far loudspeaker was silent while the talker spoke"},
        {"a silent talker", std::vector<float>(talker.size(), 0.0f), Loudspeaker(talker, at), 0,
         "no second of the call had 400 ms of the talker's speech"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMouthToEar figures = MeasureMouthToEar(c.talker, c.heard, 1500);
        EXPECT_FALSE(figures.medianMs);
        EXPECT_EQ(figures.secondsMeasured, 0u);
        EXPECT_EQ(figures.secondsWithSpeech, c.secondsWithSpeech);
        EXPECT_EQ(figures.reason.rfind(c.reason, 0), 0u) << figures.reason;
        for (const TMouthToEarWindow& window : figures.overTime) EXPECT_FALSE(window.delayMs);
    }
}

// A canceller's party over `seconds`: the loudspeaker plays noise from the
// start, the microphone hears its echo, and the cleaned microphone, a frame
// later as the engine hands it back, keeps `kept(ms)` of it.
template <typename Kept>
TPartyResult EchoParty(double seconds, Kept kept) {
    TPartyResult party;
    const auto samples = static_cast<std::size_t>(seconds * kRate);
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<float> played(samples);
    for (float& v : played) v = static_cast<float>(normal(random));
    party.talker.assign(samples, 0.0f);
    party.loudspeaker = SpeakerLevels(Loudspeaker(played, [](std::size_t) { return 0u; }));
    party.micRaw.resize(samples);
    party.micClean.assign(samples, 0.0f);
    for (std::size_t i = 0; i < samples; ++i) {
        party.micRaw[i] = 0.5f * (i >= 400 ? played[i - 400] : 0.0f);
        if (i + kFrameSamples < samples)
            party.micClean[i + kFrameSamples] =
                static_cast<float>(party.micRaw[i] * kept(i * 1000 / kRate));
    }
    return party;
}

TEST(CallMeasuresTest, EchoReturnLossEnhancementCountsOnlyOnceTheCancellerHadTimeToAdapt) {
    // Nothing cancelled for 3 s, then 40 dB. Far-end single talk starts with
    // the second frame (the first has no loudspeaker before it), so the
    // canceller has had its 5 s at 5.02 s.
    const TEchoFigures echo =
        MeasureEcho(EchoParty(12, [](std::size_t ms) { return ms < 3000 ? 1.0 : 0.01; }),
                    kFarSingleTalkNeededMs);
    EXPECT_EQ(echo.farSingleTalkNeededMs, 5000u);
    EXPECT_EQ(echo.convergedAtMs, std::optional<std::uint64_t>(5020));
    ASSERT_TRUE(echo.erleDb) << echo.erleReason;
    EXPECT_NEAR(*echo.erleDb, 40.0, 0.1) << "the start is not counted";
    ASSERT_TRUE(echo.firstSecondsErleDb);
    EXPECT_LT(*echo.firstSecondsErleDb, 10.0);
    EXPECT_EQ(echo.timeTo10DbMs, std::optional<std::uint64_t>(4000));
    EXPECT_EQ(echo.timeTo20DbMs, std::optional<std::uint64_t>(4000));
    ASSERT_EQ(echo.overTime.size(), 12u);
    for (const auto& window : echo.overTime) {
        SCOPED_TRACE(window.ms);
        ASSERT_TRUE(window.erleDb);
        EXPECT_NEAR(*window.erleDb, window.ms < 3000 ? 0.0 : 40.0, 0.1);
    }
    EXPECT_EQ(echo.doubleTalkMs, 0u);
    EXPECT_EQ(echo.doubleTalkReason, "the two talkers never talked at once");

    // Four seconds is not enough to adapt: not measured, and why.
    const TEchoFigures early = MeasureEcho(EchoParty(4, [](std::size_t) { return 0.01; }), 5000);
    EXPECT_FALSE(early.erleDb);
    EXPECT_FALSE(early.convergedAtMs);
    EXPECT_EQ(early.erleReason,
              "the canceller had 4.0 s of far-end single talk, not the 5.0 s it needs to adapt");
    EXPECT_TRUE(early.firstSecondsErleDb);
}

TEST(CallMeasuresTest, DoubleTalkSaysHowMuchOfTheNearTalkerTheCancellerKeeps) {
    // The loudspeaker plays for the first 6 s; the near talker talks from
    // 4 s to 10 s. The device halves it on the way to the microphone, and
    // the canceller passes half of that in double talk, all alone.
    const double seconds = 10;
    const auto samples = static_cast<std::size_t>(seconds * kRate);
    TPartyResult party;
    const std::vector<float> far = Babble(7, seconds), nearTalk = Babble(8, seconds);
    std::vector<float> played(samples, 0.0f);
    party.talker.assign(samples, 0.0f);
    for (std::size_t i = 0; i < samples; ++i) {
        if (i < 6 * kRate) played[i] = far[i] + 0.2f;  // never silent
        if (i >= 4 * kRate) party.talker[i] = nearTalk[i];
    }
    party.loudspeaker = SpeakerLevels(Loudspeaker(played, [](std::size_t) { return 0u; }));
    party.micRaw.assign(samples, 0.0f);
    party.micClean.assign(samples, 0.0f);
    for (std::size_t i = 3; i < samples; ++i) {
        party.micRaw[i] = 0.5f * party.talker[i - 3];
        const bool both = i < 6 * kRate;
        if (i + kFrameSamples < samples)
            party.micClean[i + kFrameSamples] = party.micRaw[i] * (both ? 0.5f : 1.0f);
    }
    const TEchoFigures echo = MeasureEcho(party, 5000);
    EXPECT_NEAR(static_cast<double>(echo.doubleTalkMs), 2000 * 0.8, 400)
        << "the near talker's syllables in the 2 s both play";
    ASSERT_TRUE(echo.nearTalkerKeptDb) << echo.doubleTalkReason;
    EXPECT_NEAR(*echo.nearTalkerKeptDb, -6.0, 0.5);
}

// The measures as a call takes them: in 10 ms harvests, the loudspeaker
// `speakerLeadMs` ahead of the microphone and the talker (or behind), each
// frame and second judged only once all it reads is in. The figures are
// those of the whole recordings at once, to the last bit.
void ExpectSameEcho(const TEchoFigures& streamed, const TEchoFigures& whole) {
    EXPECT_EQ(streamed.erleDb, whole.erleDb);
    EXPECT_EQ(streamed.erleReason, whole.erleReason);
    EXPECT_EQ(streamed.firstSecondsErleDb, whole.firstSecondsErleDb);
    EXPECT_EQ(streamed.convergedAtMs, whole.convergedAtMs);
    EXPECT_EQ(streamed.farSingleTalkMs, whole.farSingleTalkMs);
    EXPECT_EQ(streamed.timeTo10DbMs, whole.timeTo10DbMs);
    EXPECT_EQ(streamed.timeTo20DbMs, whole.timeTo20DbMs);
    ASSERT_EQ(streamed.overTime.size(), whole.overTime.size());
    for (std::size_t w = 0; w < whole.overTime.size(); ++w)
        EXPECT_EQ(streamed.overTime[w].erleDb, whole.overTime[w].erleDb) << w;
    EXPECT_EQ(streamed.doubleTalkMs, whole.doubleTalkMs);
    EXPECT_EQ(streamed.nearTalkerKeptDb, whole.nearTalkerKeptDb);
    EXPECT_EQ(streamed.doubleTalkReason, whole.doubleTalkReason);
}

TEST(CallMeasuresTest, TakenAsTheCallGoesTheFiguresAreThoseOfTheWholeRecordings) {
    // Two minutes: the loudspeaker plays babble for the first 20 s and from
    // 100 s on, the near talker talks from 15 s on (more than the minute
    // of it the lag search takes alone), the canceller keeps a tenth of the
    // echo and all of the near talker, a frame late.
    const double seconds = 120;
    const auto samples = static_cast<std::size_t>(seconds * kRate);
    const std::vector<float> far = Babble(11, seconds), nearTalk = Babble(12, seconds);
    std::vector<float> played(samples, 0.0f), talker(samples, 0.0f), raw(samples, 0.0f),
        clean(samples, 0.0f);
    for (std::size_t i = 0; i < samples; ++i) {
        if (i < 20 * kRate || i >= 100 * kRate) played[i] = far[i];
        if (i >= 15 * kRate) talker[i] = nearTalk[i];
    }
    for (std::size_t i = 400; i < samples; ++i) {
        raw[i] = 0.5f * played[i - 400] + 0.5f * talker[i - 3];
        if (i + kFrameSamples < samples)
            clean[i + kFrameSamples] = 0.05f * played[i - 400] + 0.5f * talker[i - 3];
    }
    const std::vector<float> speaker = Loudspeaker(played, [](std::size_t) { return 0u; });

    TPartyResult party;
    party.talker = talker;
    party.micRaw = raw;
    party.micClean = clean;
    party.loudspeaker = SpeakerLevels(speaker);
    const TEchoFigures whole = MeasureEcho(party, kFarSingleTalkNeededMs);
    ASSERT_TRUE(whole.erleDb) << whole.erleReason;
    ASSERT_TRUE(whole.nearTalkerKeptDb) << whole.doubleTalkReason;
    // The far talker through a 250 ms path, for mouth to ear.
    const std::vector<float> heard = Loudspeaker(far, [](std::size_t) { return 250u; });
    const TMouthToEar wholeMouth = MeasureMouthToEar(far, heard, 1500);
    ASSERT_GT(wholeMouth.secondsMeasured, 100u);

    constexpr std::size_t kStep = kRate / 100, kSpeakerStep = kStep * kUp * kSpeakerChannels;
    for (const int speakerLeadMs : {-300, 0, 300}) {
        SCOPED_TRACE(speakerLeadMs);
        CEchoMeter echo(kFarSingleTalkNeededMs);
        CMouthToEarMeter mouth(1500);
        const auto lead = static_cast<std::ptrdiff_t>(speakerLeadMs / 10);
        const auto steps = static_cast<std::ptrdiff_t>(samples / kStep);
        for (std::ptrdiff_t step = 0; step < steps + std::abs(lead); ++step) {
            const std::ptrdiff_t mic = lead > 0 ? step - lead : step;
            const std::ptrdiff_t spk = lead > 0 ? step : step + lead;
            if (mic >= 0 && mic < steps) {
                const auto at = static_cast<std::size_t>(mic) * kStep;
                echo.Talker(&talker[at], kStep);
                echo.Microphone(&raw[at], &clean[at], kStep);
                mouth.Talker(&far[at], kStep);
            }
            if (spk >= 0 && spk < steps) {
                const auto at = static_cast<std::size_t>(spk) * kSpeakerStep;
                echo.Loudspeaker(&speaker[at], kStep * kUp);
                mouth.FarLoudspeaker(&heard[at], kStep * kUp);
            }
            // What a meter holds stays that of the stretch it still reads.
            ASSERT_LT(echo.KeptBytes(), std::size_t{1} << 20) << step;
            ASSERT_LT(mouth.KeptBytes(), std::size_t{1} << 20) << step;
        }
        ExpectSameEcho(echo.Finish(), whole);
        const TMouthToEar streamed = mouth.Finish();
        EXPECT_EQ(streamed.medianMs, wholeMouth.medianMs);
        EXPECT_EQ(streamed.secondsMeasured, wholeMouth.secondsMeasured);
        EXPECT_EQ(streamed.secondsWithSpeech, wholeMouth.secondsWithSpeech);
        EXPECT_EQ(streamed.secondsCovered, wholeMouth.secondsCovered);
        EXPECT_EQ(streamed.reason, wholeMouth.reason);
        ASSERT_EQ(streamed.overTime.size(), wholeMouth.overTime.size());
        for (std::size_t w = 0; w < streamed.overTime.size(); ++w) {
            EXPECT_EQ(streamed.overTime[w].delayMs, wholeMouth.overTime[w].delayMs) << w;
            EXPECT_EQ(streamed.overTime[w].correlation, wholeMouth.overTime[w].correlation) << w;
        }
    }
}

TEST(CallMeasuresTest, PlayoutSampleTakesThePlayoutsOwnCountsPerInterval) {
    NativeAudio::TPlayoutStatistics last{};
    last.framesBuffered = 40;
    last.framesLate = 2;
    last.concealedChunks = 1;
    last.scaledFrames = 4;
    last.delaySumMs = 800;
    NativeAudio::TPlayoutStatistics now = last;
    // Of 50 buffered, 30 played, 5 late, 6 replaced, 3 flushed: 6 wait.
    now.framesBuffered = 50;
    now.framesPlayed = 30;
    now.framesLate = 5;
    now.framesReplaced = 6;
    now.framesFlushed = 3;
    now.framesWaiting = 6;
    now.concealedChunks = 4;
    now.scaledFrames = 5;
    now.delaySumMs = 1300;
    const TPlayoutSample sample = PlayoutSample(700, now, last);
    EXPECT_EQ(sample.ms, 700u);
    EXPECT_EQ(sample.waitingFrames, 6u) << "the playout's own count, not buffered less played";
    EXPECT_EQ(sample.lateFrames, 3u);
    EXPECT_EQ(sample.concealedChunks, 3u);
    EXPECT_EQ(sample.scaledFrames, 1u);
    EXPECT_DOUBLE_EQ(sample.delayMs, 50.0);
    const TPlayoutSample first = PlayoutSample(100, last, std::nullopt);
    EXPECT_EQ(first.lateFrames, 2u);
    EXPECT_DOUBLE_EQ(first.delayMs, 20.0);
    EXPECT_DOUBLE_EQ(PlayoutSample(800, now, now).delayMs, -1.0) << "nothing buffered";
}

}  // namespace
}  // namespace tonvel::tool
