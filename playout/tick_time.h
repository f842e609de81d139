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

private:
    std::uint64_t createdTick_;
    std::uint64_t lastTick_;
};

}  // namespace NativeAudio
