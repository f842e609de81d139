#include "platform/kernel/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "component/runtime_services.h"

namespace tonvel::kernel {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf8(char32_t codePoint, std::string& out) {
    auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
    if (codePoint < 0x80) {
        byte(codePoint);
    } else if (codePoint < 0x800) {
        byte(0xC0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        byte(0xE0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    } else {
        byte(0xF0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3F));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
}

// Read per text so a host can switch the echo on without restarting.
bool EchoRequested() {
    const char* value = std::getenv("TONVEL_DEBUG_ECHO");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            char32_t high = unit - 0xD800u;
            char32_t low = text[++i] - 0xDC00u;
            AppendUtf8(0x10000 + ((high << 10) | low), out);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(kReplacementCharacter, out);
        } else {
            AppendUtf8(unit, out);
        }
    }
    return out;
}

DebugOutput& DebugOutput::Instance() {
    // Never destroyed: work-item threads still running at exit may trace.
    static DebugOutput* instance = new DebugOutput;
    return *instance;
}

void DebugOutput::Write(std::u16string_view text) {
    {
        std::lock_guard lock(mutex_);
        if (capturing_) captured_.append(text);
    }
    if (EchoRequested()) {
        std::string utf8 = Utf8FromUtf16(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    }
}

void DebugOutput::SetCapture(bool enabled) {
    std::lock_guard lock(mutex_);
    if (enabled) captured_.clear();
    capturing_ = enabled;
}

std::u16string DebugOutput::Take() {
    std::lock_guard lock(mutex_);
    std::u16string taken;
    taken.swap(captured_);
    return taken;
}

}  // namespace tonvel::kernel

extern "C" void OutputDebugStringW(const char16* text) {
    if (!text) return;
    try {
        tonvel::kernel::DebugOutput::Instance().Write(text);
    } catch (...) {
        // Debugger output is best effort; a text lost for want of memory is dropped.
    }
}
