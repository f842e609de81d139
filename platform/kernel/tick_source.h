// The millisecond tick source behind GetTickCount64 and every timed wait: the
// system's boot-time clock, or a virtual clock that the host moves by hand.
//
// A timed wait computes its deadline on this source and registers itself here,
// with that deadline, while it waits. Moving the virtual clock wakes the waits
// whose deadline the move reaches, and only those: a wait whose deadline has not
// come has nothing to look at, and waking it would cost a thread switch for
// nothing. Switching source wakes every wait, since each measures its time-out
// again on the new source. Nothing polls.
//
// Readings take no lock: every playout reads the tick count on every call, from
// many threads, and the clock moves rarely by comparison. The writers (a move,
// a switch of source) are serialised by a lock of their own and publish the
// reading under a sequence count, so a reading is always one the clock had.
//
// What no wake-up may miss: a wait that measures its time-out again registers
// its new deadline before it reads the clock, and a move writes the clock
// before it reads the deadlines. Either the move's read sees the new deadline,
// or the wait's read sees the moved clock. Each side is a store followed by a
// load of another location, the one pair that acquire and release do not keep
// in order; so the deadline's store and load and the clock's store and load are
// sequentially consistent, and of the two loads at least one sees the other
// side's store. (A first registration needs none of this: it goes through the
// registry's lock, which a move takes after writing the clock.)
//
// While the deterministic runner steps, the waits of platform threads leave by
// the clock only when chosen (see run_state.h), so the stepping moves leave
// them asleep and the chooser wakes the chosen one by itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// A wait measuring a deadline on the tick source. Shared ownership lets the
// runner keep the one it chose alive while it wakes it, without holding the
// registry's lock, which the woken wait needs at once to leave.
class ClockWaiter : public std::enable_shared_from_this<ClockWaiter> {
public:
    virtual ~ClockWaiter() = default;
    // Called with no lock of the waiter held; the waiter re-checks its deadline.
    virtual void OnClockChanged() = 0;
};

class ClockWaitScope;

class TickSource {
public:
    static TickSource& Instance();

    std::uint64_t NowMs();
    TickReading Read();

    void UseVirtual(std::uint64_t startMs);
    // Moves the virtual clock and wakes every wait whose deadline the move
    // reaches (after the old reading, at or before the new one).
    void Advance(std::uint64_t milliseconds);
    // A step's move: as Advance, but the waits of platform threads stay
    // asleep; the step wakes the one it chose with Wake.
    void AdvanceStepping(std::uint64_t milliseconds);
    // Wakes `waiter` if a wait on it is still registered (if it has left, an
    // unrelated waiter at the same address may get a spurious wake-up, which
    // every waiter tolerates): for a waiter that no shared pointer owns.
    void Wake(ClockWaiter* waiter);
    // Wakes a waiter the caller keeps alive, counted with the clock's others.
    void Wake(const std::shared_ptr<ClockWaiter>& waiter);
    // Counts a wake-up that needs no waking: a chosen wait whose own thread
    // made the choice, and checks it before it sleeps.
    void NoteWakeUp();
    void UseReal();
    bool IsVirtual();

    std::size_t WaiterCount();
    // How many times the clock has woken a waiter since the process started:
    // what a test counts to see that only waits whose time came were woken.
    std::uint64_t WakeUps();

private:
    friend class ClockWaitScope;

    class Writing;

    TickSource() = default;
    void Move(std::uint64_t milliseconds, bool wakePlatformWaits);
    void WakeAll();
    void WakeLocked(ClockWaiter* waiter);
    void Add(ClockWaitScope* scope);
    void Remove(ClockWaitScope* scope);

    // The writers' lock: a move or a switch of source at a time. Leaf lock,
    // taken inside event locks, takes nothing itself. Readers never take it.
    std::mutex writerMutex_;
    // Odd while a writer changes the fields below; a reader that sees it odd,
    // or changed across its reading, reads again.
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<bool> virtual_{false};
    std::atomic<std::uint64_t> virtualNowMs_{0};  // sequentially consistent, see above
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> sourceStartMs_{0};

    // Held while waking, so a waiter cannot leave (and its event die) mid-call.
    // The registrations are the scopes themselves, linked in a list: a wait
    // registers without allocating.
    std::mutex waitersMutex_;
    ClockWaitScope* first_ = nullptr;
    std::size_t waiterCount_ = 0;
    std::atomic<std::uint64_t> wakeUps_{0};
};

// Registers a timed wait, with its deadline on the source it was read from,
// for the lifetime of the scope. `platformWait`: the wait of a platform thread,
// which a step wakes itself while the runner steps.
class ClockWaitScope {
public:
    ClockWaitScope(ClockWaiter* waiter, std::uint64_t deadlineMs, bool platformWait)
        : waiter_(waiter), deadlineMs_(deadlineMs), platformWait_(platformWait) {
        TickSource::Instance().Add(this);
    }
    ~ClockWaitScope() { TickSource::Instance().Remove(this); }
    ClockWaitScope(const ClockWaitScope&) = delete;
    ClockWaitScope& operator=(const ClockWaitScope&) = delete;

    // A wait that measures its time-out again (the source changed) registers
    // the new deadline before it reads the clock to compare, so that a move in
    // between either sees the new deadline or is seen by that reading.
    // Called under the event's lock, which the registry's lock precedes: so
    // the deadline is an atomic, not guarded by the registry. The store is
    // sequentially consistent, as is the clock's load after it (see the top).
    void SetDeadline(std::uint64_t deadlineMs) {
        deadlineMs_.store(deadlineMs, std::memory_order_seq_cst);
    }

private:
    friend class TickSource;
    ClockWaiter* const waiter_;
    std::atomic<std::uint64_t> deadlineMs_;
    const bool platformWait_;
    ClockWaitScope* previous_ = nullptr;
    ClockWaitScope* next_ = nullptr;
};

// Timed waits that have taken their deadline and are blocked or about to block.
// A host that moves the virtual clock to a wait's deadline first waits for this
// count, so the deadline is known to be taken from the clock before the move.
std::size_t TimedWaitsInProgress();

}  // namespace tonvel::kernel
