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
    std::lock_guard lock(mutex_);
    UncountLocked();
}

void RunState::UncountLocked() {
    if (--runnable_ == 0) quiet_.notify_all();
}

RunState::WaitId RunState::BeginWait(const void* owner, std::uint64_t deadlineMs,
                                     ClockWaiter* clock) {
    std::lock_guard lock(mutex_);
    WaitId wait =
        waits_.insert(waits_.end(), Wait{owner, clock, deadlineMs, nextOrder_++, platformThread});
    if (wait->counted) UncountLocked();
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
        if (wait->counted) UncountLocked();
    }
    return false;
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

RunResult RunState::RunUntil(std::uint64_t targetMs) {
    TickSource& ticks = TickSource::Instance();
    if (!ticks.IsVirtual()) return RunResult::NotVirtual;
    std::lock_guard runner(runnerMutex_);
    std::unique_lock lock(mutex_);
    stepping_ = true;
    RunResult result = RunResult::Reached;
    for (;;) {
        quiet_.wait(lock, [this] { return runnable_ == 0; });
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
        const std::uint64_t nowMs = ticks.NowMs();
        if (!earliest || earliest->deadlineMs > targetMs) {
            if (!earliest && blocked) {
                result = RunResult::Deadlocked;  // nothing left that time could wake
                break;
            }
            lock.unlock();
            if (targetMs > nowMs) ticks.Advance(targetMs - nowMs);
            lock.lock();
            break;
        }
        // The clock reaches the deadline before the chosen wait may leave, so
        // that it never runs at the earlier time, however it is woken (a
        // spurious wake-up included). The move wakes no platform thread's wait:
        // none may leave but the chosen one, which is woken alone.
        const std::uint64_t deadlineMs = earliest->deadlineMs;
        Wait* chosen = earliest;
        lock.unlock();
        ticks.AdvanceStepping(deadlineMs > nowMs ? deadlineMs - nowMs : 0);
        lock.lock();
        chosen->released = true;
        chosen->timedOut = true;
        ++runnable_;
        // Once released, the wait may leave before this wake-up. While it is
        // listed here its waiter is alive, so a shared hold taken now keeps it
        // so; nothing of the runner's is then locked when the wait wakes.
        ClockWaiter* clock = chosen->clock;
        std::shared_ptr<ClockWaiter> held = clock->weak_from_this().lock();
        lock.unlock();
        if (held) {
            ticks.Wake(held);
            held.reset();  // the last hold ends the event here, with nothing locked
        } else {
            ticks.Wake(clock);
        }
        lock.lock();
    }
    stepping_ = false;
    return result;
}

}  // namespace tonvel::kernel
