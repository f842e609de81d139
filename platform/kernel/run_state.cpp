#include "platform/kernel/run_state.h"

#include <algorithm>
#include <memory>

#include "platform/kernel/tick_source.h"

namespace tonvel::kernel {

namespace {

thread_local bool platformThread = false;

}  // namespace

RunState& RunState::Instance() {
    // Never destroyed: work-item threads still running at exit may reach it.
    static RunState* instance = new RunState;
    return *instance;
}

void RunState::ThreadStarting() {
    std::lock_guard lock(mutex_);
    ++runnable_;
}

void RunState::EnterPlatformThread() {
    platformThread = true;
}

bool RunState::OnPlatformThread() {
    return platformThread;
}

void RunState::ThreadEnded() {
    std::unique_lock lock(mutex_);
    if (UncountLocked()) StepLocked(lock, nullptr, false);
}

bool RunState::UncountLocked() {
    if (--runnable_ != 0) return false;
    // Only a platform thread takes the step: its caller holds no lock but the
    // event's, which it lets go before stepping (a starter's failed start is
    // undone on a thread that stays counted, so it never gets here).
    if (stepping_ && !stepHeld_ && platformThread) {
        stepHeld_ = true;
        return true;
    }
    quiet_.notify_all();
    return false;
}

RunState::WaitId RunState::BeginWait(const void* owner, std::uint64_t deadlineMs,
                                     ClockWaiter* clock) {
    std::lock_guard lock(mutex_);
    WaitId wait =
        waits_.insert(waits_.end(), Wait{owner, clock, deadlineMs, nextOrder_++, platformThread});
    if (wait->counted && UncountLocked()) wait->steps = true;
    return wait;
}

void RunState::SetDeadline(WaitId wait, std::uint64_t deadlineMs) {
    std::lock_guard lock(mutex_);
    wait->deadlineMs = deadlineMs;
}

bool RunState::CheckTimedOut(WaitId wait) {
    std::lock_guard lock(mutex_);
    if (wait->timedOut) return true;
    if (wait->released) {
        wait->released = false;
        if (wait->counted && UncountLocked()) wait->steps = true;
    }
    return false;
}

void RunState::Step(WaitId wait) {
    wait->steps = false;
    std::unique_lock lock(mutex_);
    StepLocked(lock, &*wait, false);
}

bool RunState::MayTimeOutAlone(WaitId wait) {
    std::lock_guard lock(mutex_);
    return !(stepping_ && wait->counted);
}

void RunState::EndWait(WaitId wait) {
    std::lock_guard lock(mutex_);
    // A wait that leaves by itself (its own deadline, the real clock) is
    // runnable from now on; a released one was counted by its releaser.
    if (wait->counted && !wait->released) ++runnable_;
    if (&*wait == chosen_) chosen_ = nullptr;
    waits_.erase(wait);
}

void RunState::ReleaseWaitsOf(const void* owner) {
    std::lock_guard lock(mutex_);
    for (Wait& wait : waits_) {
        if (wait.owner != owner || wait.released) continue;
        wait.released = true;
        if (wait.counted) ++runnable_;
    }
}

std::uint32_t RunState::Runnable() {
    std::lock_guard lock(mutex_);
    return runnable_;
}

void RunState::WaitQuiet() {
    std::unique_lock lock(mutex_);
    quiet_.wait(lock, [this] { return runnable_ == 0; });
}

std::uint64_t RunState::RunnerSteps() {
    std::lock_guard lock(mutex_);
    return runnerSteps_;
}

RunState::StepOutcome RunState::StepLocked(std::unique_lock<std::mutex>& lock, const Wait* self,
                                           bool byRunner) {
    StepOutcome outcome = StepOutcome::Chose;
    if (runnable_ != 0) {
        outcome = StepOutcome::NotQuiet;  // whoever brings the count to 0 next steps
    } else {
        Wait* earliest = nullptr;
        bool blocked = false;
        for (Wait& wait : waits_) {
            if (!wait.counted || wait.released) continue;
            blocked = true;
            if (wait.deadlineMs == kNoDeadline) continue;
            if (!earliest || wait.deadlineMs < earliest->deadlineMs ||
                (wait.deadlineMs == earliest->deadlineMs && wait.order < earliest->order)) {
                earliest = &wait;
            }
        }
        if (!earliest && blocked) {
            outcome = StepOutcome::Deadlocked;  // nothing left that time could wake
        } else if (!earliest || earliest->deadlineMs > targetMs_) {
            outcome = StepOutcome::NothingDue;
        } else {
            chosen_ = earliest;
        }
    }
    if (outcome != StepOutcome::Chose) return LetGoLocked(outcome, byRunner);
    // The clock reaches the deadline before the chosen wait may leave, so
    // that it never runs at the earlier time, however it is woken (a
    // spurious wake-up included). The move wakes no platform thread's wait:
    // none may leave but the chosen one, which is woken alone.
    TickSource& ticks = TickSource::Instance();
    const std::uint64_t deadlineMs = chosen_->deadlineMs;
    lock.unlock();
    const std::uint64_t nowMs = ticks.NowMs();
    ticks.AdvanceStepping(deadlineMs > nowMs ? deadlineMs - nowMs : 0);
    lock.lock();
    stepHeld_ = false;
    Wait* chosen = chosen_;
    chosen_ = nullptr;
    if (!chosen)
        return LetGoLocked(StepOutcome::NotQuiet, byRunner);  // a host thread's signal let it leave
    chosen->released = true;
    chosen->timedOut = true;
    ++runnable_;
    if (chosen == self) {
        ticks.NoteWakeUp();  // its own thread checks it before sleeping: nothing to wake
        return outcome;
    }
    // Once released, the wait may leave before this wake-up. While it is
    // listed here its waiter is alive, so a shared hold taken now keeps it
    // so; nothing of the stepper's is then locked when the wait wakes.
    ClockWaiter* clock = chosen->clock;
    std::shared_ptr<ClockWaiter> held = clock->weak_from_this().lock();
    lock.unlock();
    if (held) {
        ticks.Wake(held);
        held.reset();  // the last hold ends the event here, with nothing locked
    } else {
        ticks.Wake(clock);
    }
    return outcome;  // unlocked: a stepping thread goes back to its wait at once
}

RunState::StepOutcome RunState::LetGoLocked(StepOutcome outcome, bool byRunner) {
    stepHeld_ = false;
    // Quiet with nothing chosen: the runner finishes, or steps again.
    if (!byRunner && runnable_ == 0) quiet_.notify_all();
    return outcome;
}

RunResult RunState::RunUntil(std::uint64_t targetMs) {
    TickSource& ticks = TickSource::Instance();
    if (!ticks.IsVirtual()) return RunResult::NotVirtual;
    std::lock_guard runner(runnerMutex_);
    std::unique_lock lock(mutex_);
    stepping_ = true;
    targetMs_ = targetMs;
    RunResult result = RunResult::Reached;
    for (;;) {
        // Quiet with the step free: at the start, or handed back.
        quiet_.wait(lock, [this] { return runnable_ == 0 && !stepHeld_; });
        stepHeld_ = true;
        const StepOutcome outcome = StepLocked(lock, nullptr, true);
        if (!lock.owns_lock()) lock.lock();
        if (outcome == StepOutcome::Chose) ++runnerSteps_;
        if (outcome == StepOutcome::Chose || outcome == StepOutcome::NotQuiet) continue;
        if (outcome == StepOutcome::Deadlocked) {
            result = RunResult::Deadlocked;
            break;
        }
        lock.unlock();
        const std::uint64_t nowMs = ticks.NowMs();
        if (targetMs > nowMs) ticks.Advance(targetMs - nowMs);
        lock.lock();
        break;
    }
    stepping_ = false;
    return result;
}

}  // namespace tonvel::kernel
