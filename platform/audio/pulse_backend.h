// The PulseAudio backend: a server's sources and sinks as endpoints, reached
// through the client library's asynchronous API on its own threaded loop.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_backend.h"

namespace tonvel::audio {

// Connects to `server` (empty: the client library's own choice) and waits
// until the connection is ready. S_OK with the backend, or E_ACCESSDENIED
// when the server cannot be reached or refuses.
HRESULT ConnectPulseBackend(const std::string& server, std::shared_ptr<AudioBackend>* backend);

}  // namespace tonvel::audio
