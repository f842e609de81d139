// The millisecond tick count, real and virtual, and readings that race the
// host's moves: readings take no lock, so each must still be one the clock had
// and no wait may miss a move.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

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

// Readers on several threads while the host moves the clock in steps of 7:
// every reading is a value the clock had, and no reader sees it go back.
TEST_F(TickSourceTest, ReadingsRacingMovesSeeOnlyValuesTheClockHad) {
    constexpr std::uint64_t kStartMs = 1000;
    constexpr std::uint64_t kStepMs = 7;
    constexpr int kMoves = 20000;
    tonvel::host::UseVirtualClock(kStartMs);
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            std::uint64_t previous = kStartMs;
            while (!done.load()) {
                const std::uint64_t now = GetTickCount64();
                if (now < previous || (now - kStartMs) % kStepMs != 0 ||
                    now > kStartMs + kStepMs * kMoves || !tonvel::host::IsVirtualClock())
                    ++faults;
                previous = now;
            }
        });
    }
    for (int i = 0; i < kMoves; ++i) tonvel::host::AdvanceVirtualClock(kStepMs);
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(GetTickCount64(), kStartMs + kStepMs * kMoves);
}

// A switch of source makes a wait measure its time-out again and register the
// new deadline; a move right after the switch races that. Either the move sees
// the new deadline or the wait sees the moved clock: the wait never sleeps
// through its time (a missed wake-up would hang here).
TEST_F(TickSourceTest, ARemeasuredDeadlineRacingAMoveIsNeverMissed) {
    HANDLE never = CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS);
    for (int round = 0; round < 300; ++round) {
        tonvel::host::UseVirtualClock(0);
        DWORD result = WAIT_FAILED;
        std::thread waiter([&] { result = WaitForSingleObjectEx(never, 10, false); });
        while (tonvel::host::TimedWaits() < 1) std::this_thread::yield();
        tonvel::host::UseVirtualClock(100);     // the deadline becomes 110
        tonvel::host::AdvanceVirtualClock(10);  // wakes only deadlines in (100, 110]
        waiter.join();
        ASSERT_EQ(result, WAIT_TIMEOUT) << "round " << round;
    }
    CloseHandle(never);
}

}  // namespace
