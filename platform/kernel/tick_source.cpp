#include "platform/kernel/tick_source.h"

#include <time.h>

#include <algorithm>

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
    WakeWaiters();
}

void TickSource::Advance(std::uint64_t milliseconds) {
    {
        std::lock_guard lock(stateMutex_);
        if (!virtual_) return;  // the system clock is not ours to move
        // The tick count never goes back, not even by wrapping.
        virtualNowMs_ =
            virtualNowMs_ > UINT64_MAX - milliseconds ? UINT64_MAX : virtualNowMs_ + milliseconds;
    }
    WakeWaiters();
}

void TickSource::UseReal() {
    {
        std::lock_guard lock(stateMutex_);
        if (!virtual_) return;
        virtual_ = false;
        sourceStartMs_ = SystemNowMs();
        ++generation_;
    }
    WakeWaiters();
}

bool TickSource::IsVirtual() {
    std::lock_guard lock(stateMutex_);
    return virtual_;
}

void TickSource::AddWaiter(ClockWaiter* waiter) {
    std::lock_guard lock(waitersMutex_);
    waiters_.push_back(waiter);
}

void TickSource::RemoveWaiter(ClockWaiter* waiter) {
    std::lock_guard lock(waitersMutex_);
    auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (found != waiters_.end()) {
        *found = waiters_.back();
        waiters_.pop_back();
    }
}

std::size_t TickSource::WaiterCount() {
    std::lock_guard lock(waitersMutex_);
    return waiters_.size();
}

void TickSource::WakeWaiters() {
    std::lock_guard lock(waitersMutex_);
    for (ClockWaiter* waiter : waiters_) waiter->OnClockChanged();
}

std::size_t TimedWaitsInProgress() {
    return TickSource::Instance().WaiterCount();
}

}  // namespace tonvel::kernel

extern "C" std::uint64_t GetTickCount64() {
    return tonvel::kernel::TickSource::Instance().NowMs();
}
