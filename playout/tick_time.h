// A playout clock source measured on the platform's 64-bit millisecond tick
// count; on the virtual tick source it moves only when the host moves it.
#pragma once

#include <cstdint>

#include "playout/playout_time.h"

namespace NativeAudio {

class CTickTime final : public Oskel::Kettan::Time::ITime {
public:
    CTickTime() noexcept;
    ~CTickTime() = default;
    CTickTime(const CTickTime&) = delete;
    CTickTime& operator=(const CTickTime&) = delete;

    // Differences of the low 32 bits of the tick count, as the clock expects.
    std::uint32_t ElapsedSinceLastReading() noexcept override;
    std::uint32_t ElapsedSinceStart() noexcept override;

    // Starts the next ElapsedSinceLastReading from now: a source that takes
    // over the clock must not hand it the time another source already counted.
    void Rebaseline() noexcept;
    // The tick count the next reading measures from. While the instance is
    // the playout clock's source the clock reads the tick count itself from
    // here on, under its own lock only at a change of source.
    std::uint64_t LastTick() const noexcept { return lastTick_; }

private:
    std::uint64_t createdTick_;
    std::uint64_t lastTick_;
};

}  // namespace NativeAudio
