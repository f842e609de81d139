#include "diag/playout_clock.h"

#include <atomic>

namespace NativeAudio::Diag {

namespace {

// Playout drives the clock from one thread; the atomics only keep a source
// swap on another thread (a new instance) from tearing the pointer.
struct TClockRecord {
    std::atomic<Oskel::Kettan::Time::ITime*> source{nullptr};
    std::atomic<std::uint64_t> accumulated{0};
};

TClockRecord& Record() noexcept {
    static TClockRecord record;
    return record;
}

}  // namespace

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

}  // namespace NativeAudio::Diag
