// DeviceClock: a simulated device's own clock against the platform's tick
// source, with its seeded lateness and its scripted stalls.
//
// The device has counted frames since tick 0 at nominal x (1 + ppm 1e-6), in
// whole parts per billion so the count is exact integer arithmetic:
//     FramesAt(t) = floor(t_ms x rate x (10^9 + ppb) / 10^12),  ppb = llround(ppm x 1000),
// in 128 bits, so the fraction of a frame is carried and never rounded away;
// over any stretch the count is within one frame of the true product. At
// 0 ppm this is t_ms x rate / 1000 exactly, the nominal clock. MsAtFrame is
// its inverse: the first tick at which the count reaches a frame.
//
// Lateness: item n (a capture packet, a render period) is late by
// LateMs(n) in [0, jitterMs], a hash of the seed and n alone, so the same
// device gives the same lateness whatever asks and when.
//
// Stalls are sorted by their start when the clock is made and may not
// overlap; a stall covers the ticks [atMs, atMs + forMs).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/endpoint_types.h"

namespace tonvel::audio {

class DeviceClock {
public:
    // False for a rate error that is not a number or is 10^6 ppm or more
    // either way, or for stalls that overlap.
    static bool Valid(const EndpointClock& clock);

    DeviceClock(const EndpointClock& clock, std::uint32_t rateHz);

    std::uint32_t RateHz() const { return rateHz_; }
    std::int64_t Ppb() const { return ppb_; }
    std::uint32_t JitterMs() const { return jitterMs_; }
    bool Jittered() const { return jitterMs_ != 0; }

    // The device's frames since tick 0, at tick `ms`.
    std::uint64_t FramesAt(std::uint64_t ms) const;
    // The first tick at which FramesAt reaches `frame`.
    std::uint64_t MsAtFrame(std::uint64_t frame) const;
    // `frame` of `other` as a frame of this clock: the same instant.
    std::uint64_t FromClock(const DeviceClock& other, std::uint64_t frame) const;

    std::uint32_t LateMs(std::uint64_t n) const;

    // The stall covering tick `ms`, or none.
    const EndpointStall* StallAt(std::uint64_t ms) const;
    // `ms`, or the end of the stall (and of any stall that follows at once)
    // covering it.
    std::uint64_t AfterStalls(std::uint64_t ms) const;
    const std::vector<EndpointStall>& Stalls() const { return stalls_; }
    // Ticks in [fromMs, toMs) covered by stalls.
    std::uint64_t StalledMs(std::uint64_t fromMs, std::uint64_t toMs) const;

private:
    const std::uint32_t rateHz_;
    const std::int64_t ppb_;
    const std::uint32_t jitterMs_;
    const std::uint64_t seed_;
    std::vector<EndpointStall> stalls_;  // by start, none of length 0
};

}  // namespace tonvel::audio
