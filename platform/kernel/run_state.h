// RunState: which platform threads can run, for the deterministic runner.
//
// A platform thread (a thread-pool work item, which includes the audio
// activation thread) is runnable unless it is blocked in a platform wait. The
// count is kept exactly, never sampled: the starter counts a thread before it
// exists, a thread uncounts itself as its last act, a wait uncounts itself as
// it blocks, and whoever releases a blocked wait (a signal, or a step choosing
// it) counts it again before it wakes. So a count of 0 means nothing can
// happen until the host or the clock acts.
//
// While the runner steps towards its target, a blocked timed wait of a
// platform thread times out only when a step chooses it: the earliest deadline
// first, ties in the order the waits began, one at a time with the system
// quiet in between. A step moves the clock to the chosen deadline once,
// without waking the platform threads' waits (none of them may leave yet),
// then releases the chosen wait, counting it, and wakes it alone.
//
// Who steps: whoever holds the step, one at a time. The platform thread whose
// uncounting brings the count to 0 (a wait blocking, or the thread ending)
// takes it while the runner steps: the system is quiet from that moment and
// that thread is the only one awake. It steps as soon as it holds no event's
// lock, before it sleeps: one thread switch a deadline, to the chosen thread,
// and none when it chose its own wait. The runner takes the step only when it
// finds the system quiet with nobody holding it: at its start, and when a step
// found nothing due by the target (the stepper then lets go and wakes it);
// the runner finishes the run: the move to the target, or, with every thread
// blocked and none timed, deadlock. A holder that finds the system no longer
// quiet (a host thread's signal came first) lets the step go, and whoever
// brings the count to 0 next takes it. The rule for choosing is the same
// whoever applies it, and it reads the same quiet state, so the choices and
// the clock's moves are those of a runner stepping alone.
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
        ClockWaiter* clock;  // what wakes the wait when a step chooses it
        std::uint64_t deadlineMs;
        std::uint64_t order;
        bool counted;
        bool released = false;
        bool timedOut = false;
        bool steps = false;  // its thread took the step; read and cleared by that thread only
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
    // object: true when a step timed it out. A wait released by a signal
    // that another waiter took blocks again.
    bool CheckTimedOut(WaitId wait);
    // Whether the wait's thread took the step by blocking (BeginWait or
    // CheckTimedOut brought the count to 0). It must then call Step with no
    // event's lock held, before it sleeps, and check its object again after.
    static bool TookStep(WaitId wait) { return wait->steps; }
    void Step(WaitId wait);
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
    // How many times the runner has taken the step itself since the process
    // started: what a test counts to see the steps leave the runner asleep.
    std::uint64_t RunnerSteps();

private:
    enum class StepOutcome { Chose, NothingDue, Deadlocked, NotQuiet };

    RunState() = default;
    // True when the caller took the step.
    [[nodiscard]] bool UncountLocked();
    // With mutex_ locked and the step held, by the runner or by a platform
    // thread (`self`: its own wait, or none once it has ended): one step. On
    // return the step is let go, and `lock` unlocked if it woke a wait.
    StepOutcome StepLocked(std::unique_lock<std::mutex>& lock, const Wait* self, bool byRunner);
    StepOutcome LetGoLocked(StepOutcome outcome, bool byRunner);

    std::mutex mutex_;
    std::condition_variable quiet_;
    std::uint32_t runnable_ = 0;
    std::list<Wait> waits_;
    std::uint64_t nextOrder_ = 0;
    bool stepping_ = false;
    std::uint64_t targetMs_ = 0;
    bool stepHeld_ = false;
    Wait* chosen_ = nullptr;  // between a step's choice and its release
    std::uint64_t runnerSteps_ = 0;
    std::mutex runnerMutex_;  // one runner at a time
};

}  // namespace tonvel::kernel
