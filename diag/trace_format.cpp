#include "diag/trace_format.h"

#include "platform/rt/hstring.h"

namespace NativeAudio::Diag {

TTraceArg::TTraceArg(HSTRING string) noexcept : counted(true) {
    std::uint32_t length = 0;
    text = WindowsGetStringRawBuffer(string, &length);
    textLength = length;
}

namespace {

class Writer {
public:
    Writer(char16* buffer, std::size_t limit) noexcept : buffer_(buffer), limit_(limit) {}
    bool Put(char16 c) noexcept {
        if (length_ >= limit_) return false;
        buffer_[length_++] = c;
        return true;
    }
    bool Put(std::u16string_view text) noexcept {
        if (text.size() > limit_ - length_) return false;
        for (char16 c : text) buffer_[length_++] = c;
        return true;
    }
    bool Ascii(const char* text, std::size_t n) noexcept {
        for (std::size_t i = 0; i < n; ++i)
            if (!Put(static_cast<char16>(text[i]))) return false;
        return true;
    }
    std::size_t Length() const noexcept { return length_; }

private:
    char16* buffer_;
    std::size_t limit_;
    std::size_t length_ = 0;
};

bool PutUnsigned(Writer& out, std::uint64_t value, bool negative) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) digits[n++] = '-';
    for (std::size_t i = 0; i < n / 2; ++i) std::swap(digits[i], digits[n - 1 - i]);
    return out.Ascii(digits, n);
}

bool PutHex32(Writer& out, std::uint32_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char digits[8];
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = kHex[value & 0xF];
    return out.Ascii(digits, 8);
}

bool StartsWith(const char16* at, std::u16string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (at[i] != prefix[i]) return false;  // stops at the terminating zero too
    return true;
}

}  // namespace

std::int64_t FormatTraceInto(char16* buffer, std::size_t limit, const char16* format,
                             std::span<const TTraceArg> args) noexcept {
    Writer out(buffer, limit);
    std::size_t next = 0;
    auto take = [&]() -> const TTraceArg* { return next < args.size() ? &args[next++] : nullptr; };
    bool fits = true;
    for (const char16* p = format; p && *p && fits; ++p) {
        if (*p != u'%') {
            fits = out.Put(*p);
            continue;
        }
        const char16* conversion = p + 1;
        if (*conversion == u'%') {
            fits = out.Put(u'%');
            p = conversion;
        } else if (*conversion == u's') {
            if (const TTraceArg* a = take(); a && a->text) {
                std::u16string_view text = a->counted ? std::u16string_view(a->text, a->textLength)
                                                      : std::u16string_view(a->text);
                fits = out.Put(text);
            }
            p = conversion;
        } else if (StartsWith(conversion, u"I64u")) {
            if (const TTraceArg* a = take()) fits = PutUnsigned(out, a->integer, false);
            p = conversion + 3;
        } else if (StartsWith(conversion, u"ld")) {
            if (const TTraceArg* a = take()) {
                auto value = static_cast<std::int32_t>(a->integer);
                std::uint64_t magnitude =
                    value < 0 ? 0ull - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                              : static_cast<std::uint64_t>(value);
                fits = PutUnsigned(out, magnitude, value < 0);
            }
            p = conversion + 1;
        } else if (*conversion == u'p') {
            if (const TTraceArg* a = take())
                fits = PutHex32(out, static_cast<std::uint32_t>(a->integer));
            p = conversion;
        } else {
            fits = out.Put(u'%');  // not a conversion of ours: keep it as text
        }
    }
    if (!fits) return -1;
    buffer[out.Length()] = 0;
    return static_cast<std::int64_t>(out.Length());
}

}  // namespace NativeAudio::Diag
