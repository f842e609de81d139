// The millisecond tick source behind GetTickCount64 and every timed wait: the
// system's boot-time clock, or a virtual clock that the host moves by hand.
//
// A timed wait computes its deadline on this source and registers itself here
// while it waits, so that moving the virtual clock (or switching source) wakes
// it to compare the clock with its deadline again. Nothing polls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <tonvel/rt_base.h>

namespace tonvel::kernel {

struct TickReading {
    std::uint64_t nowMs;
    std::uint64_t sourceGeneration;  // changes whenever the host switches source
    std::uint64_t sourceStartMs;     // the source's reading when it was switched to
    bool isVirtual;
};

// A wait measuring a deadline on the tick source.
class ClockWaiter {
public:
    virtual ~ClockWaiter() = default;
    // Called with no lock of the waiter held; the waiter re-checks its deadline.
    virtual void OnClockChanged() = 0;
};

class TickSource {
public:
    static TickSource& Instance();

    std::uint64_t NowMs();
    TickReading Read();

    void UseVirtual(std::uint64_t startMs);
    void Advance(std::uint64_t milliseconds);
    void UseReal();
    bool IsVirtual();

    void AddWaiter(ClockWaiter* waiter);
    void RemoveWaiter(ClockWaiter* waiter);
    std::size_t WaiterCount();

private:
    TickSource() = default;
    void WakeWaiters();

    // Leaf lock: taken inside event locks, takes nothing itself.
    std::mutex stateMutex_;
    bool virtual_ = false;
    std::uint64_t virtualNowMs_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t sourceStartMs_ = 0;

    // Held while waking, so a waiter cannot leave (and its event die) mid-call.
    std::mutex waitersMutex_;
    std::vector<ClockWaiter*> waiters_;
};

// Registers a waiter for the lifetime of the scope.
class ClockWaitScope {
public:
    explicit ClockWaitScope(ClockWaiter* waiter) : waiter_(waiter) {
        TickSource::Instance().AddWaiter(waiter_);
    }
    ~ClockWaitScope() { TickSource::Instance().RemoveWaiter(waiter_); }
    ClockWaitScope(const ClockWaitScope&) = delete;
    ClockWaitScope& operator=(const ClockWaitScope&) = delete;

private:
    ClockWaiter* waiter_;
};

// Timed waits that have taken their deadline and are blocked or about to block.
// A host that moves the virtual clock to a wait's deadline first waits for this
// count, so the deadline is known to be taken from the clock before the move.
std::size_t TimedWaitsInProgress();

}  // namespace tonvel::kernel
