// A trace sink that records every call as a line of text, and the thread it
// came on, and can be told to fail one kind of call with a given result code.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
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
        threads_.clear();
    }
    // The lines that came on `thread`, in order.
    std::vector<std::u16string> LinesOn(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        std::vector<std::u16string> on;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (threads_[i] == thread) on.push_back(lines_[i]);
        return on;
    }
    // Every thread that called, in the order of its first call.
    std::vector<std::thread::id> Threads() const {
        std::lock_guard lock(mutex_);
        std::vector<std::thread::id> seen;
        for (const std::thread::id thread : threads_)
            if (std::find(seen.begin(), seen.end(), thread) == seen.end()) seen.push_back(thread);
        return seen;
    }

private:
    HRESULT Record(Call call, std::u16string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        threads_.push_back(std::this_thread::get_id());
        return (failCode_ != S_OK && call == failCall_) ? failCode_ : S_OK;
    }

    mutable std::mutex mutex_;
    std::vector<std::u16string> lines_;
    std::vector<std::thread::id> threads_;  // one per line
    Call failCall_ = Call::Write;
    HRESULT failCode_ = S_OK;
};

}  // namespace tonvel::test
