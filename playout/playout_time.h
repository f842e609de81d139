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
// Locks: one per playout, one for the clock, none for the journal.
//
// - A playout's own lock (Playout, playout/playout.h) guards that playout's
//   instance and everything the instance owns: codec state, estimator,
//   buffer, scheduler, counts. Each of NativeAudio.Playout's statics and the
//   playout's own calls hold it for their work on that playout, a request's
//   decoding included, and release it while the listener hears a quality
//   report (application code that may call back in or block). So one
//   playout's calls from several threads never interleave, and playouts on
//   different threads never wait for each other's work.
// - The clock lock (here, a spin lock) guards what every playout shares:
//   the clock's accumulated value and source, the live sources, and each
//   source's last reading. It is held for one change of the sources, or for
//   a reading while no instance is the source, never for a playout's work,
//   so a source is never read after its instance unregistered it, whichever
//   thread destroys it. While an instance is the source, Now reads without
//   it (an offset from the tick count, checked against a change count; see
//   playout_time.cpp), so playouts reading the clock write nothing shared.
// - The journal (playout/scheduling/playout_journal.h) takes no lock: a
//   thread claims a run of records with one atomic step and holds each
//   record alone while it fills it.
//
// Lock order: a playout's lock is the outer lock, and a thread holds one
// playout's at a time. Inside it come the trace sink's lock (a trace line)
// and the clock lock. The clock lock is the innermost engine lock: inside it
// only the platform's tick count is read. Nothing that holds the trace
// sink's lock or the clock lock takes a playout's.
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

namespace NativeAudio {

class CTickTime;

// Every operation takes the clock lock itself.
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
// Both take the clock lock.
namespace PlayoutClockSources {

void Register(CTickTime* source);
void Unregister(CTickTime* source) noexcept;

}  // namespace PlayoutClockSources

}  // namespace NativeAudio
