// Rounds in lockstep for threaded tests and benchmarks: one thread starts a
// round and waits until every party is done with it; each party waits for
// the next round, does its work and says it is done. Nothing runs between
// rounds, so the starting thread may move a clock or read figures then.
//
// A wait first spins for a while, then sleeps. Rounds follow each other
// within microseconds, and a sleep and a wake in the kernel cost tens of them
// on each side, for every party at every round: a waiter that sleeps at once
// would make the lockstep measure its own wake-ups. A waiter that spins past
// the limit (a long round, a preempted party) sleeps, so a slow round costs
// no more than the spin. Every change of the round, the count of parties
// done and the stop is an atomic one, made before the sleepers are woken:
// a waiter counts itself asleep before it looks at the state for the last
// time, and a changer looks at the sleepers after its change, so one of the
// two always sees the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tonvel::test {

template <typename Round = std::uint64_t>
class CRounds {
public:
    // `parties`: how many Done calls end a round.
    explicit CRounds(int parties) : parties_(parties) {}

    // Starts round `round` (above every earlier one) and waits until every
    // party is done with it.
    void Run(Round round) {
        done_.store(0);
        round_.store(round);
        WakeSleepers();
        Wait([&] { return done_.load() == parties_; });
    }
    // Ends the rounds: every Next answers 0.
    void Stop() {
        stop_.store(true);
        WakeSleepers();
    }
    // A party: the next round after `last`, or 0 once stopped.
    Round Next(Round last) {
        Wait([&] { return stop_.load() || round_.load() > last; });
        return stop_.load() ? 0 : round_.load();
    }
    void Done() {
        if (done_.fetch_add(1) + 1 == parties_) WakeSleepers();
    }

private:
    static constexpr std::chrono::microseconds kSpin{200};

    template <class Ready>
    void Wait(Ready ready) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned spins = 1; !ready(); ++spins) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                std::unique_lock lock(mutex_);
                sleepers_.fetch_add(1);
                changed_.wait(lock, ready);
                sleepers_.fetch_sub(1);
                return;
            }
        }
    }
    // After a change: the lock makes a waiter that counted itself but has
    // not yet blocked finish blocking first, so the notification reaches it.
    void WakeSleepers() {
        if (sleepers_.load() == 0) return;
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const int parties_;
    std::atomic<Round> round_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> sleepers_{0};
};

}  // namespace tonvel::test
