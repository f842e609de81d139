// The host's control surface over the platform: for tests and the tonvel tool
// only. Engine code never includes this header.
#pragma once

#include <cstdint>
#include <string>

#include <tonvel/rt_base.h>

namespace tonvel::host {

// Replaces the tick source with a virtual clock that starts at `startMs` and
// moves only when AdvanceVirtualClock is called. Waits with a time-out measure
// on the virtual clock too and wake when it passes their deadline.
TONVEL_PLATFORM_API void UseVirtualClock(std::uint64_t startMs);
TONVEL_PLATFORM_API void AdvanceVirtualClock(std::uint64_t milliseconds);
// Back to the system's monotonic millisecond clock.
TONVEL_PLATFORM_API void UseRealClock();
TONVEL_PLATFORM_API bool IsVirtualClock();
// The tick source's reading, virtual or real: what the engine's tick count says.
TONVEL_PLATFORM_API std::uint64_t ClockNowMs();
// Timed waits that have taken their deadline and are blocked now. A test that
// advances the virtual clock past a wait's deadline first waits for the wait
// to be registered, or the advance could land before it.
TONVEL_PLATFORM_API std::size_t TimedWaits();
// Wake-ups the clock has given timed waits so far (a move wakes only the waits
// whose deadline it reaches; a runner's step wakes only the wait it chose).
TONVEL_PLATFORM_API std::uint64_t ClockWakeUps();

// While capturing, every OutputDebugStringW text is appended to a buffer that
// TakeDebugOutput returns and empties. TONVEL_DEBUG_ECHO=1 in the environment
// also echoes each text to stderr as UTF-8.
TONVEL_PLATFORM_API void CaptureDebugOutput(bool enabled);
TONVEL_PLATFORM_API std::u16string TakeDebugOutput();

// Number of thread-pool work items still running; WaitForWorkItems blocks
// until none is (used by tests before checking that a library can unload).
TONVEL_PLATFORM_API std::uint32_t RunningWorkItems();
TONVEL_PLATFORM_API void WaitForWorkItems();

// Deterministic virtual time. The runner moves the virtual clock to
// `targetMs` one deadline at a time: each time every platform thread (work
// items, the audio activation thread) is blocked in a platform wait, the timed
// wait with the earliest deadline (ties in the order the waits began) is woken
// with the clock moved to that deadline, and so on; then the clock moves to
// `targetMs`. Work items must wait only through
// platform waits. Deadlocked: every thread is blocked and none has a time-out,
// so no time would wake anything (the clock stays where it stopped);
// NotVirtual: the tick source is the system's clock.
enum class VirtualRunResult { Reached, Deadlocked, NotVirtual };
TONVEL_PLATFORM_API VirtualRunResult RunVirtualClockUntil(std::uint64_t targetMs);
TONVEL_PLATFORM_API VirtualRunResult RunVirtualClockFor(std::uint64_t milliseconds);
// Steps the runner has taken itself so far. The platform thread whose wait
// makes the system quiet takes the next step, so the runner takes only a
// run's first (the system was quiet when it was called) and the rest leave it
// asleep.
TONVEL_PLATFORM_API std::uint64_t VirtualRunnerSteps();
// Platform threads not blocked in a platform wait; WaitUntilQuiet blocks until
// there are none.
TONVEL_PLATFORM_API std::uint32_t RunnablePlatformThreads();
TONVEL_PLATFORM_API void WaitUntilQuiet();

}  // namespace tonvel::host
