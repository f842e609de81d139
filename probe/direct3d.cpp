// Gravik.Direct3D: asks the platform for a hardware device at the best of the
// seven feature levels and reports the level it got. The device is only a
// question; it is released at once, and nothing survives the call, so
// concurrent callers share nothing.
#include "probe/direct3d.h"

#include <iterator>

#include <tonvel/gravik.h>

#include "component/activation_factory.h"
#include "probe/d3d11_services.h"

namespace Gravik {

namespace {

// Highest first: the platform answers with the first level it supports.
constexpr D3D_FEATURE_LEVEL kCandidateLevels[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

std::int32_t ProbeFeatureLevel() noexcept {
    ID3D11Device* device = nullptr;
    D3D_FEATURE_LEVEL level{};
    const HRESULT hr =
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kCandidateLevels,
                          static_cast<std::uint32_t>(std::size(kCandidateLevels)),
                          D3D11_SDK_VERSION, &device, &level, nullptr);
    if (device) device->Release();
    // Success codes other than S_OK count as failures too: only a device
    // actually made tells that the level is real.
    return hr == S_OK ? static_cast<std::int32_t>(level) : kNoHardwareDevice;
}

class Direct3D final : public NativeAudio::Component::ComponentObject<Direct3D, IDirect3D> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"Gravik.Direct3D";
};

class Direct3DFactory final
    : public NativeAudio::Component::ActivationFactory<Direct3DFactory, IDirect3DStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"Gravik.__Direct3DActivationFactory";
    static IInspectable* NewInstance() { return static_cast<IDirect3D*>(new Direct3D); }

    HRESULT GetFeatureLevel(std::int32_t* result) override {
        if (HRESULT hr = tonvel::rt::ClearOut(result); FAILED(hr)) return hr;
        return tonvel::rt::AbiCall([&] { *result = ProbeFeatureLevel(); });
    }
};

}  // namespace

IActivationFactory* CreateDirect3DFactory() {
    return new Direct3DFactory;
}

}  // namespace Gravik
