// Rounds in lockstep for threaded tests and benchmarks: one thread starts a
// round and waits until every party is done with it; each party waits for
// the next round, does its work and says it is done. Nothing runs between
// rounds, so the starting thread may move a clock or read figures then.
#pragma once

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
        std::unique_lock lock(mutex_);
        round_ = round;
        done_ = 0;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ == parties_; });
    }
    // Ends the rounds: every Next answers 0.
    void Stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    // A party: the next round after `last`, or 0 once stopped.
    Round Next(Round last) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || round_ > last; });
        return stop_ ? 0 : round_;
    }
    void Done() {
        std::lock_guard lock(mutex_);
        if (++done_ == parties_) changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int parties_;
    Round round_ = 0;
    int done_ = 0;
    bool stop_ = false;
};

}  // namespace tonvel::test
