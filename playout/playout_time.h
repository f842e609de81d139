// The playout's time: the process-wide millisecond clock playout reads, the
// live instances that are its sources, and the lock that guards them.
//
// The clock accumulates the elapsed time its source reports, so it never goes
// backwards even when a new source (a new playout instance) takes over. The
// newest live instance is its source. Before a new source takes over, the
// clock takes one last reading from the old one, so no time is lost at the
// switch; when the source goes while other instances live, the newest
// remaining one takes over from now (rebaselined, so nothing is counted
// twice). The clock therefore follows the tick count whichever instances come
// and go, never reads a destroyed source, and holds its value once no
// instance is left: Now then returns the last accumulated value and Uptime 0.
//
// Reading the clock moves it: Now adds what the source has counted since the
// previous reading. So a request reads it once, at its start, and hands that
// reading down to everything it drives.
//
// One process-wide lock (PlayoutLock) guards the clock, its sources, the
// playout journal (playout/scheduling/playout_journal.h) and every playout
// and instance: each of NativeAudio.Playout's statics and a playout's own
// calls hold it for all their work on a playout, a request's decoding
// included, and release it only while the listener hears a quality report
// (application code that may call back in or block). Two playouts driven from
// two threads therefore never interleave their readings or their records.
// It is recursive, because destroying an instance may release the last
// reference to its playout on the same thread.
//
// Lock order: PlayoutLock is the outer lock. The trace sink's lock and the
// activation frame's are taken inside it (a trace line, a call bracket);
// nothing that holds one of those takes PlayoutLock.
#pragma once

#include <cstdint>
#include <mutex>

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

namespace NativeAudio {

class CTickTime;

std::recursive_mutex& PlayoutLock();

class PlayoutClock {
public:
    static void SetSource(Oskel::Kettan::Time::ITime* source) noexcept;
    // A source that is going away calls this; the clock then forgets it if it
    // is still the registered one, so it never reads a destroyed source.
    static void ForgetSource(Oskel::Kettan::Time::ITime* source) noexcept;
    static std::uint64_t Now() noexcept;
    static std::uint64_t Uptime() noexcept;
};

// The live instances' sources, oldest first; the newest is the clock's.
// Callers hold the lock.
namespace PlayoutClockSources {

void Register(CTickTime* source);
void Unregister(CTickTime* source) noexcept;

}  // namespace PlayoutClockSources

}  // namespace NativeAudio
