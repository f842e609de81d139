#include "diag/trace.h"

#include <cstdint>
#include <memory>
#include <new>

#include "component/runtime_services.h"
#include "diag/trace_sink.h"

namespace NativeAudio::Diag {

using tonvel::rt::HString;
using tonvel::rt::HStringReference;
using tonvel::rt::ThrowIfFailed;

namespace {

constexpr std::size_t kCapacityStep = 1024;

// The text of one line, zero-terminated. Lines run per received frame, so the
// first 1024 characters (the terminating zero included) are on the stack;
// longer lines go to the heap in capacities of 2048, 3072, ... and are never
// cut.
class TLineText {
public:
    TLineText() = default;
    TLineText(const TLineText&) = delete;
    TLineText& operator=(const TLineText&) = delete;

    void Format(const char16* format, std::span<const TTraceArg> args) {
        std::int64_t length = FormatTraceInto(local_, kCapacityStep - 1, format, args);
        while (length < 0) {
            Reserve(capacity_ + kCapacityStep);
            length = FormatTraceInto(text_, capacity_ - 1, format, args);
        }
        length_ = static_cast<std::size_t>(length);
    }

    void Copy(std::u16string_view text) {
        if (text.size() >= capacity_) Reserve((text.size() / kCapacityStep + 1) * kCapacityStep);
        text.copy(text_, text.size());
        text_[text.size()] = 0;
        length_ = text.size();
    }

    const char16* Text() const noexcept { return text_; }
    std::u16string_view View() const noexcept { return {text_, length_}; }
    std::size_t Capacity() const noexcept { return capacity_; }

private:
    void Reserve(std::size_t capacity) {
        heap_.reset(new (std::nothrow) char16[capacity]);
        if (!heap_) tonvel::rt::Throw(E_OUTOFMEMORY);
        text_ = heap_.get();
        capacity_ = capacity;
    }

    char16 local_[kCapacityStep];
    std::unique_ptr<char16[]> heap_;
    char16* text_ = local_;
    std::size_t capacity_ = kCapacityStep;
    std::size_t length_ = 0;
};

void WriteLine(ITraceSink* sink, const TLineText& line) {
    HStringReference text(line.View());
    ThrowIfFailed(sink->Write(text.Get(), 0, 0));
}

// A scope that closes while an exception passes must not throw again.
void CloseCall(HRESULT hr, int uncaughtAtOpen) {
    if (FAILED(hr) && std::uncaught_exceptions() == uncaughtAtOpen) tonvel::rt::Throw(hr);
}

// Per thread: the application calls in progress (an application callback
// may call in again, so they nest), and whether a bracket is open. A bracket
// counts as open only once its EnterThread went through, so a failing sink
// leaves the thread as it found it.
thread_local std::uint32_t tApplicationCalls = 0;
thread_local bool tInBracket = false;

}  // namespace

CTraceScope::CTraceScope(std::u16string_view name) : sink_(ReferenceTraceSink()) {
    if (!sink_) return;
    uncaught_ = std::uncaught_exceptions();
    {
        TLineText line;
        line.Copy(name);
        WriteLine(sink_.Get(), line);
    }
    ThrowIfFailed(sink_->Indent());
}

CTraceScope::~CTraceScope() noexcept(false) {
    if (sink_) CloseCall(sink_->Unindent(), uncaught_);
}

CApplicationCall::CApplicationCall() noexcept {
    ++tApplicationCalls;
}

CApplicationCall::~CApplicationCall() {
    --tApplicationCalls;
}

CTraceThreadScope::CTraceThreadScope() {
    if (tApplicationCalls != 0 || tInBracket) return;
    sink_ = ReferenceTraceSink();
    if (!sink_) return;
    uncaught_ = std::uncaught_exceptions();
    ThrowIfFailed(sink_->EnterThread());
    tInBracket = true;
}

CTraceThreadScope::~CTraceThreadScope() noexcept(false) {
    if (!sink_) return;
    tInBracket = false;
    CloseCall(sink_->LeaveThread(), uncaught_);
}

HString FormatTraceText(const char16* format, std::span<const TTraceArg> args,
                        std::size_t* capacityUsed) {
    TLineText line;
    line.Format(format, args);
    HString result(line.View());
    if (capacityUsed) *capacityUsed = line.Capacity();
    return result;
}

void TraceLineArgs(const char16* format, std::span<const TTraceArg> args) {
    TLineText line;
    line.Format(format, args);
    if (tonvel::ComPtr<ITraceSink> sink = ReferenceTraceSink()) WriteLine(sink.Get(), line);
    OutputDebugStringW(line.Text());
    OutputDebugStringW(u"\n");
}

void DebuggerLine(const char16* text) noexcept {
    OutputDebugStringW(text);
}

}  // namespace NativeAudio::Diag
