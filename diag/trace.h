// The diagnostic trace: scope names and free-form lines go to the installed
// sink, free-form lines also to the debugger output. A failing sink method
// raises its result code as a platform exception from the operation that was
// tracing; scopes and thread brackets still close while it passes.
#pragma once

#include <exception>
#include <initializer_list>
#include <string_view>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "diag/trace_format.h"
#include "platform/rt/hstring.h"

namespace NativeAudio::Diag {

// Writes `name` as one line, then Indent; Unindent when the scope ends.
class CTraceScope {
public:
    explicit CTraceScope(std::u16string_view name);
    ~CTraceScope() noexcept(false);
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;

private:
    // Held, so the sink that saw the Indent is still there for the Unindent
    // when the application replaced it in between.
    tonvel::ComPtr<ITraceSink> sink_;
    int uncaught_ = 0;
};

// Marks, for as long as it lives, that an application call of the component
// is in progress on this thread. Every entry the application calls opens one
// first. The sink already knows the application's thread, so whatever runs
// inside the call traces within the call's own scopes: a capture that could
// not start and is destroyed before Start returns adds no thread bracket.
class CApplicationCall {
public:
    CApplicationCall() noexcept;
    ~CApplicationCall();
    CApplicationCall(const CApplicationCall&) = delete;
    CApplicationCall& operator=(const CApplicationCall&) = delete;
};

// EnterThread on construction, LeaveThread when it ends, for a traced block
// on a thread that no application call is running on: a work item, the
// activation's completion, a destructor run by whoever drops the last
// reference. Inside an application call, or inside another bracket on this
// thread, it is no bracket at all, so code that runs both ways brackets
// itself and a bracket never nests.
class CTraceThreadScope {
public:
    CTraceThreadScope();
    ~CTraceThreadScope() noexcept(false);
    CTraceThreadScope(const CTraceThreadScope&) = delete;
    CTraceThreadScope& operator=(const CTraceThreadScope&) = delete;

private:
    tonvel::ComPtr<ITraceSink> sink_;  // empty when this bracket opened nothing
    int uncaught_ = 0;
};

// Formats without writing. `capacityUsed`, when given, receives the capacity
// of the buffer that finally held the text (1024, 2048, ...).
tonvel::rt::HString FormatTraceText(const char16* format, std::span<const TTraceArg> args,
                                    std::size_t* capacityUsed = nullptr);

void TraceLineArgs(const char16* format, std::span<const TTraceArg> args);

// TraceLine(u"Capture Device Started(%ld)", hr);
template <class... Args>
void TraceLine(const char16* format, const Args&... args) {
    const TTraceArg list[] = {TTraceArg(args)..., TTraceArg(std::uint64_t{0})};
    TraceLineArgs(format, std::span<const TTraceArg>(list, sizeof...(Args)));
}

template <class... Args>
tonvel::rt::HString FormatTraceString(const char16* format, const Args&... args) {
    const TTraceArg list[] = {TTraceArg(args)..., TTraceArg(std::uint64_t{0})};
    return FormatTraceText(format, std::span<const TTraceArg>(list, sizeof...(Args)));
}

// A fixed text straight to the debugger output, not to the sink.
void DebuggerLine(const char16* text) noexcept;

}  // namespace NativeAudio::Diag
