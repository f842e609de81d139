// Arrays handed to the application: a new task-memory block per result.
#pragma once

#include <cstring>
#include <span>

#include "platform/rt/platform_exception.h"

namespace tonvel::rt {

// Copies `elements` into a new block and stores it with its length in the two
// out parameters. An empty source gives a null block of length 0.
template <class T>
void NewArray(std::span<const T> elements, std::uint32_t* length, T** data) {
    *length = 0;
    *data = nullptr;
    if (elements.empty()) return;
    auto* block = static_cast<T*>(CoTaskMemAlloc(elements.size_bytes()));
    if (!block) Throw(E_OUTOFMEMORY);
    std::memcpy(block, elements.data(), elements.size_bytes());
    *length = static_cast<std::uint32_t>(elements.size());
    *data = block;
}

}  // namespace tonvel::rt
