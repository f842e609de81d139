#include "playout/playout_time.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "playout/tick_time.h"

namespace NativeAudio {

namespace {

// The clock lock is held for a few dozen instructions, by every playout twice
// a step: a thread that finds it taken spins rather than sleeping, since a
// sleep and a wake in the kernel cost a hundred times the wait. It yields
// after a while, for a holder that was preempted.
class CSpinLock {
public:
    void lock() noexcept {
        for (int spins = 0; taken_.exchange(true, std::memory_order_acquire);) {
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() noexcept {
        taken_.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> taken_{false};
};

// Everything here is read and written under `lock` only.
struct TClock {
    CSpinLock lock;
    Oskel::Kettan::Time::ITime* source = nullptr;
    std::uint64_t accumulated = 0;
    std::vector<CTickTime*> live;  // oldest first; the last is the clock's source
};

TClock& Clock() noexcept {
    static TClock clock;
    return clock;
}

std::uint64_t ReadLocked(TClock& clock) noexcept {
    if (clock.source) clock.accumulated += clock.source->ElapsedSinceLastReading();
    return clock.accumulated;
}

}  // namespace

void PlayoutClock::SetSource(Oskel::Kettan::Time::ITime* source) noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    clock.source = source;
}

void PlayoutClock::ForgetSource(Oskel::Kettan::Time::ITime* source) noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    if (clock.source == source) clock.source = nullptr;
}

std::uint64_t PlayoutClock::Now() noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    return ReadLocked(clock);
}

std::uint64_t PlayoutClock::Uptime() noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    return clock.source ? std::uint64_t{clock.source->ElapsedSinceStart()} : 0;
}

namespace PlayoutClockSources {

void Register(CTickTime* source) {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    clock.live.reserve(clock.live.size() + 1);  // may throw before anything changes
    if (!clock.live.empty()) ReadLocked(clock);
    clock.live.push_back(source);
    clock.source = source;
}

void Unregister(CTickTime* source) noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    auto& live = clock.live;
    const auto found = std::find(live.begin(), live.end(), source);
    if (found == live.end()) return;
    const bool current = found + 1 == live.end();
    if (current) ReadLocked(clock);
    live.erase(found);
    if (!current) return;
    if (live.empty()) {
        if (clock.source == source) clock.source = nullptr;
        return;
    }
    live.back()->Rebaseline();
    clock.source = live.back();
}

}  // namespace PlayoutClockSources

}  // namespace NativeAudio
