// Kernel events and waits: result codes, reset modes, bad handles, and timed
// waits measured on the virtual clock.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/runtime_services.h"
#include "platform/host/host_control.h"

namespace {

constexpr DWORD kAutoReset = 0;
constexpr DWORD kManualReset = CREATE_EVENT_MANUAL_RESET;

class KernelEventTest : public ::testing::Test {
protected:
    void TearDown() override {
        tonvel::host::UseRealClock();
        for (HANDLE handle : handles_) CloseHandle(handle);
    }

    HANDLE Make(DWORD flags) {
        HANDLE handle = CreateEventExW(nullptr, nullptr, flags, EVENT_ALL_ACCESS);
        EXPECT_NE(handle, nullptr);
        handles_.push_back(handle);
        return handle;
    }

    // A timed wait only measures from the moment it takes its deadline, so the
    // clock may move only after that.
    static void AwaitTimedWaits(std::size_t count) {
        while (tonvel::host::TimedWaits() < count) std::this_thread::yield();
    }

private:
    std::vector<HANDLE> handles_;
};

TEST_F(KernelEventTest, InitialStateAndResetModeDecideWhatPollsSee) {
    struct Case {
        const char* name;
        DWORD flags;
        DWORD firstPoll;
        DWORD secondPoll;
    };
    const Case cases[] = {
        {"auto, not set", kAutoReset, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"auto, set", kAutoReset | CREATE_EVENT_INITIAL_SET, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, not set", kManualReset, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"manual, set", kManualReset | CREATE_EVENT_INITIAL_SET, WAIT_OBJECT_0, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE event = Make(c.flags);
        EXPECT_EQ(WaitForSingleObjectEx(event, 0, false), c.firstPoll);
        EXPECT_EQ(WaitForSingleObjectEx(event, 0, false), c.secondPoll);
    }
}

TEST_F(KernelEventTest, SetAndResetChangeWhatWaitsSee) {
    struct Case {
        const char* name;
        DWORD flags;
        DWORD pollAfterConsumingWait;
    };
    const Case cases[] = {
        {"auto", kAutoReset, WAIT_TIMEOUT},
        {"manual", kManualReset, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE event = Make(c.flags);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(SetEvent(event));  // setting twice is still one signal
        EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, false), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObjectEx(event, 0, false), c.pollAfterConsumingWait);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObjectEx(event, 0, false), WAIT_TIMEOUT);
        EXPECT_TRUE(ResetEvent(event));
    }
}

TEST_F(KernelEventTest, CreateRefusesNamesAndUnknownFlags) {
    struct Case {
        const char* what;
        const char16* name;
        DWORD flags;
    };
    const Case cases[] = {
        {"named", u"shutdown", kManualReset},
        {"empty name", u"", kManualReset},
        {"unknown flag", nullptr, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CreateEventExW(nullptr, c.name, c.flags, EVENT_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    Make(kManualReset);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(KernelEventTest, BadHandlesFailWithInvalidHandle) {
    HANDLE closed = CreateEventExW(nullptr, nullptr, kManualReset, EVENT_ALL_ACCESS);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE open = Make(kManualReset);
    const HANDLE bad[] = {
        nullptr,
        reinterpret_cast<HANDLE>(~std::uintptr_t{0}),
        closed,
        reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(open) + 1),
        reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}),
    };
    for (HANDLE handle : bad) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        for (DWORD timeout : {DWORD{0}, DWORD{5}, INFINITE}) {
            SetLastError(0);
            EXPECT_EQ(WaitForSingleObjectEx(handle, timeout, false), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // The open neighbour is untouched by all of that.
    EXPECT_TRUE(SetEvent(open));
    EXPECT_EQ(WaitForSingleObjectEx(open, 0, false), WAIT_OBJECT_0);
}

TEST_F(KernelEventTest, InfiniteWaitWakesOnSignalFromAnotherThread) {
    HANDLE event = Make(kAutoReset);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObjectEx(event, INFINITE, false); });
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST_F(KernelEventTest, TimedWaitEndsExactlyAtItsVirtualDeadline) {
    tonvel::host::UseVirtualClock(1000);
    HANDLE event = Make(kManualReset);
    std::atomic<bool> done{false};
    DWORD result = WAIT_FAILED;
    std::uint64_t endedAtMs = 0;
    std::thread waiter([&] {
        result = WaitForSingleObjectEx(event, 100, false);
        endedAtMs = GetTickCount64();
        done = true;
    });
    AwaitTimedWaits(1);
    tonvel::host::AdvanceVirtualClock(99);
    // Room for a wrong early wake-up to show; nothing here measures time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done);
    tonvel::host::AdvanceVirtualClock(1);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_EQ(endedAtMs, 1100u);
}

// Each move wakes the waits whose deadline it reaches and no other: a wait
// whose time has not come would only look at the clock and block again.
TEST_F(KernelEventTest, AMoveWakesOnlyTheWaitsWhoseDeadlineItReaches) {
    tonvel::host::UseVirtualClock(0);
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (DWORD timeoutMs : {100u, 300u}) {
        HANDLE event = Make(kManualReset);
        waiters.emplace_back([&ended, event, timeoutMs] {
            EXPECT_EQ(WaitForSingleObjectEx(event, timeoutMs, false), WAIT_TIMEOUT);
            ++ended;
        });
    }
    AwaitTimedWaits(2);
    const std::uint64_t before = tonvel::host::ClockWakeUps();
    const struct {
        std::uint64_t moveMs;
        std::uint64_t wakeUps;  // since the waits began
        int ended;
    } steps[] = {
        {99, 0, 0},   // neither deadline yet
        {1, 1, 1},    // the first deadline, exactly
        {0, 1, 1},    // standing still wakes nobody
        {150, 1, 1},  // past the first, short of the second
        {100, 2, 2},  // beyond the second
    };
    std::uint64_t nowMs = 0;
    for (const auto& step : steps) {
        nowMs += step.moveMs;
        SCOPED_TRACE(nowMs);
        tonvel::host::AdvanceVirtualClock(step.moveMs);
        while (ended < step.ended) std::this_thread::yield();
        EXPECT_EQ(tonvel::host::ClockWakeUps() - before, step.wakeUps);
        EXPECT_EQ(ended, step.ended);
    }
    for (std::thread& waiter : waiters) waiter.join();
}

TEST_F(KernelEventTest, TimedWaitOnVirtualClockWakesOnSignal) {
    tonvel::host::UseVirtualClock(0);
    HANDLE event = Make(kAutoReset);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObjectEx(event, 5, false); });
    AwaitTimedWaits(1);
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount64(), 0u);
}

TEST_F(KernelEventTest, OneSignalReleasesOneAutoWaiterOrEveryManualWaiter) {
    struct Case {
        const char* name;
        DWORD flags;
        std::array<DWORD, 2> results;  // sorted
    };
    const Case cases[] = {
        {"auto", kAutoReset, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"manual", kManualReset, {WAIT_OBJECT_0, WAIT_OBJECT_0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tonvel::host::UseVirtualClock(0);
        HANDLE event = Make(c.flags);
        std::array<DWORD, 2> results{WAIT_FAILED, WAIT_FAILED};
        std::atomic<int> signalled{0};
        std::vector<std::thread> waiters;
        for (DWORD& result : results) {
            waiters.emplace_back([&] {
                result = WaitForSingleObjectEx(event, 100, false);
                if (result == WAIT_OBJECT_0) ++signalled;
            });
        }
        AwaitTimedWaits(2);
        EXPECT_TRUE(SetEvent(event));
        auto expectedSignalled = std::count(c.results.begin(), c.results.end(), WAIT_OBJECT_0);
        while (signalled < expectedSignalled) std::this_thread::yield();
        tonvel::host::AdvanceVirtualClock(100);
        for (std::thread& waiter : waiters) waiter.join();
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, c.results);
    }
}

TEST_F(KernelEventTest, ClosingAHandleUnderAWaiterIsSafe) {
    tonvel::host::UseVirtualClock(0);
    HANDLE event = CreateEventExW(nullptr, nullptr, kManualReset, EVENT_ALL_ACCESS);
    ASSERT_NE(event, nullptr);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObjectEx(event, 10, false); });
    AwaitTimedWaits(1);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    tonvel::host::AdvanceVirtualClock(10);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST_F(KernelEventTest, TimedWaitOnRealClockTimesOut) {
    HANDLE event = Make(kManualReset);
    EXPECT_EQ(WaitForSingleObjectEx(event, 1, false), WAIT_TIMEOUT);
}

TEST_F(KernelEventTest, WaitStartsItsTimeOutAgainWhenTheSourceChanges) {
    HANDLE event = Make(kManualReset);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObjectEx(event, 60000, false); });
    AwaitTimedWaits(1);
    tonvel::host::UseVirtualClock(500);  // wakes the wait to measure again
    const std::uint64_t before = tonvel::host::ClockWakeUps();
    // Whenever the wait takes its new deadline, 60500, a move short of it
    // wakes nothing and does not end it.
    tonvel::host::AdvanceVirtualClock(59999);
    EXPECT_EQ(tonvel::host::ClockWakeUps() - before, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for a wrong end to show
    EXPECT_EQ(result.load(), WAIT_FAILED);
    tonvel::host::AdvanceVirtualClock(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

}  // namespace
