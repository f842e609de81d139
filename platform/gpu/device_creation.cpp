// D3D11CreateDevice on Linux: the arguments are checked as the contract says,
// the default adapter's best level is compared with the caller's list in the
// caller's order, and the device made is a plain reference-counted object that
// stands for the adapter; nothing on this platform draws with it.
#include <atomic>
#include <iterator>
#include <new>

#include "platform/gpu/default_adapter.h"
#include "probe/d3d11_services.h"

namespace tonvel::gpu {

namespace {

constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {
    D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

bool IsKnownLevel(D3D_FEATURE_LEVEL level) {
    switch (level) {
        case D3D_FEATURE_LEVEL_9_1:
        case D3D_FEATURE_LEVEL_9_2:
        case D3D_FEATURE_LEVEL_9_3:
        case D3D_FEATURE_LEVEL_10_0:
        case D3D_FEATURE_LEVEL_10_1:
        case D3D_FEATURE_LEVEL_11_0:
        case D3D_FEATURE_LEVEL_11_1:
            return true;
    }
    return false;
}

template <class Interface>
class Counted : public Interface {
public:
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IUnknown::Iid && iid != Interface::Iid) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    Counted() = default;
    virtual ~Counted() = default;

private:
    std::atomic<std::uint32_t> refs_{1};
};

class Device final : public Counted<ID3D11Device> {
public:
    Device() { DefaultAdapter::Instance().DeviceCreated(); }
    ~Device() override { DefaultAdapter::Instance().DeviceDestroyed(); }
};

// The context keeps its device alive, as the device's immediate context does.
class DeviceContext final : public Counted<ID3D11DeviceContext> {
public:
    explicit DeviceContext(ID3D11Device* device) : device_(device) { device_->AddRef(); }
    ~DeviceContext() override { device_->Release(); }

private:
    ID3D11Device* device_;
};

HRESULT CheckArguments(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                       const D3D_FEATURE_LEVEL* levels, std::uint32_t count,
                       std::uint32_t sdkVersion) {
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    // Only the default adapter exists here, so a chosen one is never ours.
    if (adapter) return E_INVALIDARG;
    if (driverType < D3D_DRIVER_TYPE_UNKNOWN || driverType > D3D_DRIVER_TYPE_WARP)
        return E_INVALIDARG;
    // An unknown driver type means "the adapter's", and there is no adapter.
    if (driverType == D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if ((driverType == D3D_DRIVER_TYPE_SOFTWARE) != (software != nullptr)) return E_INVALIDARG;
    if (!levels) return count == 0 ? S_OK : E_INVALIDARG;
    if (count == 0) return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!IsKnownLevel(levels[i])) return E_INVALIDARG;
    return S_OK;
}

}  // namespace

}  // namespace tonvel::gpu

using tonvel::gpu::DefaultAdapter;

// Flags change nothing here: there is no debug layer nor threading mode to
// choose.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                          std::uint32_t /*flags*/, const D3D_FEATURE_LEVEL* featureLevels,
                          std::uint32_t featureLevelCount, std::uint32_t sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                          ID3D11DeviceContext** immediateContext) {
    if (device) *device = nullptr;
    if (featureLevel) *featureLevel = static_cast<D3D_FEATURE_LEVEL>(0);
    if (immediateContext) *immediateContext = nullptr;
    try {
        if (HRESULT hr = tonvel::gpu::CheckArguments(adapter, driverType, software, featureLevels,
                                                     featureLevelCount, sdkVersion);
            FAILED(hr))
            return hr;
        // Reference, null, software and WARP drivers are not offered here.
        if (driverType != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;
        if (!featureLevels) {
            featureLevels = tonvel::gpu::kDefaultLevels;
            featureLevelCount = static_cast<std::uint32_t>(std::size(tonvel::gpu::kDefaultLevels));
        }

        const std::uint32_t best = DefaultAdapter::Instance().BestLevel();
        if (best == 0) return DXGI_ERROR_UNSUPPORTED;
        // An adapter supports every level up to its best; the first of the
        // caller's list that it supports wins.
        const D3D_FEATURE_LEVEL* chosen = nullptr;
        for (std::uint32_t i = 0; i < featureLevelCount && !chosen; ++i)
            if (featureLevels[i] <= best) chosen = &featureLevels[i];
        if (!chosen) return DXGI_ERROR_UNSUPPORTED;

        if (!device && !immediateContext) {
            if (featureLevel) *featureLevel = *chosen;
            return S_FALSE;
        }
        auto* made = new tonvel::gpu::Device;
        ID3D11DeviceContext* context = nullptr;
        if (immediateContext) {
            try {
                context = new tonvel::gpu::DeviceContext(made);
            } catch (...) {
                made->Release();
                throw;
            }
        }
        if (featureLevel) *featureLevel = *chosen;
        if (immediateContext) *immediateContext = context;
        if (device)
            *device = made;
        else
            made->Release();  // the context holds it
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
