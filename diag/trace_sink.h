// The process-wide trace sink the application installs.
//
// Threading: the application may install or replace the sink while pool
// threads trace. A tracer calls the sink only through its own reference from
// ReferenceTraceSink, held for as long as it needs the sink (a scope or a
// thread bracket: until it closes, so the sink that saw the Indent gets the
// Unindent). Reading the slot and that AddRef happen under the slot's lock, so
// a sink being replaced is never released in between; the replaced sink is
// released outside the lock, and lives on until its last tracer lets go. A
// sink's AddRef must therefore not trace.
#pragma once

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

namespace NativeAudio::Diag {

// The installed sink, or null. No reference is taken, so it is for comparing
// only; to call the sink, use ReferenceTraceSink.
ITraceSink* InstalledTraceSink() noexcept;

// A new reference to the installed sink, or null. Without a sink it neither
// locks nor allocates.
tonvel::ComPtr<ITraceSink> ReferenceTraceSink() noexcept;

// Installing the installed sink does nothing; otherwise the new sink is
// referenced and stored, then the old one released. Null uninstalls.
void InstallTraceSink(ITraceSink* sink) noexcept;

}  // namespace NativeAudio::Diag
