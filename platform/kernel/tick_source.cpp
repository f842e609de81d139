#include "platform/kernel/tick_source.h"

#include <time.h>

#include "component/runtime_services.h"

namespace tonvel::kernel {

namespace {

// Boot time counts the time the machine was suspended, as "milliseconds since
// system start" should; plain monotonic time is the fallback.
std::uint64_t SystemNowMs() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

TickSource& TickSource::Instance() {
    // Never destroyed: work-item threads still running at exit may read it.
    static TickSource* instance = new TickSource;
    return *instance;
}

std::uint64_t TickSource::NowMs() {
    return Read().nowMs;
}

TickReading TickSource::Read() {
    std::lock_guard lock(stateMutex_);
    return {virtual_ ? virtualNowMs_ : SystemNowMs(), generation_, sourceStartMs_, virtual_};
}

void TickSource::UseVirtual(std::uint64_t startMs) {
    {
        std::lock_guard lock(stateMutex_);
        virtual_ = true;
        virtualNowMs_ = startMs;
        sourceStartMs_ = startMs;
        ++generation_;
    }
    WakeAll();
}

void TickSource::Advance(std::uint64_t milliseconds) {
    Move(milliseconds, true);
}

void TickSource::AdvanceStepping(std::uint64_t milliseconds) {
    Move(milliseconds, false);
}

void TickSource::Move(std::uint64_t milliseconds, bool wakePlatformWaits) {
    std::uint64_t fromMs = 0;
    std::uint64_t toMs = 0;
    {
        std::lock_guard lock(stateMutex_);
        if (!virtual_) return;  // the system clock is not ours to move
        fromMs = virtualNowMs_;
        // The tick count never goes back, not even by wrapping.
        virtualNowMs_ =
            virtualNowMs_ > UINT64_MAX - milliseconds ? UINT64_MAX : virtualNowMs_ + milliseconds;
        toMs = virtualNowMs_;
    }
    if (toMs == fromMs) return;
    // A wait reads the clock after it registers, before it blocks: one that
    // registers after these wake-ups sees the moved clock by itself. So waking
    // the deadlines in (fromMs, toMs] misses nobody, and two moves at once
    // wake the union of their spans.
    std::lock_guard lock(waitersMutex_);
    for (ClockWaitScope* scope = first_; scope; scope = scope->next_) {
        const std::uint64_t deadlineMs = scope->deadlineMs_.load();
        if (deadlineMs <= fromMs || deadlineMs > toMs) continue;
        if (scope->platformWait_ && !wakePlatformWaits) continue;
        WakeLocked(scope->waiter_);
    }
}

void TickSource::Wake(ClockWaiter* waiter) {
    std::lock_guard lock(waitersMutex_);
    for (ClockWaitScope* scope = first_; scope; scope = scope->next_) {
        if (scope->waiter_ != waiter) continue;
        WakeLocked(waiter);
        return;
    }
}

void TickSource::Wake(const std::shared_ptr<ClockWaiter>& waiter) {
    {
        std::lock_guard lock(waitersMutex_);
        ++wakeUps_;
    }
    waiter->OnClockChanged();
}

void TickSource::UseReal() {
    {
        std::lock_guard lock(stateMutex_);
        if (!virtual_) return;
        virtual_ = false;
        sourceStartMs_ = SystemNowMs();
        ++generation_;
    }
    WakeAll();
}

bool TickSource::IsVirtual() {
    std::lock_guard lock(stateMutex_);
    return virtual_;
}

void TickSource::Add(ClockWaitScope* scope) {
    std::lock_guard lock(waitersMutex_);
    scope->next_ = first_;
    if (first_) first_->previous_ = scope;
    first_ = scope;
    ++waiterCount_;
}

void TickSource::Remove(ClockWaitScope* scope) {
    std::lock_guard lock(waitersMutex_);
    if (scope->previous_) {
        scope->previous_->next_ = scope->next_;
    } else {
        first_ = scope->next_;
    }
    if (scope->next_) scope->next_->previous_ = scope->previous_;
    --waiterCount_;
}

std::size_t TickSource::WaiterCount() {
    std::lock_guard lock(waitersMutex_);
    return waiterCount_;
}

std::uint64_t TickSource::WakeUps() {
    std::lock_guard lock(waitersMutex_);
    return wakeUps_;
}

void TickSource::WakeAll() {
    std::lock_guard lock(waitersMutex_);
    for (ClockWaitScope* scope = first_; scope; scope = scope->next_) WakeLocked(scope->waiter_);
}

void TickSource::WakeLocked(ClockWaiter* waiter) {
    ++wakeUps_;
    waiter->OnClockChanged();
}

std::size_t TimedWaitsInProgress() {
    return TickSource::Instance().WaiterCount();
}

}  // namespace tonvel::kernel

extern "C" std::uint64_t GetTickCount64() {
    return tonvel::kernel::TickSource::Instance().NowMs();
}
