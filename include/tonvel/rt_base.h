// The runtime's base ABI as components and applications see it: result codes,
// interface identities, the base interfaces every object answers, platform
// strings and task memory. The functions are provided by the platform library
// (libTonvelPlatform.so); everything else is plain declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define TONVEL_PLATFORM_API __attribute__((visibility("default")))
#else
#define TONVEL_PLATFORM_API
#endif

using HRESULT = std::int32_t;

// Result codes, with the platform's values so results read the same everywhere.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);  // invalid cast
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);      // null reference
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000Bu);
inline constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
inline constexpr HRESULT RO_E_CLOSED = static_cast<HRESULT>(0x80000013u);  // object closed
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// A kernel error number as a result code (0x8007xxxx).
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Every interface names its identity as a static member so templates can find it.
#define TONVEL_IID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    static constexpr IID Iid{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};

using char16 = char16_t;

struct HSTRING__;
using HSTRING = HSTRING__*;  // counted, immutable 16-bit text; null is the empty string

enum class TrustLevel : std::int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct EventRegistrationToken {
    std::int64_t value;
};

struct IUnknown {
    TONVEL_IID(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // objects die through Release, never through delete
};

struct IInspectable : IUnknown {
    TONVEL_IID(0xAF86E2E0, 0xB12D, 0x4C6A, 0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90)
    virtual HRESULT GetIids(std::uint32_t* count, IID** iids) = 0;  // task memory
    virtual HRESULT GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT GetTrustLevel(TrustLevel* level) = 0;
};

// Marker: the object may be called from any thread.
struct IAgileObject : IUnknown {
    TONVEL_IID(0x94EA2B94, 0xE9CC, 0x49E0, 0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90)
};

struct IWeakReference : IUnknown {
    TONVEL_IID(0x00000037, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
    // A strong reference while the object lives; S_OK with null once it is gone.
    virtual HRESULT Resolve(REFIID iid, IInspectable** object) = 0;
};

struct IWeakReferenceSource : IUnknown {
    TONVEL_IID(0x00000038, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
    virtual HRESULT GetWeakReference(IWeakReference** weakReference) = 0;
};

struct IActivationFactory : IInspectable {
    TONVEL_IID(0x00000035, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
    virtual HRESULT ActivateInstance(IInspectable** instance) = 0;
};

struct IClosable : IInspectable {
    TONVEL_IID(0x30D5A829, 0x7FA4, 0x4026, 0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E)
    virtual HRESULT Close() = 0;
};

extern "C" {
// Platform strings. A length of zero (or a null source with length zero) gives
// the null string; the buffer of a null string is an empty text.
TONVEL_PLATFORM_API HRESULT WindowsCreateString(const char16* source, std::uint32_t length,
                                                HSTRING* string);
TONVEL_PLATFORM_API HRESULT WindowsDeleteString(HSTRING string);
TONVEL_PLATFORM_API HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString);
TONVEL_PLATFORM_API const char16* WindowsGetStringRawBuffer(HSTRING string, std::uint32_t* length);
TONVEL_PLATFORM_API std::uint32_t WindowsGetStringLen(HSTRING string);

// Task memory: blocks handed across the boundary (arrays, format records).
TONVEL_PLATFORM_API void* CoTaskMemAlloc(std::size_t size);
TONVEL_PLATFORM_API void CoTaskMemFree(void* block);
}
