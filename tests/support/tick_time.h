// The playout instance's tick-count clock source, registered with the playout
// clock for the fixture's life, for tests of pieces that read the clock
// without a playout instance around them.
#pragma once

#include <cstdint>

#include "playout/playout_time.h"
#include "playout/tick_time.h"

namespace tonvel::test {

class TickTime final : public Oskel::Kettan::Time::ITime {
public:
    TickTime() { NativeAudio::PlayoutClock::SetSource(this); }
    ~TickTime() { NativeAudio::PlayoutClock::ForgetSource(this); }
    TickTime(const TickTime&) = delete;
    TickTime& operator=(const TickTime&) = delete;

    std::uint32_t ElapsedSinceLastReading() override { return ticks_.ElapsedSinceLastReading(); }
    std::uint32_t ElapsedSinceStart() override { return ticks_.ElapsedSinceStart(); }

private:
    NativeAudio::CTickTime ticks_;
};

}  // namespace tonvel::test
