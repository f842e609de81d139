#include "playout/playout_time.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "component/runtime_services.h"
#include "playout/tick_time.h"

namespace NativeAudio {

namespace {

// The clock lock is held for a few dozen instructions: a thread that finds
// it taken spins rather than sleeping, since a sleep and a wake in the
// kernel cost a hundred times the wait. It yields after a while, for a
// holder that was preempted.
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

// While an instance is the source, the clock is its accumulated value at the
// switch plus the tick count since the instance's last reading: one offset
// from the tick count. A reader then needs no lock: it reads the offset and
// the tick count between two looks at `generation`, which every change makes
// odd while it works, and takes the lock only when one ran in between. So
// playouts reading the clock share nothing they write. Summing each
// reading's 32-bit difference, as a source reports it, gives the same value
// as long as two readings are less than 49 days apart.
struct TClock {
    CSpinLock lock;
    // Under the lock.
    Oskel::Kettan::Time::ITime* source = nullptr;
    std::uint64_t accumulated = 0;  // while ticking: as of the last change
    std::vector<CTickTime*> live;   // oldest first; the last is the clock's source
    // Written under the lock, read without it.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> ticking{false};  // the source is a live instance
    std::atomic<std::uint64_t> offset{0};
};

TClock& Clock() noexcept {
    static TClock clock;
    return clock;
}

// Under the lock: the clock's reading now.
std::uint64_t ReadLocked(TClock& clock) noexcept {
    if (clock.ticking.load())
        clock.accumulated = clock.offset.load() + GetTickCount64();
    else if (clock.source)
        clock.accumulated += clock.source->ElapsedSinceLastReading();
    return clock.accumulated;
}

// Under the lock: every change of the source, so that readers without the
// lock see none half made.
class CChange {
public:
    explicit CChange(TClock& clock) noexcept : clock_(clock) { clock_.generation.fetch_add(1); }
    ~CChange() { clock_.generation.fetch_add(1); }
    CChange(const CChange&) = delete;
    CChange& operator=(const CChange&) = delete;

    // `source` counts from its own last reading on; an instance's count is
    // the tick count, read without it from now.
    void Use(Oskel::Kettan::Time::ITime* source, const CTickTime* instance) noexcept {
        if (clock_.ticking.load()) ReadLocked(clock_);  // what it counted so far
        clock_.source = source;
        if (instance) clock_.offset.store(clock_.accumulated - instance->LastTick());
        clock_.ticking.store(instance != nullptr);
    }

private:
    TClock& clock_;
};

}  // namespace

void PlayoutClock::SetSource(Oskel::Kettan::Time::ITime* source) noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    CChange(clock).Use(source, nullptr);
}

void PlayoutClock::ForgetSource(Oskel::Kettan::Time::ITime* source) noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    if (clock.source == source) CChange(clock).Use(nullptr, nullptr);
}

std::uint64_t PlayoutClock::Now() noexcept {
    TClock& clock = Clock();
    const std::uint64_t before = clock.generation.load();
    if (before % 2 == 0 && clock.ticking.load()) {
        const std::uint64_t value = clock.offset.load() + GetTickCount64();
        if (clock.generation.load() == before) return value;
    }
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
    CChange change(clock);
    if (!clock.live.empty()) ReadLocked(clock);
    clock.live.push_back(source);
    change.Use(source, source);
}

void Unregister(CTickTime* source) noexcept {
    TClock& clock = Clock();
    std::lock_guard lock(clock.lock);
    auto& live = clock.live;
    const auto found = std::find(live.begin(), live.end(), source);
    if (found == live.end()) return;
    const bool current = found + 1 == live.end();
    CChange change(clock);
    if (current) ReadLocked(clock);
    live.erase(found);
    if (!current) return;
    if (live.empty()) {
        if (clock.source == source) change.Use(nullptr, nullptr);
        return;
    }
    live.back()->Rebaseline();
    change.Use(live.back(), live.back());
}

}  // namespace PlayoutClockSources

}  // namespace NativeAudio
