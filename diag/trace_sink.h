// The process-wide trace sink the application installs.
#pragma once

#include <tonvel/native_audio.h>

namespace NativeAudio::Diag {

// The installed sink (not a new reference), or null.
ITraceSink* InstalledTraceSink() noexcept;

// Installing the installed sink does nothing; otherwise the new sink is
// referenced first, the old one released, then the new one stored. Null
// uninstalls.
void InstallTraceSink(ITraceSink* sink) noexcept;

}  // namespace NativeAudio::Diag
