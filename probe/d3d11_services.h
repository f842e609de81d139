// The graphics device creation the probe relies on, under the names the target
// platform gives it. The probe reaches the graphics stack only through this
// header; platform/ provides it on Linux.
#pragma once

#include <tonvel/rt_base.h>

// Feature levels: major version in the high nibble of the second byte, minor
// in the next (11.1 = 0xb100).
enum D3D_FEATURE_LEVEL : std::uint32_t {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

enum D3D_DRIVER_TYPE : std::int32_t {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};

inline constexpr std::uint32_t D3D11_SDK_VERSION = 7;
// No adapter of the requested kind, or none supporting a requested level.
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);

using HMODULE = void*;

// An adapter the caller chose; this platform offers only the default one.
struct IDXGIAdapter : IUnknown {
    TONVEL_IID(0x2411E7E1, 0x12AC, 0x4CCF, 0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0)
};

// The device and its immediate context; callers here use only their reference
// counts.
struct ID3D11Device : IUnknown {
    TONVEL_IID(0xDB6F6DDB, 0xAC77, 0x4E88, 0x82, 0x53, 0x81, 0x9D, 0xF9, 0xBB, 0xF1, 0x40)
};
struct ID3D11DeviceContext : IUnknown {
    TONVEL_IID(0xC0BFA96C, 0xE089, 0x44FB, 0x8E, 0xAF, 0x26, 0xF8, 0x79, 0x61, 0x90, 0xDA)
};

extern "C" {
// Creates a device on `adapter` (null: the default adapter) of `driverType`,
// at the first level of `featureLevels` (in the caller's order) that the
// adapter supports; a null list with count 0 asks for 11.0 down to 9.1.
// `software` must be null unless the driver type is software. Results: S_OK;
// S_FALSE when neither a device nor a context was asked for (the level is
// still reported); E_INVALIDARG for a bad argument (an unknown level, a
// repeated list, a wrong SDK version); DXGI_ERROR_UNSUPPORTED when no such
// adapter exists or it supports none of the levels. Out parameters are
// cleared on entry.
TONVEL_PLATFORM_API HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                              HMODULE software, std::uint32_t flags,
                                              const D3D_FEATURE_LEVEL* featureLevels,
                                              std::uint32_t featureLevelCount,
                                              std::uint32_t sdkVersion, ID3D11Device** device,
                                              D3D_FEATURE_LEVEL* featureLevel,
                                              ID3D11DeviceContext** immediateContext);
}
