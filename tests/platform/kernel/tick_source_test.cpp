// The millisecond tick count, real and virtual.
#include <cstdint>

#include <gtest/gtest.h>

#include "component/runtime_services.h"
#include "platform/host/host_control.h"

namespace {

class TickSourceTest : public ::testing::Test {
protected:
    void TearDown() override { tonvel::host::UseRealClock(); }
};

TEST_F(TickSourceTest, RealTickCountNeverGoesBack) {
    ASSERT_FALSE(tonvel::host::IsVirtualClock());
    std::uint64_t previous = GetTickCount64();
    for (int i = 0; i < 10000; ++i) {
        std::uint64_t now = GetTickCount64();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST_F(TickSourceTest, VirtualClockMovesOnlyWhenAdvanced) {
    std::uint64_t realBefore = GetTickCount64();
    tonvel::host::UseVirtualClock(5000);
    EXPECT_TRUE(tonvel::host::IsVirtualClock());
    EXPECT_EQ(GetTickCount64(), 5000u);
    EXPECT_EQ(GetTickCount64(), 5000u);
    tonvel::host::AdvanceVirtualClock(20);
    tonvel::host::AdvanceVirtualClock(0);
    EXPECT_EQ(GetTickCount64(), 5020u);
    tonvel::host::AdvanceVirtualClock(std::uint64_t{1} << 40);
    EXPECT_EQ(GetTickCount64(), 5020u + (std::uint64_t{1} << 40));

    tonvel::host::UseVirtualClock(7);  // a fresh virtual clock, even going back
    EXPECT_EQ(GetTickCount64(), 7u);

    tonvel::host::UseVirtualClock(UINT64_MAX - 5);
    tonvel::host::AdvanceVirtualClock(10);  // stops at the end instead of wrapping
    EXPECT_EQ(GetTickCount64(), UINT64_MAX);

    tonvel::host::UseRealClock();
    EXPECT_FALSE(tonvel::host::IsVirtualClock());
    EXPECT_GE(GetTickCount64(), realBefore);
}

}  // namespace
