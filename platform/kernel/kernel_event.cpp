#include "platform/kernel/kernel_event.h"

#include <chrono>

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
    if (timeoutMs == INFINITE) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return signalled_; });
        TryConsumeLocked();
        return WAIT_OBJECT_0;
    }
    if (timeoutMs == 0) {
        std::lock_guard lock(mutex_);
        return TryConsumeLocked() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    return WaitTimed(timeoutMs);
}

DWORD KernelEvent::WaitTimed(DWORD timeoutMs) {
    TickSource& ticks = TickSource::Instance();
    // The deadline is taken before registering, so a host that sees the wait
    // registered knows its deadline; a clock change in between is seen by the
    // first check below. Registering outside the lock keeps the lock order of
    // clock wake-ups (registry, then event).
    TickReading start = ticks.Read();
    ClockWaitScope registration(this);  // outlives the lock below
    std::unique_lock lock(mutex_);
    std::uint64_t deadlineMs = DeadlineMs(start.nowMs, timeoutMs);
    std::uint64_t generation = start.sourceGeneration;
    for (;;) {
        if (TryConsumeLocked()) return WAIT_OBJECT_0;
        TickReading now = ticks.Read();
        if (now.sourceGeneration != generation) {
            // Readings of two sources do not compare: when the host switches
            // source, the wait measures its whole time-out again on the new one.
            deadlineMs = DeadlineMs(now.sourceStartMs, timeoutMs);
            generation = now.sourceGeneration;
        }
        if (now.nowMs >= deadlineMs) return WAIT_TIMEOUT;
        if (now.isVirtual) {
            changed_.wait(lock);  // a signal or a clock change wakes us
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(deadlineMs - now.nowMs));
        }
    }
}

}  // namespace tonvel::kernel
