// The fast path of the delay estimation against the plain one that defines
// it: the ordered window against a sort, the history's quantile and views,
// and two delay estimators fed the same arrivals, one on each path, bit for
// bit over long random and adversarial sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "playout/playout_time.h"
#include "playout/scheduling/delay_estimator.h"
#include "playout/scheduling/delay_history.h"
#include "playout/scheduling/sorted_window.h"
#include "tests/support/tick_time.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;
using NativeAudio::PlayoutClock;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t Bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Draws values of one of several kinds: a few integers (many duplicates),
// wide integers, fractions, and the awkward ones.
double Draw(std::mt19937& random, int kind) {
    switch (kind) {
        case 0:
            return static_cast<double>(static_cast<int>(random() % 5) - 2);
        case 1:
            return static_cast<double>(static_cast<std::int32_t>(random()));
        case 2:
            return std::uniform_real_distribution<double>(-50.0, 150.0)(random);
        default: {
            const double awkward[] = {0.0, -0.0, kInf, -kInf, 1e300, -1e-300, 7.0, 7.0};
            return awkward[random() % 8];
        }
    }
}

TEST(SortedWindowTest, HoldsTheWindowInTheOrderASortGives) {
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::mt19937 random(17 + kind);
        CSortedWindow window;
        std::vector<double> values(CSortedWindow::kSize, Draw(random, kind));
        window.Fill(values[0]);
        for (int step = 0; step < 20000; ++step) {
            const std::size_t leaving = random() % values.size();
            const double entering = Draw(random, kind);
            window.Replace(values[leaving], entering);
            values[leaving] = entering;
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            for (std::int32_t k = 0; k < CSortedWindow::kSize; ++k) {
                // == so that a sort's unspecified order of 0.0 and -0.0 is no fault.
                ASSERT_EQ(window.At(k), sorted[static_cast<std::size_t>(k)]) << step << " " << k;
            }
        }
    }
}

TEST(SortedWindowTest, AValueNotThereStillLeavesAnOrderedWindow) {
    CSortedWindow window;
    window.Fill(5.0);
    for (double stranger : {-1.0, 9.0, 5.5}) window.Replace(stranger, stranger * 2.0);
    for (std::int32_t k = 1; k < CSortedWindow::kSize; ++k)
        EXPECT_LE(window.At(k - 1), window.At(k)) << k;
    // The entry given up is the first not below the stranger: a 5, the top 5,
    // then the 18.
    EXPECT_EQ(window.At(0), -2.0);
    EXPECT_EQ(window.At(CSortedWindow::kSize - 2), 5.0);
    EXPECT_EQ(window.At(CSortedWindow::kSize - 1), 11.0);
}

void ExpectSameViews(const CDelayHistory& plain, const CDelayHistory& kept, int step) {
    const auto a = plain.Sorted();
    const auto b = kept.Sorted();
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(Bits(a[k]), Bits(b[k])) << step << " " << k;
    for (std::size_t k = 0; k < plain.Window().size(); ++k)
        ASSERT_EQ(Bits(plain.Window()[k]), Bits(kept.Window()[k])) << step << " " << k;
}

TEST(KeptOrderHistoryTest, QuantileAndViewsMatchTheSortBitForBit) {
    // Per kind: how often a push is followed by Percentile, Sorted is read,
    // and the history is filled again (in 1000ths).
    const struct {
        const char* name;
        int kind;
        unsigned percentile, sorted, fill;
    } cases[] = {
        {"few values, every push asked", 0, 1000, 1000, 2},
        {"wide integers, pushes between quantiles", 1, 300, 100, 5},
        {"fractions, views read rarely", 2, 700, 20, 1},
        {"zeros of both signs and infinities", 3, 500, 500, 10},
        {"views left owed across many pushes", 0, 30, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(99);
        CDelayHistory plain(TEstimationPath::kPlain);
        CDelayHistory kept(TEstimationPath::kFast);
        for (int step = 0; step < 30000; ++step) {
            if (random() % 1000 < c.fill) {
                const double value = Draw(random, c.kind);
                plain.FillMs(value);
                kept.FillMs(value);
            }
            const double value = Draw(random, c.kind);
            plain.PushMs(value);
            kept.PushMs(value);
            if (random() % 1000 < c.percentile) {
                ASSERT_EQ(Bits(plain.Percentile()), Bits(kept.Percentile())) << step;
            }
            if (random() % 1000 < c.sorted) ExpectSameViews(plain, kept, step);
            if (HasFatalFailure()) return;
        }
        ExpectSameViews(plain, kept, -1);
    }
}

TEST(KeptOrderHistoryTest, ForcePlainEstimationChoosesThePathOfNewHistoriesAndEstimators) {
    EXPECT_EQ(CDelayHistory().Path(), TEstimationPath::kFast);
    EXPECT_EQ(CDelayEstimator(20).Path(), TEstimationPath::kFast);
    ForcePlainEstimation(true);
    EXPECT_EQ(CDelayHistory().Path(), TEstimationPath::kPlain);
    EXPECT_EQ(CDelayEstimator(20).Path(), TEstimationPath::kPlain);
    ForcePlainEstimation(false);
    EXPECT_EQ(CDelayHistory().Path(), TEstimationPath::kFast);
}

class KeptOrderEstimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        tonvel::host::UseVirtualClock(5'000'000);
        source_ = std::make_unique<tonvel::test::TickTime>();
    }
    void TearDown() override {
        source_.reset();
        tonvel::host::UseRealClock();
        ForcePlainEstimation(false);
    }
    std::unique_ptr<tonvel::test::TickTime> source_;
};

struct TArrival {
    std::uint64_t atMs;  // from the start of the run
    std::uint32_t sequence;
};

// Frame k of a 20 ms stream, sent at 20 k ms, arrives after 40 ms plus
// `jitter(k)`; `sequence(k)` numbers it. Frames arriving in the same ms keep
// their order.
template <typename Jitter, typename Sequence>
std::vector<TArrival> Stream(std::uint32_t frames, Jitter jitter, Sequence sequence) {
    std::vector<TArrival> arrivals;
    for (std::uint32_t k = 0; k < frames; ++k) {
        const std::int64_t at = 20 * std::int64_t{k} + 40 + jitter(k);
        if (at >= 0) arrivals.push_back({static_cast<std::uint64_t>(at), sequence(k)});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const TArrival& a, const TArrival& b) { return a.atMs < b.atMs; });
    return arrivals;
}

// Plays the arrivals into two estimators, one on the plain path (window
// sorted every time, lateness by the skipping scan) and one on the fast path
// (window kept in order, branch-free scan of all slots), with the playout advancing one frame
// every 20 ms (or `framesPerRequest` every 20 × that), and compares
// everything they expose after every frame.
void ExpectSameSchedules(const std::vector<TArrival>& arrivals,
                         std::uint32_t framesPerRequest = 1) {
    CDelayEstimator plain(20, TEstimationPath::kPlain);
    CDelayEstimator kept(20, TEstimationPath::kFast);
    const std::uint64_t requestMs = 20 * framesPerRequest;
    std::size_t next = 0;
    std::size_t scheduled = 0;
    for (std::uint64_t t = 0; next < arrivals.size(); ++t) {
        if (t % requestMs == 0) {
            plain.AdvancePlayout(PlayoutClock::Now(), framesPerRequest);
            kept.AdvancePlayout(PlayoutClock::Now(), framesPerRequest);
        }
        for (; next < arrivals.size() && arrivals[next].atMs == t; ++next) {
            const std::uint32_t sequence = arrivals[next].sequence;
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            ASSERT_TRUE(plain.ScheduleFrame(sequence, &a));
            ASSERT_TRUE(kept.ScheduleFrame(sequence, &b));
            ASSERT_EQ(a, b) << "frame " << sequence << " at " << t;
            ++scheduled;
            ASSERT_EQ(plain.NextEntry(), kept.NextEntry());
            ASSERT_EQ(plain.ArrivalsFull(), kept.ArrivalsFull());
            const auto& x = plain.History();
            const auto& y = kept.History();
            for (std::size_t k = 0; k < x.Sorted().size(); ++k)
                ASSERT_EQ(Bits(x.Sorted()[k]), Bits(y.Sorted()[k])) << sequence << " " << k;
            for (std::size_t k = 0; k < x.Window().size(); ++k)
                ASSERT_EQ(Bits(x.Window()[k]), Bits(y.Window()[k])) << sequence << " " << k;
        }
        tonvel::host::AdvanceVirtualClock(1);
    }
    EXPECT_EQ(scheduled, arrivals.size());
}

TEST_F(KeptOrderEstimatorTest, SchedulesMatchTheSortOverLongStreams) {
    const struct {
        const char* name;
        std::uint32_t jitterMs;  // uniform 0 to this
        std::uint32_t firstSequence;
        std::uint32_t lossPercent;
        std::uint32_t duplicatePercent;
    } cases[] = {
        {"steady", 0, 1000, 0, 0},
        {"20 ms jitter", 20, 1000, 0, 0},
        {"60 ms jitter, 5 % loss", 60, 1000, 5, 0},
        {"200 ms jitter: reordering", 200, 1000, 0, 0},
        {"duplicates", 30, 1000, 0, 10},
        {"the sequence numbers wrap", 60, 0xFFFFFF00u, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::vector<TArrival> arrivals;
        for (std::uint32_t k = 0; k < 6000; ++k) {
            if (random() % 100 < c.lossPercent) continue;
            const std::uint64_t at =
                20 * std::uint64_t{k} + 40 + (c.jitterMs ? random() % (c.jitterMs + 1) : 0);
            const int copies = random() % 100 < c.duplicatePercent ? 2 : 1;
            for (int n = 0; n < copies; ++n)
                arrivals.push_back({at + static_cast<std::uint64_t>(n) * 7, c.firstSequence + k});
        }
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const TArrival& a, const TArrival& b) { return a.atMs < b.atMs; });
        ExpectSameSchedules(arrivals);
        if (HasFatalFailure()) return;
    }
}

TEST_F(KeptOrderEstimatorTest, SchedulesMatchTheSortOnAdversarialPatterns) {
    const auto plainSequence = [](std::uint32_t k) { return 500 + k; };
    const struct {
        const char* name;
        std::vector<TArrival> arrivals;
        std::uint32_t framesPerRequest = 1;
    } cases[] = {
        {"lateness ever growing, then ever shrinking",
         Stream(
             3000,
             [](std::uint32_t k) { return std::int64_t{k < 1500 ? k / 10 : (3000 - k) / 10}; },
             plainSequence)},
        {"lateness alternating between extremes",
         Stream(
             3000, [](std::uint32_t k) { return std::int64_t{k % 2 ? 190 : 0}; }, plainSequence)},
        {"a spike every 35 frames, on the window's edge",
         Stream(
             3000, [](std::uint32_t k) { return std::int64_t{k % 35 == 0 ? 120 : 3}; },
             plainSequence)},
        {"the sender restarts its numbering",
         Stream(
             3000, [](std::uint32_t k) { return std::int64_t{(k * 37) % 50}; },
             [](std::uint32_t k) { return k < 1000 ? 70000 + k : (k < 2000 ? k : 900000 + k); })},
        {"arrivals in bursts, requests of two frames",
         Stream(
             3000, [](std::uint32_t k) { return std::int64_t{180} - 20 * std::int64_t{k % 10}; },
             plainSequence),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameSchedules(c.arrivals, c.framesPerRequest);
        if (HasFatalFailure()) return;
    }
}

TEST_F(KeptOrderEstimatorTest, SchedulesMatchTheSortBeforeTheWindowIsFull) {
    // Every length up to past the 35-entry ring, each on fresh estimators,
    // compared at every frame.
    std::mt19937 random(3);
    for (std::uint32_t frames = 1; frames <= 40; ++frames) {
        SCOPED_TRACE(frames);
        std::vector<std::int64_t> jitter(frames);
        for (auto& j : jitter) j = static_cast<std::int64_t>(random() % 70);
        ExpectSameSchedules(Stream(
            frames, [&](std::uint32_t k) { return jitter[k]; },
            [](std::uint32_t k) { return 10 + k; }));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
