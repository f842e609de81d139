#include "playout/playout_time.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "playout/tick_time.h"

namespace NativeAudio {

namespace {

// The lock serialises the clock's readers; the atomics only keep a source
// swap from tearing the pointer for a reader that does not hold it (a test
// or a bench driving the clock on its own).
struct TClockRecord {
    std::atomic<Oskel::Kettan::Time::ITime*> source{nullptr};
    std::atomic<std::uint64_t> accumulated{0};
};

TClockRecord& Record() noexcept {
    static TClockRecord record;
    return record;
}

struct TSources {
    std::vector<CTickTime*> live;  // oldest first; the last is the clock's source
};

TSources& Sources() {
    static TSources sources;
    return sources;
}

}  // namespace

std::recursive_mutex& PlayoutLock() {
    static std::recursive_mutex lock;
    return lock;
}

void PlayoutClock::SetSource(Oskel::Kettan::Time::ITime* source) noexcept {
    Record().source.store(source, std::memory_order_release);
}

void PlayoutClock::ForgetSource(Oskel::Kettan::Time::ITime* source) noexcept {
    Oskel::Kettan::Time::ITime* expected = source;
    Record().source.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

std::uint64_t PlayoutClock::Now() noexcept {
    TClockRecord& record = Record();
    std::uint64_t value = record.accumulated.load(std::memory_order_relaxed);
    if (auto* source = record.source.load(std::memory_order_acquire)) {
        value += source->ElapsedSinceLastReading();
        record.accumulated.store(value, std::memory_order_relaxed);
    }
    return value;
}

std::uint64_t PlayoutClock::Uptime() noexcept {
    auto* source = Record().source.load(std::memory_order_acquire);
    return source ? std::uint64_t{source->ElapsedSinceStart()} : 0;
}

namespace PlayoutClockSources {

void Register(CTickTime* source) {
    auto& live = Sources().live;
    live.reserve(live.size() + 1);  // may throw before anything changes
    if (!live.empty()) PlayoutClock::Now();
    live.push_back(source);
    PlayoutClock::SetSource(source);
}

void Unregister(CTickTime* source) noexcept {
    auto& live = Sources().live;
    const auto found = std::find(live.begin(), live.end(), source);
    if (found == live.end()) return;
    const bool current = found + 1 == live.end();
    if (current) PlayoutClock::Now();
    live.erase(found);
    if (!current) return;
    if (live.empty()) {
        PlayoutClock::ForgetSource(source);
        return;
    }
    live.back()->Rebaseline();
    PlayoutClock::SetSource(live.back());
}

}  // namespace PlayoutClockSources

}  // namespace NativeAudio
