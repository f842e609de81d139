// The lateness window: pushes through the doubled array and the quantile
// with its two guard values.
#include <gtest/gtest.h>

#include <vector>

#include "playout/scheduling/delay_history.h"

namespace {

using Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::CDelayHistory;

std::vector<double> Repeat(double value, int count) {
    return std::vector<double>(count, value);
}
std::vector<double> Range(int from, int to) {
    std::vector<double> v;
    for (int x = from; x <= to; ++x) v.push_back(x);
    return v;
}
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DelayHistoryTest, PercentileInterpolatesBetweenThe32ndAnd33rdSmallest) {
    const struct {
        const char* name;
        std::vector<double> window;
        double percentile;
        double lowGuard;   // sorted[0]
        double highGuard;  // sorted[36]
    } cases[] = {
        {"all equal", Repeat(7, 35), 7.0, 7.0, 7.0},
        {"1 to 35", Range(1, 35), 32.4, 0.0, 55.49390153191919},
        {"all negative: the low guard stops at 0", Repeat(-17, 35), -17.0, 0.0, -17.0},
        {"one outlier is above the quantile", Repeat(3, 34) + Repeat(43, 1), 3.0, 0.0,
         56.52246807565626},
        {"the low guard stays when positive", Repeat(10, 32) + Repeat(20, 3), 14.0,
         4.31942718002619, 25.68057281997381},
        {"-35 to -1", Range(-35, -1), -3.6, 0.0, 19.493901531919196},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.window.size(), 35u);
        CDelayHistory history;
        history.FillMs(c.window[0]);
        // Pushed in a scrambled order: the statistic does not depend on it.
        for (std::size_t k = 0; k < 35; ++k) history.PushMs(c.window[(k * 12) % 35]);
        EXPECT_NEAR(history.Percentile(), c.percentile, 1e-9);
        const auto sorted = history.Sorted();
        EXPECT_NEAR(sorted[0], c.lowGuard, 1e-9);
        EXPECT_NEAR(sorted[36], c.highGuard, 1e-9);
        for (std::size_t k = 1; k < 35; ++k) EXPECT_LE(sorted[k], sorted[k + 1]);
    }
}

TEST(DelayHistoryTest, WindowHoldsThe35NewestValuesNewestFirst) {
    // Around the points where the window reaches the front of the doubled
    // array and the newest values move up.
    for (int pushes : {0, 1, 34, 35, 36, 37, 69, 70, 71, 105, 106, 350}) {
        SCOPED_TRACE(pushes);
        CDelayHistory history;
        history.FillMs(-1);
        for (int k = 0; k < pushes; ++k) history.PushMs(k);
        const auto window = history.Window();
        for (int i = 0; i < 35; ++i) EXPECT_EQ(window[i], i < pushes ? pushes - 1 - i : -1) << i;
    }
}

}  // namespace
