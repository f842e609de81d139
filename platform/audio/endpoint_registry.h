// The endpoint registry: where the audio contract finds endpoints. The backend
// the host chose (the simulated one unless told otherwise) gives the defaults
// and the listing; an id it does not know is looked up among the simulated
// endpoints, which the host made itself and may mix with real ones.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/audio_backend.h"
#include "platform/audio/simulated_backend.h"

namespace tonvel::audio {

enum class BackendKind { Simulated, PulseAudio };

class EndpointRegistry {
public:
    static EndpointRegistry& Instance();

    std::shared_ptr<AudioBackend> Backend();
    BackendKind Kind();
    // S_OK, or the backend's connection failure (the choice is then unchanged).
    HRESULT Use(BackendKind kind, const std::string& server);
    HRESULT Activate(std::u16string_view path, ComPtr<IAudioClient2>* client);
    // The simulated backend, whether or not it is the one in use.
    SimulatedBackend& Simulated() { return *simulated_; }

private:
    EndpointRegistry();

    std::mutex mutex_;
    std::shared_ptr<SimulatedBackend> simulated_;
    std::shared_ptr<AudioBackend> current_;
    BackendKind kind_ = BackendKind::Simulated;
};

}  // namespace tonvel::audio
