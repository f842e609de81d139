// The deterministic runner: work items waiting on the virtual clock are woken
// one deadline at a time (ties in the order the waits began), each step wakes
// only the wait it chose, the steps after a run's first are taken by the item
// whose wait made the system quiet and not by the runner, the same trace comes
// out on every run, a signal from one item to another is followed, and a
// system blocked with no time-out left is reported instead of hanging.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tonvel/com_ptr.h>

#include "component/runtime_services.h"
#include "platform/host/host_control.h"
#include "tests/support/lambda_work_item.h"

namespace {

using tonvel::host::VirtualRunResult;

using tonvel::test::RunWorkItem;

HANDLE MakeEvent() {
    return CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS);
}

class VirtualRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { tonvel::host::UseVirtualClock(kStartMs); }
    void TearDown() override {
        tonvel::host::WaitForWorkItems();
        tonvel::host::UseRealClock();
    }
    static constexpr std::uint64_t kStartMs = 3000;
};

using Trace = std::vector<std::pair<std::uint64_t, char>>;
constexpr std::uint64_t kLoopStartMs = 100;

// Two loops, one waking every 5 ms and one every 10 ms, on a never-signalled
// event, each noting (tick, name) whenever it wakes.
Trace RunTwoLoops() {
    tonvel::host::UseVirtualClock(kLoopStartMs);
    auto trace = std::make_shared<Trace>();
    auto mutex = std::make_shared<std::mutex>();
    HANDLE never = MakeEvent();
    auto loop = [=](char name, DWORD periodMs, int rounds) {
        return [=] {
            for (int i = 0; i < rounds; ++i) {
                EXPECT_EQ(WaitForSingleObjectEx(never, periodMs, false), WAIT_TIMEOUT);
                std::lock_guard lock(*mutex);
                trace->emplace_back(GetTickCount64() - kLoopStartMs, name);
            }
        };
    };
    RunWorkItem(loop('A', 5, 6));
    RunWorkItem(loop('B', 10, 3));
    EXPECT_EQ(tonvel::host::RunVirtualClockUntil(kLoopStartMs + 40), VirtualRunResult::Reached);
    EXPECT_EQ(GetTickCount64(), kLoopStartMs + 40);
    tonvel::host::WaitForWorkItems();
    CloseHandle(never);
    return *trace;
}

TEST_F(VirtualRunnerTest, WakesOneDeadlineAtATimeTiesInTheOrderTheWaitsBegan) {
    const Trace first = RunTwoLoops();
    // At 10, 20 and 30 both wake; B's wait began first each time (at 0, 10,
    // 20, against A's at 5, 15, 25), so B goes first.
    const Trace expected = {{5, 'A'},  {10, 'B'}, {10, 'A'}, {15, 'A'}, {20, 'B'},
                            {20, 'A'}, {25, 'A'}, {30, 'B'}, {30, 'A'}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(RunTwoLoops(), first);
}

// A step wakes the one wait it chose, and the runner's moves wake no other
// work item's wait; a host thread's wait, which the runner does not choose, is
// woken by the move that reaches its deadline.
TEST_F(VirtualRunnerTest, WakesOnlyTheChosenWaitAndTheHostsWaitsWhoseTimeCame) {
    HANDLE events[] = {MakeEvent(), MakeEvent(), MakeEvent()};
    DWORD hostResult = WAIT_FAILED;
    std::thread host([&] { hostResult = WaitForSingleObjectEx(events[0], 15, false); });
    while (tonvel::host::TimedWaits() < 1) std::this_thread::yield();
    const std::uint64_t before = tonvel::host::ClockWakeUps();
    auto loop = [](HANDLE never, DWORD periodMs, int rounds) {
        return [=] {
            for (int i = 0; i < rounds; ++i)
                EXPECT_EQ(WaitForSingleObjectEx(never, periodMs, false), WAIT_TIMEOUT);
        };
    };
    RunWorkItem(loop(events[1], 10, 4));
    RunWorkItem(loop(events[2], 20, 2));
    EXPECT_EQ(tonvel::host::RunVirtualClockFor(100), VirtualRunResult::Reached);
    host.join();
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(hostResult, WAIT_TIMEOUT);
    // The items' deadlines 10, 20, 20, 30, 40, 40 and the host's 15.
    EXPECT_EQ(tonvel::host::ClockWakeUps() - before, 7u);
    for (HANDLE event : events) CloseHandle(event);
}

// Each case: loops of timed waits on never-signalled events, run to a target
// from a quiet system. Every deadline by the target is one wake-up, whoever
// chose it; the runner takes the first step only, the items the rest: the one
// whose wait made the system quiet chooses, its own wait included.
TEST_F(VirtualRunnerTest, ItemsStepThemselvesOneWakeUpADeadline) {
    struct Loop {
        DWORD periodMs;
        int rounds;
    };
    struct Case {
        const char* name;
        std::vector<Loop> loops;
        std::uint64_t targetMs;
        Trace expected;  // (tick, loop) as each wait times out
        std::uint64_t runnerSteps;
    };
    const Case cases[] = {
        {"one loop chooses its own wait each time",
         {{5, 4}},
         40,
         {{5, 'A'}, {10, 'A'}, {15, 'A'}, {20, 'A'}},
         1},
        {"two loops hand the step on, ties in the order the waits began",
         {{5, 4}, {10, 2}},
         40,
         {{5, 'A'}, {10, 'B'}, {10, 'A'}, {15, 'A'}, {20, 'B'}, {20, 'A'}},
         1},
        {"an item that ends steps on as its last act",
         {{5, 1}, {20, 1}, {7, 2}},
         40,
         {{5, 'A'}, {7, 'C'}, {14, 'C'}, {20, 'B'}},
         1},
        {"the target stops the steps", {{5, 4}, {10, 2}}, 12, {{5, 'A'}, {10, 'B'}, {10, 'A'}}, 1},
        {"nothing due by the target: no step", {{50, 1}}, 40, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tonvel::host::UseVirtualClock(kLoopStartMs);
        auto trace = std::make_shared<Trace>();
        auto mutex = std::make_shared<std::mutex>();
        HANDLE never = MakeEvent();
        char name = 'A';
        for (const Loop& loop : c.loops) {
            RunWorkItem([=] {
                for (int i = 0; i < loop.rounds; ++i) {
                    EXPECT_EQ(WaitForSingleObjectEx(never, loop.periodMs, false), WAIT_TIMEOUT);
                    std::lock_guard lock(*mutex);
                    trace->emplace_back(GetTickCount64() - kLoopStartMs, name);
                }
            });
            ++name;
        }
        tonvel::host::WaitUntilQuiet();  // so the runner finds the first step its own
        const std::uint64_t wakeUps = tonvel::host::ClockWakeUps();
        const std::uint64_t runnerSteps = tonvel::host::VirtualRunnerSteps();
        EXPECT_EQ(tonvel::host::RunVirtualClockUntil(kLoopStartMs + c.targetMs),
                  VirtualRunResult::Reached);
        EXPECT_EQ(GetTickCount64(), kLoopStartMs + c.targetMs);
        EXPECT_EQ(tonvel::host::ClockWakeUps() - wakeUps, c.expected.size());
        EXPECT_EQ(tonvel::host::VirtualRunnerSteps() - runnerSteps, c.runnerSteps);
        {
            std::lock_guard lock(*mutex);
            EXPECT_EQ(*trace, c.expected);
        }
        EXPECT_EQ(tonvel::host::RunVirtualClockFor(1000), VirtualRunResult::Reached);
        tonvel::host::WaitForWorkItems();
        CloseHandle(never);
    }
}

TEST_F(VirtualRunnerTest, FollowsASignalFromOneItemToAnother) {
    HANDLE go = MakeEvent();
    HANDLE never = MakeEvent();
    std::uint64_t wokeAt = 0;
    RunWorkItem([&] {
        WaitForSingleObjectEx(go, INFINITE, false);
        wokeAt = GetTickCount64();
    });
    RunWorkItem([&] {
        EXPECT_EQ(WaitForSingleObjectEx(never, 10, false), WAIT_TIMEOUT);
        SetEvent(go);  // the waiter is runnable before the runner looks again
    });
    EXPECT_EQ(tonvel::host::RunVirtualClockFor(50), VirtualRunResult::Reached);
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(wokeAt, kStartMs + 10);
    CloseHandle(go);
    CloseHandle(never);
}

TEST_F(VirtualRunnerTest, ReportsASystemThatNoTimeCanWake) {
    HANDLE stuck = MakeEvent();
    HANDLE never = MakeEvent();
    RunWorkItem([&] {
        WaitForSingleObjectEx(never, 5, false);
        WaitForSingleObjectEx(stuck, INFINITE, false);
    });
    EXPECT_EQ(tonvel::host::RunVirtualClockFor(100), VirtualRunResult::Deadlocked);
    EXPECT_EQ(GetTickCount64(), kStartMs + 5);  // the clock stays where nothing was left to wake
    EXPECT_EQ(tonvel::host::RunnablePlatformThreads(), 0u);
    SetEvent(stuck);
    EXPECT_EQ(tonvel::host::RunVirtualClockFor(100), VirtualRunResult::Reached);
    EXPECT_EQ(GetTickCount64(), kStartMs + 105);
    tonvel::host::UseRealClock();
    EXPECT_EQ(tonvel::host::RunVirtualClockFor(1), VirtualRunResult::NotVirtual);
    CloseHandle(stuck);
    CloseHandle(never);
}

}  // namespace
