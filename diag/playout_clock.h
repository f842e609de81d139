// The process-wide millisecond clock that playout reads. It accumulates the
// elapsed time its source reports, so it never goes backwards even when a new
// source (a new playout instance) takes over.
#pragma once

#include <cstdint>

namespace Oskel::Kettan::Time {

struct ITime {
    // Milliseconds since the previous call on this source.
    virtual std::uint32_t ElapsedSinceLastReading() = 0;
    // Milliseconds since the source was created.
    virtual std::uint32_t ElapsedSinceStart() = 0;

protected:
    ~ITime() = default;
};

}  // namespace Oskel::Kettan::Time

namespace NativeAudio::Diag {

// Without a source (none registered yet, or the registered one has gone) the
// clock holds its value: Now returns the last accumulated value and Uptime 0.
class PlayoutClock {
public:
    static void SetSource(Oskel::Kettan::Time::ITime* source) noexcept;
    // A source that is going away calls this; the clock then forgets it if it
    // is still the registered one, so it never reads a destroyed source.
    static void ForgetSource(Oskel::Kettan::Time::ITime* source) noexcept;
    static std::uint64_t Now() noexcept;
    static std::uint64_t Uptime() noexcept;
};

}  // namespace NativeAudio::Diag
