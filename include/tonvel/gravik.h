// The published ABI of the probe component libGravik.so: its one class id and
// the class's interfaces, methods in slot order. The library exports the same
// two activation entry points as the audio component (see native_audio.h for
// their types) and shares nothing with it.
#pragma once

#include <tonvel/rt_base.h>

namespace Gravik {

// The activatable class id, exactly as the registry answers it (case-sensitive).
inline constexpr char16 kClassDirect3D[] = u"Gravik.Direct3D";
inline constexpr const char16* kClassIds[] = {kClassDirect3D};

// Default interface of Gravik.Direct3D instances: they carry nothing.
struct IDirect3D : IInspectable {
    TONVEL_IID(0x6B1E0C52, 0x93D4, 0x4F0A, 0xB8, 0x27, 0x5C, 0x41, 0xE2, 0x9A, 0x07, 0x3D)
};

struct IDirect3DStatics : IInspectable {
    TONVEL_IID(0xA4F2D9C7, 0x1E63, 0x4B85, 0x9D, 0x0E, 0x72, 0xC8, 0x35, 0xB1, 0x4A, 0x96)
    // The highest feature level the default hardware adapter supports
    // (45312 = 0xb100 for 11.1, 37120 = 0x9100 for 9.1), or -1 when no
    // hardware device can be created; that is no error.
    virtual HRESULT GetFeatureLevel(std::int32_t* result) = 0;
};

// Feature level numbers as GetFeatureLevel reports them.
inline constexpr std::int32_t kFeatureLevel11_1 = 0xb100;
inline constexpr std::int32_t kFeatureLevel11_0 = 0xb000;
inline constexpr std::int32_t kFeatureLevel10_1 = 0xa100;
inline constexpr std::int32_t kFeatureLevel10_0 = 0xa000;
inline constexpr std::int32_t kFeatureLevel9_3 = 0x9300;
inline constexpr std::int32_t kFeatureLevel9_2 = 0x9200;
inline constexpr std::int32_t kFeatureLevel9_1 = 0x9100;
inline constexpr std::int32_t kNoHardwareDevice = -1;

}  // namespace Gravik
