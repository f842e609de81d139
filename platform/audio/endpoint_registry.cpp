/*
 * Holds the choice of audio backend and routes endpoint requests to it. The simulated backend is
 * the starting choice and stays at hand after Use switches to another, as the fallback for paths
 * the other does not know. The mutex covers only reading and swapping the choice; backend calls
 * run outside it on a shared reference. The two exported functions ask the current backend for its
 * default endpoint.
 */
#include "platform/audio/endpoint_registry.h"

#include "platform/audio/pulse_backend.h"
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

BackendKind EndpointRegistry::Kind() {
    std::lock_guard lock(mutex_);
    return kind_;
}

HRESULT EndpointRegistry::Use(BackendKind kind, const std::string& server) {
    std::shared_ptr<AudioBackend> chosen = simulated_;
    if (kind == BackendKind::PulseAudio) {
        // Connecting waits for the server: not under the registry's lock.
        HRESULT hr = ConnectPulseBackend(server, &chosen);
        // A failed connection leaves the current backend and kind as they were.
        if (FAILED(hr)) return hr;
    }
    // Declared before the lock, so it is destroyed after the unlock, and a backend losing its last
    // reference here is torn down outside the mutex.
    std::shared_ptr<AudioBackend> previous;
    std::lock_guard lock(mutex_);
    previous = std::move(current_);  // clients still open keep their own reference
    current_ = std::move(chosen);
    kind_ = kind;
    return S_OK;
}

HRESULT EndpointRegistry::Activate(std::u16string_view path, ComPtr<IAudioClient2>* client) {
    std::shared_ptr<AudioBackend> backend = Backend();
    HRESULT hr = backend->Activate(path, client);
    // Only an unknown path falls through; any other failure of the current backend stands.
    if (hr == E_NOTFOUND && backend != simulated_) hr = simulated_->Activate(path, client);
    return hr;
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
        // With no default endpoint the id is empty, which yields the null string rather than an
        // error.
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
