// The endpoint registry: where the audio contract finds endpoints. It holds
// the backend the host chose (the simulated one unless told otherwise).
#pragma once

#include <memory>
#include <mutex>

#include "platform/audio/audio_backend.h"
#include "platform/audio/simulated_backend.h"

namespace tonvel::audio {

enum class BackendKind { Simulated };

class EndpointRegistry {
public:
    static EndpointRegistry& Instance();

    std::shared_ptr<AudioBackend> Backend();
    void Use(BackendKind kind);
    // The simulated backend, whether or not it is the one in use.
    SimulatedBackend& Simulated() { return *simulated_; }

private:
    EndpointRegistry();

    std::mutex mutex_;
    std::shared_ptr<SimulatedBackend> simulated_;
    std::shared_ptr<AudioBackend> current_;
};

}  // namespace tonvel::audio
