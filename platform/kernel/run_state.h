// RunState: which platform threads can run, for the deterministic runner.
//
// A platform thread (a thread-pool work item, which includes the audio
// activation thread) is runnable unless it is blocked in a platform wait. The
// count is kept exactly, never sampled: the starter counts a thread before it
// exists, a thread uncounts itself as its last act, a wait uncounts itself as
// it blocks, and whoever releases a blocked wait (a signal, or the runner
// choosing it) counts it again before it wakes. So a count of 0 means nothing
// can happen until the host acts, and the host can then move the clock.
//
// While the runner steps, a blocked timed wait of a platform thread times out
// only when the runner chooses it: the earliest deadline first, ties in the
// order the waits began, one at a time with the system quiet in between. The
// runner moves the clock to the chosen deadline once, without waking the
// platform threads' waits (none of them may leave yet), then releases the
// chosen wait, counting it, and wakes it alone: one thread switch a deadline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace tonvel::kernel {

class ClockWaiter;

enum class RunResult { Reached, Deadlocked, NotVirtual };

inline constexpr std::uint64_t kNoDeadline = UINT64_MAX;

class RunState {
    struct Wait {
        const void* owner;
        ClockWaiter* clock;  // what wakes the wait when the runner chooses it
        std::uint64_t deadlineMs;
        std::uint64_t order;
        bool counted;
        bool released = false;
        bool timedOut = false;
    };

public:
    using WaitId = std::list<Wait>::iterator;

    static RunState& Instance();

    // The starter counts a platform thread before starting it; the thread
    // marks itself on entry and uncounts itself last.
    void ThreadStarting();
    static void EnterPlatformThread();
    static bool OnPlatformThread();
    void ThreadEnded();

    // A wait that is about to block, with its deadline on the tick source
    // (kNoDeadline for none) and, for a timed wait, the waiter registered
    // there. Throws std::bad_alloc.
    WaitId BeginWait(const void* owner, std::uint64_t deadlineMs, ClockWaiter* clock);
    void SetDeadline(WaitId wait, std::uint64_t deadlineMs);
    // Called by a blocked wait each time it wakes, after failing to take its
    // object: true when the runner timed it out. A wait released by a signal
    // that another waiter took blocks again.
    bool CheckTimedOut(WaitId wait);
    // Whether the wait may time out by the clock alone (always, except for a
    // platform thread's wait while the runner steps).
    bool MayTimeOutAlone(WaitId wait);
    void EndWait(WaitId wait);
    // A signal releases every blocked wait on `owner`; called under the
    // owner's lock, so no wait on it can be between checking and blocking.
    void ReleaseWaitsOf(const void* owner);

    std::uint32_t Runnable();
    void WaitQuiet();
    RunResult RunUntil(std::uint64_t targetMs);

private:
    RunState() = default;
    void UncountLocked();

    std::mutex mutex_;
    std::condition_variable quiet_;
    std::uint32_t runnable_ = 0;
    std::list<Wait> waits_;
    std::uint64_t nextOrder_ = 0;
    bool stepping_ = false;
    std::mutex runnerMutex_;  // one runner at a time
};

}  // namespace tonvel::kernel
