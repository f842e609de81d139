// Owning wrapper over a platform string.
#pragma once

#include <string_view>
#include <utility>

#include "platform/rt/platform_exception.h"

namespace tonvel::rt {

class HString {
public:
    HString() noexcept = default;
    // Copies `text`; raises out-of-memory when the platform cannot hold it.
    explicit HString(std::u16string_view text) {
        ThrowIfFailed(WindowsCreateString(text.data(), static_cast<std::uint32_t>(text.size()), &h_));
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

}  // namespace tonvel::rt
