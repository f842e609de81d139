// The playout clock on the virtual tick source.
#include <gtest/gtest.h>

#include "platform/host/host_control.h"
#include "playout/playout_time.h"
#include "tests/support/tick_time.h"

namespace {

using NativeAudio::PlayoutClock;

using tonvel::test::TickTime;

class PlayoutClockTest : public ::testing::Test {
protected:
    void SetUp() override { tonvel::host::UseVirtualClock(1'000'000); }
    void TearDown() override { tonvel::host::UseRealClock(); }
};

TEST_F(PlayoutClockTest, ReadingsFollowTheSourceAndNeverGoBack) {
    std::uint64_t before = PlayoutClock::Now();
    {
        TickTime first;
        std::uint64_t a = PlayoutClock::Now();
        EXPECT_EQ(a, before) << "no time passed since the source was created";
        tonvel::host::AdvanceVirtualClock(30);
        EXPECT_EQ(PlayoutClock::Now() - a, 30u);
        EXPECT_EQ(PlayoutClock::Uptime(), 30u);

        tonvel::host::AdvanceVirtualClock(5);
        TickTime second;  // a new instance takes over; its own elapsed starts at 0
        std::uint64_t b = PlayoutClock::Now();
        EXPECT_GE(b, a + 30);
        tonvel::host::AdvanceVirtualClock(20);
        EXPECT_EQ(PlayoutClock::Now(), b + 20);
        EXPECT_EQ(PlayoutClock::Uptime(), 20u);
    }
    // Both sources are gone: the clock holds and never reads them.
    std::uint64_t held = PlayoutClock::Now();
    tonvel::host::AdvanceVirtualClock(100);
    EXPECT_EQ(PlayoutClock::Now(), held);
    EXPECT_EQ(PlayoutClock::Uptime(), 0u);
}

TEST_F(PlayoutClockTest, ForgettingAnOlderSourceKeepsTheCurrentOne) {
    auto* older = new TickTime;
    TickTime current;
    delete older;  // the older one is no longer registered: nothing changes
    std::uint64_t a = PlayoutClock::Now();
    tonvel::host::AdvanceVirtualClock(7);
    EXPECT_EQ(PlayoutClock::Now(), a + 7);
}

TEST_F(PlayoutClockTest, ElapsedTimeSurvivesTheLow32BitsWrapping) {
    tonvel::host::UseVirtualClock(0xFFFFFFF0ull);
    TickTime source;
    std::uint64_t a = PlayoutClock::Now();
    tonvel::host::AdvanceVirtualClock(0x20);
    EXPECT_EQ(PlayoutClock::Now(), a + 0x20);
}

}  // namespace
