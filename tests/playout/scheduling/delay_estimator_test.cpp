// The delay estimator on the virtual tick source: lateness against the
// best-placed earlier frame, the arrival ring, and the scheduled times.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "playout/playout_time.h"
#include "playout/scheduling/delay_estimator.h"
#include "tests/support/tick_time.h"

namespace {

using NativeAudio::PlayoutClock;
using Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::CDelayEstimator;

constexpr std::int64_t kUnchecked = std::numeric_limits<std::int64_t>::min();

class DelayEstimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        tonvel::host::UseVirtualClock(3'000'000);
        source_ = std::make_unique<tonvel::test::TickTime>();
    }
    void TearDown() override {
        source_.reset();
        tonvel::host::UseRealClock();
    }
    std::unique_ptr<tonvel::test::TickTime> source_;
};

// One arrival: frame `sequence` arrives `offsetMs` into playout period
// `period`; the estimator must find `lateMs` and schedule the frame
// `fromReferenceMs` after the start of that period.
struct TArrival {
    std::uint32_t period;
    std::uint32_t sequence;
    std::uint32_t offsetMs;
    std::int32_t lateMs;
    std::int64_t fromReferenceMs;
};

using TArrivals = std::vector<TArrival>;

// Frame base + p arriving `offsetMs` into each period p of [from, to).
TArrivals Steady(std::uint32_t from, std::uint32_t to, std::uint32_t base, std::uint32_t offsetMs,
                 std::int64_t fromReferenceMs) {
    TArrivals rows;
    for (std::uint32_t p = from; p < to; ++p)
        rows.push_back(
            {p, base + p, offsetMs, static_cast<std::int32_t>(offsetMs), fromReferenceMs});
    return rows;
}
TArrivals operator+(TArrivals a, const TArrivals& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TScenario {
    const char* name;
    TArrivals arrivals;  // in time order
    std::uint32_t framesPerPeriod = 1;
};

// Each period starts with an advance of the playout by framesPerPeriod
// frames of 20 ms and lasts as long as those frames.
void RunScenario(const TScenario& scenario) {
    SCOPED_TRACE(scenario.name);
    CDelayEstimator estimator(20);
    const std::uint32_t periodMs = 20 * scenario.framesPerPeriod;
    std::size_t next = 0;
    for (std::uint32_t p = 0; next < scenario.arrivals.size(); ++p) {
        const std::uint64_t reference = PlayoutClock::Now();
        estimator.AdvancePlayout(reference, scenario.framesPerPeriod);
        std::uint32_t at = 0;
        for (; next < scenario.arrivals.size() && scenario.arrivals[next].period == p; ++next) {
            const TArrival& a = scenario.arrivals[next];
            SCOPED_TRACE("frame " + std::to_string(a.sequence) + " in period " + std::to_string(p));
            tonvel::host::AdvanceVirtualClock(a.offsetMs - at);
            at = a.offsetMs;
            std::uint64_t playout = 0;
            ASSERT_TRUE(estimator.ScheduleFrame(a.sequence, &playout));
            EXPECT_EQ(estimator.History().Window()[0], a.lateMs);
            if (a.fromReferenceMs != kUnchecked) {
                EXPECT_EQ(static_cast<std::int64_t>(playout - reference), a.fromReferenceMs);
            }
            EXPECT_GE(estimator.History().Sorted()[0], 0.0);
        }
        tonvel::host::AdvanceVirtualClock(periodMs - at);
    }
}

TEST_F(DelayEstimatorTest, RefusesFramesUntilPlayoutStarts) {
    CDelayEstimator estimator(20);
    std::uint64_t playout = 42;
    tonvel::host::AdvanceVirtualClock(100);
    EXPECT_FALSE(estimator.ScheduleFrame(7, &playout));
    EXPECT_EQ(playout, 42u);
    EXPECT_EQ(estimator.NextEntry(), 0);
    EXPECT_EQ(estimator.Arrival(0).sequence, 0u);
    for (double v : estimator.History().Window()) EXPECT_EQ(v, 0.0);
    estimator.AdvancePlayout(PlayoutClock::Now(), 1);
    EXPECT_TRUE(estimator.ScheduleFrame(7, &playout));
    EXPECT_EQ(estimator.NextEntry(), 1);
}

TEST_F(DelayEstimatorTest, FirstFrameFillsTheHistoryWithItsLateness) {
    const struct {
        std::uint32_t durationMs;
        std::uint32_t elapsedMs;
        std::int32_t lateMs;
        std::uint64_t fromReferenceMs;
    } cases[] = {
        {20, 0, 0, 20},  {20, 7, 7, 27},   {20, 19, 19, 39}, {20, 20, 0, 40},
        {20, 45, 5, 65}, {30, 45, 15, 75}, {0, 13, 0, 14},  // 0 ms is taken as 1 ms
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.durationMs) + " ms frames, " + std::to_string(c.elapsedMs));
        CDelayEstimator estimator(c.durationMs);
        const std::uint64_t before = PlayoutClock::Now();
        estimator.AdvancePlayout(before, 2);
        tonvel::host::AdvanceVirtualClock(3);
        const std::uint64_t reference = PlayoutClock::Now();
        estimator.AdvancePlayout(reference, 1);  // the frames before do not matter yet
        tonvel::host::AdvanceVirtualClock(c.elapsedMs);
        std::uint64_t playout = 0;
        ASSERT_TRUE(estimator.ScheduleFrame(900, &playout));
        EXPECT_EQ(playout - reference, c.fromReferenceMs);
        for (double v : estimator.History().Window()) EXPECT_EQ(v, c.lateMs);
        const auto sorted = estimator.History().Sorted();
        EXPECT_EQ(sorted[0], c.lateMs);
        EXPECT_EQ(sorted[36], c.lateMs);
        EXPECT_EQ(estimator.Arrival(0).sequence, 900u);
        EXPECT_EQ(estimator.Arrival(0).positionFramePeriods,
                  2 + c.elapsedMs / (c.durationMs ? c.durationMs : 1));
    }
}

TEST_F(DelayEstimatorTest, LatenessAndScheduleFollowTheArrivalPattern) {
    const TScenario scenarios[] = {
        {"a steady stream is never late", Steady(0, 40, 1000, 3, 23)},
        {"requests of two frames at a time",
         [] {
             TArrivals rows;
             for (std::uint32_t m = 0; m < 20; ++m) {
                 rows.push_back({m, 1000 + 2 * m, 3, 3, 23});
                 rows.push_back({m, 1001 + 2 * m, 23, 3, 43});
             }
             return rows;
         }(),
         2},
        {"a frame two periods late is scheduled at its ideal time",
         Steady(0, 10, 1000, 3, 23) + TArrivals{{12, 1010, 3, 43, -17}, {13, 1013, 3, 3, 23}}},
        {"a reordered frame below every frame in the ring is not late",
         Steady(0, 10, 1000, 3, 23) + TArrivals{{10, 990, 3, 3, 23}}},
        {"once the ring is full all 35 entries take part",
         // Frame 1034 arrives a period early; until it leaves the ring every
         // later frame is one period late against it.
         Steady(0, 34, 1000, 3, 23) + TArrivals{{33, 1034, 9, -11, 43}} +
             TArrivals{{35, 1035, 3, 23, 3}, {36, 1036, 3, 23, 3}, {37, 1037, 3, 23, 11}} +
             [] {
                 TArrivals rows;
                 for (std::uint32_t p = 38; p < 69; ++p) rows.push_back({p, 1000 + p, 3, 23, 23});
                 return rows;
             }() +
             TArrivals{{69, 1069, 3, 3, 43}}},
        {"negative lateness: the low guard stays at 0 and rounding is half away from zero",
         [] {
             // Frames numbered two apart per period are ever better placed.
             TArrivals rows{{0, 0, 3, 3, 23}};
             for (std::uint32_t p = 1; p < 41; ++p) {
                 const std::uint32_t j = p;  // pushes of -17 so far
                 rows.push_back({p, 2 * p, 3, -17, j <= 31 ? 43 : (j == 32 ? 31 : 23)});
             }
             // -17 + 0.4 × (-16 - -17) = -16.6 is scheduled as -17.
             const std::int64_t expected[] = {23, 23, 23, 24};
             for (std::uint32_t k = 0; k < 4; ++k)
                 rows.push_back({41 + k, 2 * (41 + k), 4, -16, expected[k]});
             return rows;
         }()},
        {"positive rounding: 3 + 0.4 × 2 = 3.8 is scheduled as 4",
         Steady(0, 36, 1000, 3, 23) + TArrivals{{36, 1036, 5, 5, 23},
                                                {37, 1037, 5, 5, 23},
                                                {38, 1038, 5, 5, 24},
                                                {39, 1039, 5, 5, 25}}},
    };
    for (const auto& s : scenarios) RunScenario(s);
}

TEST_F(DelayEstimatorTest, ArrivalRingWrapsAfter35Entries) {
    CDelayEstimator estimator(20);
    estimator.AdvancePlayout(PlayoutClock::Now(), 1);
    std::uint64_t playout = 0;
    for (std::uint32_t k = 0; k < 36; ++k) {
        EXPECT_EQ(estimator.NextEntry(), static_cast<std::int32_t>(k % 35));
        EXPECT_EQ(estimator.ArrivalsFull(), k >= 35);
        ASSERT_TRUE(estimator.ScheduleFrame(100 + k, &playout));
    }
    EXPECT_EQ(estimator.NextEntry(), 1);
    EXPECT_EQ(estimator.Arrival(0).sequence, 135u);
    EXPECT_EQ(estimator.Arrival(1).sequence, 101u);
}

}  // namespace
