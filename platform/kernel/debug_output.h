// Where OutputDebugStringW texts go: there is no debugger to attach here, so a
// text is kept in a buffer while the host captures, and echoed to standard
// error as UTF-8 when TONVEL_DEBUG_ECHO=1 is set in the environment.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tonvel::kernel {

class DebugOutput {
public:
    static DebugOutput& Instance();

    void Write(std::u16string_view text);
    // Enabling starts an empty capture; disabling keeps what was captured.
    void SetCapture(bool enabled);
    std::u16string Take();

private:
    DebugOutput() = default;

    std::mutex mutex_;
    bool capturing_ = false;
    std::u16string captured_;
};

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

}  // namespace tonvel::kernel
