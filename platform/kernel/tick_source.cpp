#include "platform/kernel/tick_source.h"

#include <time.h>

#include <thread>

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
    for (;; std::this_thread::yield()) {
        // A writer holds its odd count for a few stores; one preempted there
        // (on a shared core) is let run rather than spun against.
        // Acquire on the count and on each field: a field written by a writer
        // that the first count did not see makes its odd count visible to the
        // second one, so a torn reading never passes.
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1u) continue;  // a writer is between its two counts
        const bool isVirtual = virtual_.load(std::memory_order_acquire);
        const std::uint64_t nowMs = virtualNowMs_.load(std::memory_order_seq_cst);
        const std::uint64_t generation = generation_.load(std::memory_order_acquire);
        const std::uint64_t startMs = sourceStartMs_.load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_acquire) != before) continue;
        return {isVirtual ? nowMs : SystemNowMs(), generation, startMs, isVirtual};
    }
}

// A writer's fields are stored with release (the clock's reading sequentially
// consistent, which includes it), so none of them is seen before the odd count.
class TickSource::Writing {
public:
    explicit Writing(TickSource& source) : source_(source), lock_(source.writerMutex_) {
        count_ = source_.sequence_.load(std::memory_order_relaxed) + 1;
        source_.sequence_.store(count_, std::memory_order_relaxed);
    }
    ~Writing() { source_.sequence_.store(count_ + 1, std::memory_order_release); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

private:
    TickSource& source_;
    std::lock_guard<std::mutex> lock_;
    std::uint64_t count_ = 0;
};

void TickSource::UseVirtual(std::uint64_t startMs) {
    {
        Writing writing(*this);
        virtual_.store(true, std::memory_order_release);
        virtualNowMs_.store(startMs, std::memory_order_seq_cst);
        sourceStartMs_.store(startMs, std::memory_order_release);
        generation_.store(generation_.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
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
        Writing writing(*this);
        if (!virtual_.load(std::memory_order_relaxed))
            return;  // the system clock is not ours to move
        fromMs = virtualNowMs_.load(std::memory_order_relaxed);
        // The tick count never goes back, not even by wrapping.
        toMs = fromMs > UINT64_MAX - milliseconds ? UINT64_MAX : fromMs + milliseconds;
        if (toMs != fromMs) virtualNowMs_.store(toMs, std::memory_order_seq_cst);
    }
    if (toMs == fromMs) return;
    // A wait reads the clock after it registers, before it blocks: one that
    // registers after these wake-ups sees the moved clock by itself. So waking
    // the deadlines in (fromMs, toMs] misses nobody, and two moves at once
    // wake the union of their spans.
    std::lock_guard lock(waitersMutex_);
    for (ClockWaitScope* scope = first_; scope; scope = scope->next_) {
        const std::uint64_t deadlineMs = scope->deadlineMs_.load(std::memory_order_seq_cst);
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
    NoteWakeUp();
    waiter->OnClockChanged();
}

void TickSource::NoteWakeUp() {
    wakeUps_.fetch_add(1, std::memory_order_relaxed);
}

void TickSource::UseReal() {
    {
        Writing writing(*this);
        if (!virtual_.load(std::memory_order_relaxed)) return;
        virtual_.store(false, std::memory_order_release);
        sourceStartMs_.store(SystemNowMs(), std::memory_order_release);
        generation_.store(generation_.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
    }
    WakeAll();
}

bool TickSource::IsVirtual() {
    return virtual_.load(std::memory_order_acquire);  // one field: no torn reading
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
    return wakeUps_.load(std::memory_order_relaxed);
}

void TickSource::WakeAll() {
    std::lock_guard lock(waitersMutex_);
    for (ClockWaitScope* scope = first_; scope; scope = scope->next_) WakeLocked(scope->waiter_);
}

void TickSource::WakeLocked(ClockWaiter* waiter) {
    NoteWakeUp();
    waiter->OnClockChanged();
}

std::size_t TimedWaitsInProgress() {
    return TickSource::Instance().WaiterCount();
}

}  // namespace tonvel::kernel

extern "C" std::uint64_t GetTickCount64() {
    return tonvel::kernel::TickSource::Instance().NowMs();
}
