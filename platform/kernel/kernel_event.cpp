#include "platform/kernel/kernel_event.h"

#include <chrono>
#include <optional>

namespace tonvel::kernel {

namespace {

// A deadline past the end of the clock is never reached rather than wrapped.
std::uint64_t DeadlineMs(std::uint64_t fromMs, DWORD timeoutMs) {
    return fromMs > UINT64_MAX - timeoutMs ? UINT64_MAX : fromMs + timeoutMs;
}

}  // namespace

void KernelEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        // Blocked waiters are runnable from this moment, before they wake.
        RunState::Instance().ReleaseWaitsOf(this);
    }
    // All waiters re-check; for auto reset the first to take the lock consumes.
    changed_.notify_all();
}

void KernelEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

void KernelEvent::OnClockChanged() {
    // Taking the lock orders this wake-up after any waiter's deadline check.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

bool KernelEvent::TryConsumeLocked() {
    if (!signalled_) return false;
    if (!manualReset_) signalled_ = false;
    return true;
}

DWORD KernelEvent::Wait(DWORD timeoutMs) {
    if (timeoutMs == 0) {
        std::lock_guard lock(mutex_);
        return TryConsumeLocked() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    return WaitBlocking(timeoutMs);
}

DWORD KernelEvent::WaitBlocking(DWORD timeoutMs) {
    const bool timed = timeoutMs != INFINITE;
    TickSource& ticks = TickSource::Instance();
    RunState& run = RunState::Instance();
    // The deadline is taken before registering, so a host that sees the wait
    // registered knows its deadline; a clock change in between is seen by the
    // first check below. Registering outside the lock keeps the lock order of
    // clock wake-ups (registry, then event).
    TickReading start = ticks.Read();
    std::uint64_t deadlineMs = timed ? DeadlineMs(start.nowMs, timeoutMs) : kNoDeadline;
    std::optional<ClockWaitScope> registration;  // outlives the lock below
    if (timed) registration.emplace(this, deadlineMs, RunState::OnPlatformThread());
    std::unique_lock lock(mutex_);
    if (TryConsumeLocked()) return WAIT_OBJECT_0;
    std::uint64_t generation = start.sourceGeneration;
    BlockedWait blocked(run, this, deadlineMs);
    for (;;) {
        if (TryConsumeLocked()) return WAIT_OBJECT_0;
        if (run.CheckTimedOut(blocked.id)) return WAIT_TIMEOUT;
        if (RunState::TookStep(blocked.id)) {
            // This wait made the system quiet: it chooses the next deadline
            // itself, perhaps its own, with no event's lock held (the chosen
            // wait's event is locked to wake it). Then it looks again.
            lock.unlock();
            run.Step(blocked.id);
            lock.lock();
            continue;
        }
        if (!timed) {
            changed_.wait(lock);
            continue;
        }
        TickReading now = ticks.Read();
        if (now.sourceGeneration != generation) {
            // Readings of two sources do not compare: when the host switches
            // source, the wait measures its whole time-out again on the new one.
            deadlineMs = DeadlineMs(now.sourceStartMs, timeoutMs);
            generation = now.sourceGeneration;
            run.SetDeadline(blocked.id, deadlineMs);
            registration->SetDeadline(deadlineMs);
            continue;  // the comparison needs a reading taken after that
        }
        if (now.nowMs >= deadlineMs && run.MayTimeOutAlone(blocked.id)) return WAIT_TIMEOUT;
        if (now.isVirtual) {
            changed_.wait(lock);  // a signal or a clock change wakes us
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(deadlineMs - now.nowMs));
        }
    }
}

}  // namespace tonvel::kernel
