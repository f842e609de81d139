// Owning wrapper over a platform string, and reference strings over caller
// memory for handing a text to a call without allocating.
#pragma once

#include <string_view>
#include <utility>

#include "platform/rt/platform_exception.h"

extern "C" {

// Caller memory that holds a reference string's header.
struct HSTRING_HEADER {
    alignas(void*) unsigned char reserved[3 * sizeof(void*)];
};

// Makes `*string` refer to `source` without copying it; `source[length]` must
// be zero, and `source` and `header` must stay unchanged for as long as the
// string is used. Deleting the string does nothing; duplicating it makes a
// counted copy, so a holder may keep the text past the caller's scope. A length
// of zero gives the null string.
TONVEL_PLATFORM_API HRESULT WindowsCreateStringReference(const char16* source, std::uint32_t length,
                                                         HSTRING_HEADER* header, HSTRING* string);
}

namespace tonvel::rt {

class HString {
public:
    HString() noexcept = default;
    // Copies `text`; raises out-of-memory when the platform cannot hold it.
    explicit HString(std::u16string_view text) {
        ThrowIfFailed(
            WindowsCreateString(text.data(), static_cast<std::uint32_t>(text.size()), &h_));
    }
    HString(const HString& other) { ThrowIfFailed(WindowsDuplicateString(other.h_, &h_)); }
    HString(HString&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    HString& operator=(HString other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    ~HString() { WindowsDeleteString(h_); }

    static HString Attach(HSTRING h) noexcept {
        HString s;
        s.h_ = h;
        return s;
    }
    HSTRING Get() const noexcept { return h_; }
    HSTRING Detach() noexcept { return std::exchange(h_, nullptr); }
    HSTRING* Put() noexcept {
        WindowsDeleteString(std::exchange(h_, nullptr));
        return &h_;
    }
    std::u16string_view View() const noexcept { return ViewOf(h_); }

    static std::u16string_view ViewOf(HSTRING h) noexcept {
        std::uint32_t length = 0;
        const char16* text = WindowsGetStringRawBuffer(h, &length);
        return {text, length};
    }

private:
    HSTRING h_ = nullptr;
};

// A platform string over `text`, which must be followed by a zero and outlive
// this object. It cannot move: the string points into it.
class HStringReference {
public:
    explicit HStringReference(std::u16string_view text) {
        ThrowIfFailed(WindowsCreateStringReference(
            text.data(), static_cast<std::uint32_t>(text.size()), &header_, &h_));
    }
    HStringReference(const HStringReference&) = delete;
    HStringReference& operator=(const HStringReference&) = delete;

    HSTRING Get() const noexcept { return h_; }
    std::u16string_view View() const noexcept { return HString::ViewOf(h_); }

private:
    HSTRING_HEADER header_;
    HSTRING h_ = nullptr;
};

}  // namespace tonvel::rt
