// Which live playout instance the process-wide playout clock reads.
//
// Why this design: the clock accumulates what its source reports, and the
// newest instance is its source. Before a new source takes over, the clock
// takes one last reading from the old one, so no time is lost at the switch;
// when the source goes while other instances live, the newest remaining one
// takes over from now (rebaselined, so nothing is counted twice). The clock
// therefore follows the tick count whichever instances come and go, never
// reads a destroyed source, and holds its value once no instance is left.
// Callers hold the playout lock.
#pragma once

#include "playout/tick_time.h"

namespace NativeAudio::PlayoutClockSources {

void Register(CTickTime* source);
void Unregister(CTickTime* source) noexcept;

}  // namespace NativeAudio::PlayoutClockSources
