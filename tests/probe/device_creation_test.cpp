// D3D11CreateDevice as the platform provides it: argument checks, the level
// chosen from the caller's list, and the objects it hands out.
#include <gtest/gtest.h>

#include <iterator>

#include "platform/host/gpu_adapter.h"
#include "probe/d3d11_services.h"

namespace {

constexpr D3D_FEATURE_LEVEL kAllLevels[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

class DeviceCreationTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(tonvel::host::LiveGpuDevices(), 0u);
        tonvel::host::UseMachineGpuAdapter();
    }
};

struct TCall {
    IDXGIAdapter* adapter = nullptr;
    D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_HARDWARE;
    HMODULE software = nullptr;
    const D3D_FEATURE_LEVEL* levels = kAllLevels;
    std::uint32_t count = static_cast<std::uint32_t>(std::size(kAllLevels));
    std::uint32_t sdkVersion = D3D11_SDK_VERSION;
};

// Calls with out parameters pre-filled, so clearing on entry shows.
struct TResult {
    HRESULT hr;
    ID3D11Device* device;
    D3D_FEATURE_LEVEL level;
};
TResult Create(const TCall& c) {
    ID3D11Device* device = reinterpret_cast<ID3D11Device*>(0x1);
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
    const HRESULT hr = D3D11CreateDevice(c.adapter, c.driverType, c.software, 0, c.levels, c.count,
                                         c.sdkVersion, &device, &level, nullptr);
    if (SUCCEEDED(hr) && device) device->Release();
    return {hr, device, level};
}

TEST_F(DeviceCreationTest, BadArgumentsAndOtherDriversAreRefusedWithOutputsCleared) {
    tonvel::host::UseScriptedGpuAdapter(0xb100);
    IDXGIAdapter* someAdapter = reinterpret_cast<IDXGIAdapter*>(0x10);
    HMODULE someModule = reinterpret_cast<HMODULE>(0x20);
    const D3D_FEATURE_LEVEL unknownLevel[] = {static_cast<D3D_FEATURE_LEVEL>(0x9400)};
    struct TCase {
        const char* what;
        TCall call;
        HRESULT expected;
    };
    const TCase cases[] = {
        {"sdk version 6", {.sdkVersion = 6}, E_INVALIDARG},
        {"an adapter of the caller's", {.adapter = someAdapter}, E_INVALIDARG},
        {"unknown driver without adapter", {.driverType = D3D_DRIVER_TYPE_UNKNOWN}, E_INVALIDARG},
        {"driver type out of range", {.driverType = static_cast<D3D_DRIVER_TYPE>(9)}, E_INVALIDARG},
        {"software module with hardware", {.software = someModule}, E_INVALIDARG},
        {"software driver without module", {.driverType = D3D_DRIVER_TYPE_SOFTWARE}, E_INVALIDARG},
        {"unknown level in the list", {.levels = unknownLevel, .count = 1}, E_INVALIDARG},
        {"null list with a count", {.levels = nullptr, .count = 3}, E_INVALIDARG},
        {"list with no entries", {.count = 0}, E_INVALIDARG},
        {"reference driver", {.driverType = D3D_DRIVER_TYPE_REFERENCE}, DXGI_ERROR_UNSUPPORTED},
        {"null driver", {.driverType = D3D_DRIVER_TYPE_NULL}, DXGI_ERROR_UNSUPPORTED},
        {"warp driver", {.driverType = D3D_DRIVER_TYPE_WARP}, DXGI_ERROR_UNSUPPORTED},
        {"software driver",
         {.driverType = D3D_DRIVER_TYPE_SOFTWARE, .software = someModule},
         DXGI_ERROR_UNSUPPORTED},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult r = Create(c.call);
        EXPECT_EQ(r.hr, c.expected);
        EXPECT_EQ(r.device, nullptr);
        EXPECT_EQ(r.level, static_cast<D3D_FEATURE_LEVEL>(0));
    }
}

TEST_F(DeviceCreationTest, FirstLevelOfTheCallersListThatTheAdapterSupportsWins) {
    const D3D_FEATURE_LEVEL lowFirst[] = {D3D_FEATURE_LEVEL_9_1, D3D_FEATURE_LEVEL_11_1};
    const D3D_FEATURE_LEVEL highOnly[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    struct TCase {
        std::uint32_t best;  // 0: no adapter
        TCall call;
        HRESULT expectedResult;
        D3D_FEATURE_LEVEL expectedLevel;
    };
    const TCase cases[] = {
        {0xb100, {}, S_OK, D3D_FEATURE_LEVEL_11_1},
        {0xa000, {}, S_OK, D3D_FEATURE_LEVEL_10_0},
        {0x9100, {}, S_OK, D3D_FEATURE_LEVEL_9_1},
        // Without a list the platform asks for 11.0 down to 9.1.
        {0xb100, {.levels = nullptr, .count = 0}, S_OK, D3D_FEATURE_LEVEL_11_0},
        {0xb100, {.levels = lowFirst, .count = 2}, S_OK, D3D_FEATURE_LEVEL_9_1},
        {0x9300,
         {.levels = highOnly, .count = 2},
         DXGI_ERROR_UNSUPPORTED,
         static_cast<D3D_FEATURE_LEVEL>(0)},
        {0, {}, DXGI_ERROR_UNSUPPORTED, static_cast<D3D_FEATURE_LEVEL>(0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.best);
        if (c.best)
            tonvel::host::UseScriptedGpuAdapter(c.best);
        else
            tonvel::host::UseNoGpuAdapter();
        const TResult r = Create(c.call);
        EXPECT_EQ(r.hr, c.expectedResult);
        EXPECT_EQ(r.level, c.expectedLevel);
        EXPECT_EQ(r.device != nullptr, c.expectedResult == S_OK);
    }
}

TEST_F(DeviceCreationTest, DeviceAndContextAreCountedObjectsAndALevelOnlyQueryIsSFalse) {
    tonvel::host::UseScriptedGpuAdapter(0xa100);
    D3D_FEATURE_LEVEL level{};
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kAllLevels, 7,
                                D3D11_SDK_VERSION, nullptr, &level, nullptr),
              S_FALSE);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_10_1);
    EXPECT_EQ(tonvel::host::LiveGpuDevices(), 0u) << "no device when none was asked for";

    ID3D11DeviceContext* context = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kAllLevels, 7,
                                D3D11_SDK_VERSION, nullptr, nullptr, &context),
              S_OK);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(tonvel::host::LiveGpuDevices(), 1u) << "the context keeps its device";
    IUnknown* unknown = nullptr;
    EXPECT_EQ(context->QueryInterface(IUnknown::Iid, reinterpret_cast<void**>(&unknown)), S_OK);
    ID3D11Device* wrong = nullptr;
    EXPECT_EQ(context->QueryInterface(ID3D11Device::Iid, reinterpret_cast<void**>(&wrong)),
              E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    unknown->Release();
    context->Release();
    EXPECT_EQ(tonvel::host::LiveGpuDevices(), 0u);

    ID3D11Device* device = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kAllLevels, 7,
                                D3D11_SDK_VERSION, &device, nullptr, &context),
              S_OK);
    device->Release();
    EXPECT_EQ(tonvel::host::LiveGpuDevices(), 1u);
    context->Release();
}

}  // namespace
