// The texts a listener's ErrorOccurred calls carried, in order, from whatever
// thread the engine calls on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <tonvel/rt_base.h>

namespace tonvel::test {

class ErrorTexts {
public:
    HRESULT Add(HSTRING message) {
        std::uint32_t n = 0;
        const char16* raw = WindowsGetStringRawBuffer(message, &n);
        std::lock_guard lock(mutex_);
        texts_.emplace_back(raw, n);
        return S_OK;
    }
    std::vector<std::u16string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::u16string> texts_;
};

}  // namespace tonvel::test
