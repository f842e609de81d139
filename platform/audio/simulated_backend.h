// The simulated backend: endpoints the host creates, by device path, and the
// host's choice of default endpoint per flow and role.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/audio_backend.h"
#include "platform/audio/simulated_endpoint.h"

namespace tonvel::audio {

class SimulatedBackend final : public AudioBackend {
public:
    std::u16string DefaultEndpoint(EndpointFlow flow,
                                   Windows::Media::Devices::AudioDeviceRole role) override;
    HRESULT Activate(std::u16string_view path, ComPtr<IAudioClient2>* client) override;
    HRESULT List(std::vector<EndpointDescription>& endpoints) override;

    // E_INVALIDARG for an empty or taken id, a format endpoints cannot run in,
    // a packet period of 0, an echo delay beyond kMaxEchoDelayMs or a clock
    // DeviceClock::Valid refuses; E_FAIL for
    // a WAV file that cannot be read.
    HRESULT Add(const EndpointSpec& spec);
    // Clients of a removed endpoint see it invalidated; defaults naming it
    // become none.
    bool Remove(std::u16string_view id);
    void RemoveAll();
    bool SetDefault(EndpointFlow flow, Windows::Media::Devices::AudioDeviceRole role,
                    std::u16string_view id);
    std::shared_ptr<SimulatedEndpoint> Find(std::u16string_view id);

private:
    // Never held while an endpoint's own lock is taken.
    std::mutex mutex_;
    std::map<std::u16string, std::shared_ptr<SimulatedEndpoint>, std::less<>> endpoints_;
    std::u16string defaults_[2][2];  // [flow][role]
};

}  // namespace tonvel::audio
