// The call's conversational-quality estimate: the E-model's rating on its
// published reference values (the default connection, the score map, the
// effective equipment impairment under loss), the delay impairment's shape,
// the burst ratio of loss sequences, the per-frame losses a direction's
// packets and its playout's late count give, and what the report says when a
// figure is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tonvel/codecs.h>

#include "tools/tonvel/call_emodel.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {
namespace {

TEModelParameters AtDelay(double taMs) {
    TEModelParameters parameters;
    parameters.ta = taMs;
    parameters.t = taMs;
    parameters.tr = 2 * taMs;
    return parameters;
}

// The default connection: the figures the recommendation gives for its
// default parameter set.
TEST(EModel, TheDefaultParametersRateTheirPublishedValue) {
    const TEModelRating rating = RateTransmission(TEModelParameters{});
    EXPECT_NEAR(rating.ro, 94.77, 0.005);
    EXPECT_NEAR(rating.r, 93.2, 0.05);
    EXPECT_EQ(rating.idte, 0);  // no echo delay, no talker echo
    EXPECT_EQ(rating.idd, 0);
    EXPECT_EQ(rating.ieEff, 0);
}

struct TMosCase {
    double r;
    double mos;
};
std::ostream& operator<<(std::ostream& out, const TMosCase& c) {
    return out << "R " << c.r;
}

class MosFromRatingTest : public testing::TestWithParam<TMosCase> {};

// The score at the edges of G.109's quality categories (R 90, 80, 70, 60,
// 50: 4.34, 4.02, 3.60, 3.10, 2.58), the default connection's 4.41, and the
// clamps at both ends.
TEST_P(MosFromRatingTest, GivesThePublishedScore) {
    EXPECT_NEAR(MosFromRating(GetParam().r), GetParam().mos, 0.005);
}

INSTANTIATE_TEST_SUITE_P(EModel, MosFromRatingTest,
                         testing::Values(TMosCase{-20, 1}, TMosCase{0, 1}, TMosCase{50, 2.58},
                                         TMosCase{60, 3.10}, TMosCase{70, 3.60}, TMosCase{80, 4.02},
                                         TMosCase{90, 4.34}, TMosCase{93.2, 4.41},
                                         TMosCase{100, 4.5}, TMosCase{130, 4.5}));

TEST(EModel, TheScoreRisesWithTheRatingAndMeetsItsClampsWithoutAStep) {
    for (double r = 7; r <= 100; r += 0.5) EXPECT_GT(MosFromRating(r), MosFromRating(r - 0.5));
    EXPECT_NEAR(MosFromRating(1e-9), MosFromRating(0), 1e-6);
    EXPECT_NEAR(MosFromRating(100 - 1e-9), MosFromRating(100), 1e-6);
}

// The delay terms. The figures are worked by hand from the published
// formulas (X = 2 exactly at 400 ms makes Idd's a closed form), so they
// check the code's arithmetic, not a quoted curve.
TEST(EModel, DelayImpairmentStartsAt100MsAndGrows) {
    for (const double ta : {0.0, 50.0, 100.0}) EXPECT_EQ(AbsoluteDelayImpairment(ta), 0) << ta;
    EXPECT_NEAR(AbsoluteDelayImpairment(150), 0.16, 0.01);
    EXPECT_NEAR(AbsoluteDelayImpairment(400), 24.07, 0.01);

    const TEModelRating at150 = RateTransmission(AtDelay(150));
    EXPECT_NEAR(at150.idte, 2.81, 0.01);
    EXPECT_NEAR(at150.idle, 0.84, 0.01);
    EXPECT_NEAR(at150.r, 89.54, 0.05);
    const TEModelRating at400 = RateTransmission(AtDelay(400));
    EXPECT_NEAR(at400.idte, 5.81, 0.01);
    EXPECT_NEAR(at400.idle, 1.23, 0.01);
    EXPECT_NEAR(at400.r, 62.3, 0.1);

    double previous = RateTransmission(AtDelay(0)).id;
    for (double ta = 10; ta <= 1000; ta += 10) {
        const double id = RateTransmission(AtDelay(ta)).id;
        EXPECT_GT(id, previous) << ta;
        previous = id;
    }
}

struct TImpairmentCase {
    const char* name;
    double ie, bpl, ppl, burstR;
    double ieEff;
};
std::ostream& operator<<(std::ostream& out, const TImpairmentCase& c) {
    return out << c.name;
}

class EffectiveImpairmentTest : public testing::TestWithParam<TImpairmentCase> {};

// The planning values published for these codecs at 2 % random loss, and
// the formula's limits.
TEST_P(EffectiveImpairmentTest, GivesIeEff) {
    const TImpairmentCase& c = GetParam();
    EXPECT_NEAR(EffectiveEquipmentImpairment(c.ie, c.bpl, c.ppl, c.burstR), c.ieEff, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    EModel, EffectiveImpairmentTest,
    testing::Values(TImpairmentCase{"G729aVadAt2Percent", 11, 19.0, 2, 1, 19.0},
                    TImpairmentCase{"G7231VadAt2Percent", 15, 16.1, 2, 1, 23.8},
                    TImpairmentCase{"G711PlcAt2Percent", 0, 25.1, 2, 1, 7.0},
                    TImpairmentCase{"NoLossIsIe", 7, 25.1, 0, 1, 7},
                    // Bursts of the same loss hurt more: 2 / (1 + 25.1) of 88.
                    TImpairmentCase{"BurstyLossHurtsMore", 7, 25.1, 2, 2, 7 + 88 * 2 / 26.1}),
    [](const testing::TestParamInfo<TImpairmentCase>& case_) { return case_.param.name; });

std::vector<bool> Pattern(const std::string& frames) {
    std::vector<bool> lost;
    for (const char c : frames) lost.push_back(c == 'x');
    return lost;
}

struct TLossCase {
    const char* name;
    std::vector<bool> lost;
    double percent;
    double meanBurst;
    double burstRatio;
};
std::ostream& operator<<(std::ostream& out, const TLossCase& c) {
    return out << c.name;
}

class LossFiguresTest : public testing::TestWithParam<TLossCase> {};

TEST_P(LossFiguresTest, GivesRateBurstAndRatio) {
    const TLossCase& c = GetParam();
    const TLossFigures figures = LossFigures(c.lost);
    EXPECT_NEAR(figures.percent, c.percent, 1e-9);
    EXPECT_NEAR(figures.meanBurstFrames, c.meanBurst, 1e-9);
    EXPECT_NEAR(figures.burstRatio, c.burstRatio, 1e-9);
}

std::vector<bool> Repeated(const std::string& unit, int times) {
    std::string frames;
    for (int i = 0; i < times; ++i) frames += unit;
    return Pattern(frames);
}

INSTANTIATE_TEST_SUITE_P(
    EModel, LossFiguresTest,
    testing::Values(TLossCase{"Empty", {}, 0, 0, 1}, TLossCase{"NoLoss", Pattern("....."), 0, 0, 1},
                    // Spread out evenly: no burstier than chance.
                    TLossCase{"IsolatedLosses", Repeated("x.........", 10), 10, 1, 1},
                    // Bursts of 4 at 4 %: 4 over random loss's 1 / 0.96.
                    TLossCase{"BurstsOfFour", Repeated("xxxx" + std::string(96, '.'), 5), 4, 4,
                              4 * 0.96},
                    TLossCase{"OneLongBurst", Pattern("..xxxxxx.."), 60, 6, 6 * 0.4},
                    TLossCase{"LostAtBothEnds", Pattern("x........x"), 20, 1, 1},
                    TLossCase{"AllLost", Pattern("xxxx"), 100, 4, 4}),
    [](const testing::TestParamInfo<TLossCase>& case_) { return case_.param.name; });

TEST(EModel, LossWithoutAPlaceCountsAsIsolatedBursts) {
    const TLossFigures figures = LossFigures(Pattern("..xx......"), 2);
    EXPECT_EQ(figures.lost, 4);
    EXPECT_EQ(figures.bursts, 3);
    EXPECT_NEAR(figures.percent, 40, 1e-9);
    EXPECT_EQ(LossFigures(Pattern("x."), 5).lost, 2);  // never more than the frames
}

TEST(EModel, RandomLossHasABurstRatioOfOne) {
    std::mt19937 random(7);
    std::bernoulli_distribution lose(0.05);
    std::vector<bool> lost(200000);
    for (std::size_t i = 0; i < lost.size(); ++i) lost[i] = lose(random);
    const TLossFigures figures = LossFigures(lost);
    EXPECT_NEAR(figures.percent, 5, 0.2);
    EXPECT_NEAR(figures.meanBurstFrames, 1 / 0.95, 0.02);
    EXPECT_NEAR(figures.burstRatio, 1, 0.02);
}

using TPackets = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

TFrameFates Fates(std::uint64_t sent, std::uint64_t inFlight = 0, std::uint64_t late = 0,
                  std::uint64_t dropped = 0, std::uint64_t flushed = 0) {
    TFrameFates fates;
    fates.sent = sent;
    fates.inFlight = inFlight;
    fates.late = late;
    fates.dropped = dropped;
    fates.flushed = flushed;
    return fates;
}

TPackets Every20Ms(const std::string& frames) {
    TPackets packets;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == '.') packets.emplace_back(20 * (i + 1), 40);
    return packets;
}

struct TFrameCase {
    const char* name;
    TPackets packets;  // send ms, delay, in arrival order
    TFrameFates fates;
    std::string expected;  // '.' heard, 'x' lost
};
std::ostream& operator<<(std::ostream& out, const TFrameCase& c) {
    return out << c.name;
}

class FrameLossesTest : public testing::TestWithParam<TFrameCase> {};

TEST_P(FrameLossesTest, PlacesTheLosses) {
    const TFrameCase& c = GetParam();
    EXPECT_EQ(FrameLosses(c.packets, 20, c.fates), Pattern(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    EModel, FrameLossesTest,
    testing::Values(
        TFrameCase{"NothingLost", {{20, 40}, {40, 45}, {60, 41}}, Fates(3), "..."},
        TFrameCase{"AGapOfTwo", {{20, 40}, {40, 40}, {100, 40}, {120, 40}}, Fates(6), "..xx.."},
        // Lost before the first arrival or after the last: no send time
        // places them, so they close the sequence.
        TFrameCase{"LostBeyondTheArrivals", {{20, 40}, {40, 40}}, Fates(4), "..xx"},
        TFrameCase{"InFlightNotDue", {{20, 40}, {40, 40}, {60, 40}}, Fates(5, 2), "..."},
        TFrameCase{"DroppedBeforeTheStartNotDue",
                   {{20, 40}, {40, 40}, {60, 40}, {100, 40}},
                   Fates(5, 0, 0, 1),
                   "..x."},
        TFrameCase{"TheLateAreTheSlowest",
                   {{20, 40}, {40, 95}, {60, 41}, {80, 40}},
                   Fates(4, 0, 1),
                   ".x.."},
        TFrameCase{
            "LateAmongEqualDelaysTheLater", {{20, 90}, {40, 40}, {60, 90}}, Fates(3, 0, 1), "..x"},
        TFrameCase{"ArrivalOrderDoesNotMatter", {{60, 20}, {20, 90}, {100, 30}}, Fates(5), ".x.x."},
        // A real clock's send times wander around the frame grid.
        TFrameCase{
            "JitteredSendTimes", {{20, 40}, {41, 40}, {59, 40}, {122, 40}}, Fates(5), "...x."},
        // Gaps never claim more frames than the network lost.
        TFrameCase{"GapsBoundedByTheLoss", {{20, 40}, {100, 40}}, Fates(3), ".x."},
        // A restart empties what arrived beyond three missing frames: one
        // frame after each such run in turn, the short run left alone.
        TFrameCase{"FlushedFollowLongRuns", Every20Ms("..xxx....x....xxxx...."),
                   Fates(22, 0, 0, 0, 3), "..xxxxx..x....xxxxx..."},
        TFrameCase{"FlushedWithoutALongRun", Every20Ms("..x....x.."), Fates(10, 0, 0, 0, 1),
                   "..xx...x.."},
        TFrameCase{"NothingArrived", {}, Fates(3), "xxx"},
        TFrameCase{"NothingSent", {}, Fates(0), ""}),
    [](const testing::TestParamInfo<TFrameCase>& case_) { return case_.param.name; });

TEST(EModel, EveryCodecHasImpairmentValuesAndASource) {
    for (const std::int32_t codec : CodecIds()) {
        const auto impairment = CodecImpairment(codec);
        ASSERT_TRUE(impairment) << codec;
        EXPECT_GT(impairment->bpl, 0) << codec;
        EXPECT_FALSE(std::string(impairment->source).empty()) << codec;
    }
    const auto g726 = CodecImpairment(NativeAudio::kCodecG726);
    EXPECT_EQ(g726->ie, 7);
    EXPECT_EQ(g726->bpl, 25.1);
    EXPECT_FALSE(CodecImpairment(0));
}

TDirectionResult Direction(int mouthToEarMs, bool playout) {
    TDirectionResult direction;
    direction.network.sent = 10;
    direction.network.lost = 2;
    direction.packetsInFlight = 1;
    for (std::uint64_t ms : {20, 40, 60, 100, 120, 140, 160})
        direction.packetDelays.emplace_back(ms, 50);
    direction.mouthToEarMs = mouthToEarMs;
    if (playout) {
        direction.playout = TPlayoutFigures{};
        direction.playout->concealedChunks = 3;
        direction.playout->undecodable = 1;
    }
    return direction;
}

// Frames 1..9 due (one in flight), one lost between 60 and 100, one beyond
// the arrivals and one that did not decode: 3 of 9, each alone.
TEST(EModel, ADirectionGivesItsLossAndTheRatingOfItsInputs) {
    const TDirectionQuality quality =
        DirectionQuality(Direction(200, true), NativeAudio::kCodecG726, 20);
    const nlohmann::json& loss = quality.effectiveLoss;
    EXPECT_FALSE(quality.effectiveLossReason);
    EXPECT_EQ(loss["frames_expected"], 9);
    EXPECT_EQ(loss["frames_lost_network"], 2);
    EXPECT_EQ(loss["frames_late"], 0);
    EXPECT_EQ(loss["frames_flushed"], 0);
    EXPECT_EQ(loss["frames_undecodable"], 1);
    EXPECT_EQ(loss["frames_concealed"], 3);
    EXPECT_EQ(loss["percent"], 33.33);
    EXPECT_EQ(loss["mean_burst_frames"], 1);
    EXPECT_EQ(loss["burst_ratio"], 1);

    const nlohmann::json& estimate = quality.qualityEstimate;
    TEModelParameters parameters = AtDelay(200);
    parameters.ie = 7;
    parameters.bpl = 25.1;
    parameters.ppl = 300.0 / 9;
    const double r = RateTransmission(parameters).r;
    EXPECT_NEAR(estimate["r"].get<double>(), r, 0.05);
    EXPECT_NEAR(estimate["mos"].get<double>(), MosFromRating(r), 0.005);
    EXPECT_TRUE(estimate["reason"].is_null());
    EXPECT_EQ(estimate["inputs"]["one_way_delay_ms"], 200);
    EXPECT_EQ(estimate["inputs"]["ppl_percent"], 33.33);
    EXPECT_EQ(estimate["inputs"]["ie"], 7);
    EXPECT_EQ(estimate["inputs"]["bpl"], 25.1);
}

TEST(EModel, WhatIsNotMeasuredLeavesTheRatingNullWithAReason) {
    const TDirectionQuality noDelay =
        DirectionQuality(Direction(-1, true), NativeAudio::kCodecSilk8k, 20);
    EXPECT_TRUE(noDelay.qualityEstimate["r"].is_null());
    EXPECT_TRUE(noDelay.qualityEstimate["mos"].is_null());
    EXPECT_TRUE(noDelay.qualityEstimate["inputs"]["one_way_delay_ms"].is_null());
    EXPECT_EQ(noDelay.qualityEstimate["reason"],
              "the one-way delay (mouth to ear) was not measured");
    EXPECT_FALSE(noDelay.effectiveLoss.is_null());

    const TDirectionQuality noPlayout =
        DirectionQuality(Direction(200, false), NativeAudio::kCodecSilk8k, 20);
    EXPECT_TRUE(noPlayout.effectiveLoss.is_null());
    ASSERT_TRUE(noPlayout.effectiveLossReason);
    EXPECT_TRUE(noPlayout.qualityEstimate["r"].is_null());
    EXPECT_TRUE(noPlayout.qualityEstimate["reason"].is_string());
    EXPECT_TRUE(noPlayout.qualityEstimate["inputs"]["ppl_percent"].is_null());
}

}  // namespace
}  // namespace tonvel::tool
