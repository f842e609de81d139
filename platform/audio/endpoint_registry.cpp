#include "platform/audio/endpoint_registry.h"

#include "platform/rt/boundary.h"

namespace tonvel::audio {

using Windows::Media::Devices::AudioDeviceRole;

EndpointRegistry& EndpointRegistry::Instance() {
    // Never destroyed: an activation still running at exit may reach it.
    static EndpointRegistry* instance = new EndpointRegistry;
    return *instance;
}

EndpointRegistry::EndpointRegistry()
    : simulated_(std::make_shared<SimulatedBackend>()), current_(simulated_) {}

std::shared_ptr<AudioBackend> EndpointRegistry::Backend() {
    std::lock_guard lock(mutex_);
    return current_;
}

void EndpointRegistry::Use(BackendKind kind) {
    std::lock_guard lock(mutex_);
    switch (kind) {
        case BackendKind::Simulated:
            current_ = simulated_;
            break;
    }
}

namespace {

HRESULT DefaultId(EndpointFlow flow, AudioDeviceRole role, HSTRING* deviceId) {
    HRESULT hr = rt::ClearOut(deviceId);
    if (FAILED(hr)) return hr;
    if (role != AudioDeviceRole::Default && role != AudioDeviceRole::Communications) {
        return E_INVALIDARG;
    }
    return rt::AbiCall([&]() -> HRESULT {
        std::u16string id = EndpointRegistry::Instance().Backend()->DefaultEndpoint(flow, role);
        return WindowsCreateString(id.data(), static_cast<std::uint32_t>(id.size()), deviceId);
    });
}

}  // namespace

}  // namespace tonvel::audio

extern "C" HRESULT GetDefaultAudioCaptureId(Windows::Media::Devices::AudioDeviceRole role,
                                            HSTRING* deviceId) {
    return tonvel::audio::DefaultId(tonvel::audio::EndpointFlow::Capture, role, deviceId);
}

extern "C" HRESULT GetDefaultAudioRenderId(Windows::Media::Devices::AudioDeviceRole role,
                                           HSTRING* deviceId) {
    return tonvel::audio::DefaultId(tonvel::audio::EndpointFlow::Render, role, deviceId);
}
