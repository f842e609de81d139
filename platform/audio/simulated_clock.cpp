/*
 * Converts between platform ticks and the frames of a device that runs fast or slow, and places
 * its lateness and stalls on the same ticks. The conversions share one integer Scale, so they
 * agree with each other however long the device runs. Nothing changes after construction, so each
 * answer depends on the arguments alone. The constructor checks nothing; Valid has to pass first.
 */
#include "platform/audio/simulated_clock.h"

#include <algorithm>
#include <cmath>

namespace tonvel::audio {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::int64_t kPartsPerBillion = 1'000'000'000;
constexpr Wide kMsPerSecondTimesBillion = Wide{1000} * kPartsPerBillion;

std::int64_t PartsPerBillion(double ppm) {
    return std::llround(ppm * 1000.0);
}

// The frames per tick ms, times 10^12: rate x (10^9 + ppb).
Wide Scale(std::uint32_t rateHz, std::int64_t ppb) {
    // Valid keeps the sum positive, so the cast cannot wrap and MsAtFrame does not divide by 0 on
    // its account.
    return Wide{rateHz} * static_cast<std::uint64_t>(kPartsPerBillion + ppb);
}

std::vector<EndpointStall> Sorted(std::vector<EndpointStall> stalls) {
    // A stall of length 0 inside a longer one would look like an overlap to Valid and hide the
    // longer one from StallAt.
    std::erase_if(stalls, [](const EndpointStall& s) { return s.forMs == 0; });
    std::sort(stalls.begin(), stalls.end(),
              [](const EndpointStall& a, const EndpointStall& b) { return a.atMs < b.atMs; });
    return stalls;
}

// A 64-bit mix whose every output bit depends on every input bit.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

}  // namespace

bool DeviceClock::Valid(const EndpointClock& clock) {
    // The range is tested before llround, which has no defined result for NaN or huge values. The
    // last test catches 999,999.9999 ppm, which rounds up to 10^9 ppb.
    if (!std::isfinite(clock.ratePpm) || std::abs(clock.ratePpm) >= 1e6 ||
        std::abs(PartsPerBillion(clock.ratePpm)) >= kPartsPerBillion) {
        return false;
    }
    const std::vector<EndpointStall> stalls = Sorted(clock.stalls);
    for (std::size_t i = 1; i < stalls.size(); ++i) {
        if (stalls[i].atMs < stalls[i - 1].atMs + stalls[i - 1].forMs) return false;
    }
    return true;
}

DeviceClock::DeviceClock(const EndpointClock& clock, std::uint32_t rateHz)
    : rateHz_(rateHz),
      ppb_(PartsPerBillion(clock.ratePpm)),
      jitterMs_(clock.jitterMs),
      seed_(Mix(clock.jitterSeed)),
      stalls_(Sorted(clock.stalls)) {}

std::uint64_t DeviceClock::FramesAt(std::uint64_t ms) const {
    return static_cast<std::uint64_t>(Wide{ms} * Scale(rateHz_, ppb_) / kMsPerSecondTimesBillion);
}

std::uint64_t DeviceClock::MsAtFrame(std::uint64_t frame) const {
    const Wide scale = Scale(rateHz_, ppb_);
    // Rounds up: at 44,100 Hz and 0 ppm, frame 442 falls at 10.02 ms, so tick 11 is the first to
    // reach it.
    return static_cast<std::uint64_t>((Wide{frame} * kMsPerSecondTimesBillion + scale - 1) / scale);
}

std::uint64_t DeviceClock::FromClock(const DeviceClock& other, std::uint64_t frame) const {
    return static_cast<std::uint64_t>(Wide{frame} * Scale(rateHz_, ppb_) /
                                      Scale(other.rateHz_, other.ppb_));
}

std::uint32_t DeviceClock::LateMs(std::uint64_t n) const {
    if (jitterMs_ == 0) return 0;
    // Widened before the + 1, so the largest jitterMs_ does not make the divisor 0.
    return static_cast<std::uint32_t>(Mix(seed_ ^ Mix(n)) % (std::uint64_t{jitterMs_} + 1));
}

const EndpointStall* DeviceClock::StallAt(std::uint64_t ms) const {
    // The last stall starting at or before `ms`.
    auto after =
        std::upper_bound(stalls_.begin(), stalls_.end(), ms,
                         [](std::uint64_t t, const EndpointStall& s) { return t < s.atMs; });
    if (after == stalls_.begin()) return nullptr;
    const EndpointStall& s = *(after - 1);
    return ms < s.atMs + s.forMs ? &s : nullptr;
}

// With stalls [100, 150) and [150, 170), tick 120 moves to 150 and then to 170.
std::uint64_t DeviceClock::AfterStalls(std::uint64_t ms) const {
    while (const EndpointStall* s = StallAt(ms)) ms = s->atMs + s->forMs;
    return ms;
}

std::uint64_t DeviceClock::StalledMs(std::uint64_t fromMs, std::uint64_t toMs) const {
    std::uint64_t total = 0;
    for (const EndpointStall& s : stalls_) {
        const std::uint64_t begin = std::max(fromMs, s.atMs);
        const std::uint64_t end = std::min(toMs, s.atMs + s.forMs);
        if (begin < end) total += end - begin;
    }
    return total;
}

}  // namespace tonvel::audio
