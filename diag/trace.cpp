#include "diag/trace.h"

#include <new>

#include "component/runtime_services.h"
#include "diag/trace_sink.h"

namespace NativeAudio::Diag {

using tonvel::rt::HString;
using tonvel::rt::ThrowIfFailed;

namespace {

constexpr std::size_t kCapacityStep = 1024;

struct TBuffer {
    explicit TBuffer(std::size_t capacity) : text(new (std::nothrow) char16[capacity]) {
        if (!text) tonvel::rt::Throw(E_OUTOFMEMORY);
    }
    ~TBuffer() { delete[] text; }
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;
    char16* text;
};

// Formats into buffers of 1024, 2048, 3072, ... characters until the text
// fits; a line is never cut.
template <class Use>
void FormatGrowing(const char16* format, std::span<const TTraceArg> args, Use&& use) {
    for (std::size_t capacity = kCapacityStep;; capacity += kCapacityStep) {
        TBuffer buffer(capacity);
        std::int64_t length = FormatTraceInto(buffer.text, capacity - 1, format, args);
        if (length >= 0) {
            use(buffer.text, static_cast<std::size_t>(length), capacity);
            return;
        }
    }
}

// A scope that closes while an exception passes must not throw again.
void CloseCall(HRESULT hr, int uncaughtAtOpen) {
    if (FAILED(hr) && std::uncaught_exceptions() == uncaughtAtOpen) tonvel::rt::Throw(hr);
}

}  // namespace

CTraceScope::CTraceScope(std::u16string_view name)
    : sink_(InstalledTraceSink()), uncaught_(std::uncaught_exceptions()) {
    if (!sink_) return;
    {
        HString line(name);
        ThrowIfFailed(sink_->Write(line.Get(), 0, 0));
    }
    ThrowIfFailed(sink_->Indent());
}

CTraceScope::~CTraceScope() noexcept(false) {
    if (sink_) CloseCall(sink_->Unindent(), uncaught_);
}

CTraceThreadScope::CTraceThreadScope()
    : sink_(InstalledTraceSink()), uncaught_(std::uncaught_exceptions()) {
    if (sink_) ThrowIfFailed(sink_->EnterThread());
}

CTraceThreadScope::~CTraceThreadScope() noexcept(false) {
    if (sink_) CloseCall(sink_->LeaveThread(), uncaught_);
}

HString FormatTraceText(const char16* format, std::span<const TTraceArg> args,
                        std::size_t* capacityUsed) {
    HString result;
    FormatGrowing(format, args, [&](const char16* text, std::size_t length, std::size_t capacity) {
        result = HString(std::u16string_view(text, length));
        if (capacityUsed) *capacityUsed = capacity;
    });
    return result;
}

void TraceLineArgs(const char16* format, std::span<const TTraceArg> args) {
    FormatGrowing(format, args, [&](const char16* text, std::size_t length, std::size_t) {
        if (ITraceSink* sink = InstalledTraceSink()) {
            HString line(std::u16string_view(text, length));
            ThrowIfFailed(sink->Write(line.Get(), 0, 0));
        }
        OutputDebugStringW(text);
        OutputDebugStringW(u"\n");
    });
}

void DebuggerLine(const char16* text) noexcept { OutputDebugStringW(text); }

}  // namespace NativeAudio::Diag
