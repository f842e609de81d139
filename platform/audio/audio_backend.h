// The seam between the endpoint registry and whatever provides endpoints: the
// simulated backend today, a sound-server backend later. The host chooses the
// backend; the contract functions reach endpoints only through this interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tonvel/com_ptr.h>

#include "device/audio_services.h"
#include "platform/audio/endpoint_types.h"

namespace tonvel::audio {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // The device path of the default endpoint, empty when there is none.
    virtual std::u16string DefaultEndpoint(EndpointFlow flow,
                                           Windows::Media::Devices::AudioDeviceRole role) = 0;
    // Runs on the activation thread: the activation result and, on success, a
    // new audio client for the endpoint at `path`.
    // E_NOTFOUND for a path the backend does not know.
    virtual HRESULT Activate(std::u16string_view path, ComPtr<IAudioClient2>* client) = 0;
    // Capture endpoints first.
    virtual HRESULT List(std::vector<EndpointDescription>& endpoints) = 0;
};

}  // namespace tonvel::audio
