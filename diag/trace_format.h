// Formatting of trace lines on 16-bit texts, with exactly the conversions the
// component uses:
//   %s     a 16-bit string (null prints nothing)
//   %I64u  an unsigned 64-bit integer, decimal
//   %ld    a signed 32-bit integer, decimal with a minus sign when negative
//   %p     a 32-bit value (result codes), eight upper-case hex digits, no 0x
//   %%     a percent sign
// Anything else after a percent sign is copied as it stands, and a conversion
// without an argument prints nothing; a trace line is never a reason to fail.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include <tonvel/rt_base.h>

namespace NativeAudio::Diag {

struct TTraceArg {
    TTraceArg(const char16* value) noexcept : text(value) {}
    TTraceArg(std::u16string_view view) noexcept
        : text(view.data()), textLength(view.size()), counted(true) {}
    TTraceArg(HSTRING string) noexcept;
    TTraceArg(std::int32_t value) noexcept
        : integer(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))) {}
    TTraceArg(std::uint32_t value) noexcept : integer(value) {}
    TTraceArg(std::uint64_t value) noexcept : integer(value) {}

    const char16* text = nullptr;
    std::size_t textLength = 0;
    bool counted = false;
    std::uint64_t integer = 0;
};

// Formats into `buffer` of `limit` + 1 characters (text and terminating zero).
// Returns the text's length, or -1 when it would need more than `limit`
// characters; the buffer's content is then unspecified.
std::int64_t FormatTraceInto(char16* buffer, std::size_t limit, const char16* format,
                             std::span<const TTraceArg> args) noexcept;

}  // namespace NativeAudio::Diag
