// The playout clock on the virtual tick source.
#include <gtest/gtest.h>

#include "component/runtime_services.h"
#include "diag/playout_clock.h"
#include "platform/host/host_control.h"

namespace {

using NativeAudio::Diag::PlayoutClock;

// A time source measured on the tick count, as a playout instance is.
class TickTime final : public Oskel::Kettan::Time::ITime {
public:
    TickTime() : created_(GetTickCount64()), last_(created_) { PlayoutClock::SetSource(this); }
    ~TickTime() { PlayoutClock::ForgetSource(this); }
    std::uint32_t ElapsedSinceLastReading() override {
        std::uint64_t now = GetTickCount64();
        auto elapsed = static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(last_);
        last_ = now;
        return elapsed;
    }
    std::uint32_t ElapsedSinceStart() override {
        return static_cast<std::uint32_t>(GetTickCount64()) - static_cast<std::uint32_t>(created_);
    }

private:
    std::uint64_t created_;
    std::uint64_t last_;
};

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
