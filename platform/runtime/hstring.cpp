// Platform strings: one immutable block per string with a count of holders, so
// duplicating is a reference and not a copy. The null handle is the empty text.
// A reference string is a header in the caller's memory over the caller's text;
// nobody holds it, so it has no holders.
#include "platform/rt/hstring.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tonvel/rt_base.h>

struct HSTRING__ {
    std::atomic<std::uint32_t> holders;  // zero for a reference string
    std::uint32_t length;
    const char16* buffer;  // `text` below, or the caller's text for a reference
    char16 text[1];        // length characters and a terminating zero
};

namespace {

constexpr char16 kEmpty[1] = {0};

static_assert(sizeof(HSTRING__) <= sizeof(HSTRING_HEADER) &&
                  alignof(HSTRING__) <= alignof(HSTRING_HEADER),
              "a reference string's header must fit the caller's memory");

bool IsReference(HSTRING string) {
    return string->holders.load(std::memory_order_relaxed) == 0;
}

}  // namespace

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
    block->buffer = block->text;
    std::memcpy(block->text, source, std::size_t{length} * sizeof(char16));
    block->text[length] = 0;
    *string = block;
    return S_OK;
}

HRESULT WindowsCreateStringReference(const char16* source, std::uint32_t length,
                                     HSTRING_HEADER* header, HSTRING* string) {
    if (!string) return E_POINTER;
    *string = nullptr;
    if (!header) return E_POINTER;
    if (length == 0) return S_OK;
    if (!source) return E_POINTER;
    // Holders read the buffer as a zero-terminated text.
    if (source[length] != 0) return E_INVALIDARG;
    *string = new (header->reserved) HSTRING__{{0}, length, source, {0}};
    return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
    if (!string || IsReference(string)) return S_OK;
    if (string->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        string->holders.~atomic();
        std::free(string);
    }
    return S_OK;
}

HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString) {
    if (!newString) return E_POINTER;
    // The caller's text of a reference lasts only as long as the caller's call.
    if (string && IsReference(string))
        return WindowsCreateString(string->buffer, string->length, newString);
    if (string) string->holders.fetch_add(1, std::memory_order_relaxed);
    *newString = string;
    return S_OK;
}

const char16* WindowsGetStringRawBuffer(HSTRING string, std::uint32_t* length) {
    if (length) *length = string ? string->length : 0;
    return string ? string->buffer : kEmpty;
}

std::uint32_t WindowsGetStringLen(HSTRING string) {
    return string ? string->length : 0;
}

void* CoTaskMemAlloc(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(void* block) {
    std::free(block);
}

}  // extern "C"
