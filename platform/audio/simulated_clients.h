// The audio client of a simulated endpoint and the services it hands out. They
// forward to the endpoint, naming themselves, and hold their audio client so
// the stream lives until every one of them is released.
#pragma once

#include <memory>

#include <tonvel/com_ptr.h>

#include "device/audio_services.h"
#include "platform/audio/simulated_endpoint.h"

namespace tonvel::audio {

// A new client of `endpoint`, whose activation already counted it.
ComPtr<IAudioClient2> CreateSimulatedClient(std::shared_ptr<SimulatedEndpoint> endpoint);

}  // namespace tonvel::audio
