// A trace sink that records every call as a line of text, and can be told to
// fail one kind of call with a given result code.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <tonvel/client.h>

namespace tonvel::test {

class RecordingSink final
    : public client::InspectableImplements<RecordingSink, NativeAudio::ITraceSink> {
public:
    enum class Call { EnterThread, LeaveThread, Indent, Unindent, Write };

    HRESULT EnterThread() override { return Record(Call::EnterThread, u"Enter"); }
    HRESULT LeaveThread() override { return Record(Call::LeaveThread, u"Leave"); }
    HRESULT Indent() override { return Record(Call::Indent, u"Indent"); }
    HRESULT Unindent() override { return Record(Call::Unindent, u"Unindent"); }
    HRESULT Write(HSTRING text, std::int32_t a, std::int32_t b) override {
        std::uint32_t length = 0;
        const char16* raw = WindowsGetStringRawBuffer(text, &length);
        std::u16string line = u"Write:" + std::u16string(raw, length);
        if (a != 0 || b != 0) line += u"[nonzero]";
        return Record(Call::Write, line);
    }

    // From now on, `call` fails with `code` (and is still recorded).
    void FailOn(Call call, HRESULT code) {
        std::lock_guard lock(mutex_);
        failCall_ = call;
        failCode_ = code;
    }
    std::vector<std::u16string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    HRESULT Record(Call call, std::u16string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        return (failCode_ != S_OK && call == failCall_) ? failCode_ : S_OK;
    }

    mutable std::mutex mutex_;
    std::vector<std::u16string> lines_;
    Call failCall_ = Call::Write;
    HRESULT failCode_ = S_OK;
};

}  // namespace tonvel::test
