// The exception that carries a result code inside engine code. The ABI boundary
// turns it back into that code.
#pragma once

#include <exception>

#include <tonvel/rt_base.h>

namespace tonvel::rt {

class PlatformException : public std::exception {
public:
    explicit PlatformException(HRESULT code) noexcept : code_(code) {}
    HRESULT Code() const noexcept { return code_; }
    const char* what() const noexcept override { return "platform exception"; }

private:
    HRESULT code_;
};

[[noreturn]] inline void Throw(HRESULT code) {
    throw PlatformException(code);
}

inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) Throw(hr);
}

}  // namespace tonvel::rt
