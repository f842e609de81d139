// Every ABI method body runs through AbiCall: whatever is thrown inside becomes
// a result code, and nothing crosses the boundary as an exception.
#pragma once

#include <new>
#include <type_traits>

#include "platform/rt/platform_exception.h"

namespace tonvel::rt {

template <class Body>
HRESULT AbiCall(Body&& body) noexcept {
    try {
        if constexpr (std::is_same_v<decltype(body()), HRESULT>) {
            return body();
        } else {
            body();
            return S_OK;
        }
    } catch (const PlatformException& e) {
        return e.Code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Out parameters are zeroed on entry; a null one is a null-reference error.
template <class T>
HRESULT ClearOut(T* out) noexcept {
    if (!out) return E_POINTER;
    *out = T{};
    return S_OK;
}

}  // namespace tonvel::rt
