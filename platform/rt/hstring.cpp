// Platform strings: one immutable block per string with a count of holders, so
// duplicating is a reference and not a copy. The null handle is the empty text.
#include <atomic>
#include <cstdlib>
#include <new>

#include <tonvel/rt_base.h>

struct HSTRING__ {
    std::atomic<std::uint32_t> holders;
    std::uint32_t length;
    char16 text[1];  // length characters and a terminating zero
};

namespace {
constexpr char16 kEmpty[1] = {0};
}

extern "C" {

HRESULT WindowsCreateString(const char16* source, std::uint32_t length, HSTRING* string) {
    if (!string) return E_POINTER;
    *string = nullptr;
    if (length == 0) return S_OK;
    if (!source) return E_POINTER;
    std::size_t bytes = offsetof(HSTRING__, text) + (std::size_t{length} + 1) * sizeof(char16);
    void* memory = std::malloc(bytes);
    if (!memory) return E_OUTOFMEMORY;
    auto* block = static_cast<HSTRING__*>(memory);
    new (&block->holders) std::atomic<std::uint32_t>(1);
    block->length = length;
    std::memcpy(block->text, source, std::size_t{length} * sizeof(char16));
    block->text[length] = 0;
    *string = block;
    return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
    if (string && string->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        string->holders.~atomic();
        std::free(string);
    }
    return S_OK;
}

HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString) {
    if (!newString) return E_POINTER;
    if (string) string->holders.fetch_add(1, std::memory_order_relaxed);
    *newString = string;
    return S_OK;
}

const char16* WindowsGetStringRawBuffer(HSTRING string, std::uint32_t* length) {
    if (length) *length = string ? string->length : 0;
    return string ? string->text : kEmpty;
}

std::uint32_t WindowsGetStringLen(HSTRING string) { return string ? string->length : 0; }

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* block) { std::free(block); }

}  // extern "C"
