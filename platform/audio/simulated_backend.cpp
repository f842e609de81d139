/*
 * Keeps the endpoints the host made in a map by id, beside a table of default ids per flow and
 * role, both guarded by mutex_. Add checks and builds an endpoint before storing it; Activate
 * finds one and wraps it in a new client. Removal takes endpoints out of the map and clears the
 * defaults under the lock, then marks them removed after unlocking. Shared ownership lets an
 * endpoint found just before its removal outlive its map entry.
 */
#include "platform/audio/simulated_backend.h"

#include <sndfile.h>

#include "platform/audio/simulated_clients.h"

namespace tonvel::audio {

using Windows::Media::Devices::AudioDeviceRole;

namespace {

std::size_t FlowIndex(EndpointFlow flow) {
    return flow == EndpointFlow::Capture ? 0 : 1;
}

// Every role but Default lands on slot 1, which is why SetDefault turns away other values first.
std::size_t RoleIndex(AudioDeviceRole role) {
    return role == AudioDeviceRole::Default ? 0 : 1;
}

// The whole file as interleaved float frames, at whatever rate it has.
bool ReadWav(const std::string& path, std::vector<float>& frames, std::uint32_t& channels) {
    // libsndfile wants the record zeroed before a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    channels = static_cast<std::uint32_t>(info.channels);
    frames.resize(static_cast<std::size_t>(info.frames) * channels);
    // Counts are in frames, not samples: 480 stereo frames fill 960 floats. A short read trims the
    // buffer and returns false.
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    frames.resize(static_cast<std::size_t>(read) * channels);
    return read == info.frames;
}

}  // namespace

std::u16string SimulatedBackend::DefaultEndpoint(EndpointFlow flow, AudioDeviceRole role) {
    std::lock_guard lock(mutex_);
    return defaults_[FlowIndex(flow)][RoleIndex(role)];
}

HRESULT SimulatedBackend::Activate(std::u16string_view path, ComPtr<IAudioClient2>* client) {
    std::shared_ptr<SimulatedEndpoint> endpoint = Find(path);
    if (!endpoint) return E_NOTFOUND;
    // On failure the caller's client pointer is left untouched.
    if (HRESULT hr = endpoint->BeginActivation(); FAILED(hr)) return hr;
    *client = CreateSimulatedClient(std::move(endpoint));
    return S_OK;
}

HRESULT SimulatedBackend::List(std::vector<EndpointDescription>& endpoints) {
    std::lock_guard lock(mutex_);
    // One pass per flow puts capture first; within a flow the map's id order holds.
    for (EndpointFlow flow : {EndpointFlow::Capture, EndpointFlow::Render}) {
        for (const auto& [id, endpoint] : endpoints_) {
            if (endpoint->Flow() != flow) continue;
            EndpointDescription d;
            d.id = id;
            d.name.assign(id.begin(), id.end());  // the host's ids are its names
            d.flow = flow;
            d.format = endpoint->Format().record;
            // An unset default is empty and matches nothing here, since Add refuses empty ids.
            d.isDefault = defaults_[FlowIndex(flow)][0] == id;
            d.isCommunications = defaults_[FlowIndex(flow)][1] == id;
            endpoints.push_back(std::move(d));
        }
    }
    return S_OK;
}

HRESULT SimulatedBackend::Add(const EndpointSpec& spec) {
    const WAVEFORMATEX& base = spec.format.Format;
    if (spec.id.empty() || spec.packetPeriodMs == 0 || !IsEndpointFormat(base) ||
        !DeviceClock::Valid(spec.clock)) {
        return E_INVALIDARG;
    }
    const CaptureSignal& signal = spec.signal;
    if (signal.kind == CaptureSignal::Kind::Echo && signal.echoDelayMs > kMaxEchoDelayMs) {
        return E_INVALIDARG;
    }
    std::vector<float> wav;
    std::uint32_t wavChannels = 1;
    // The file is read before mutex_ is taken, so a long read does not hold up other calls.
    if (spec.flow == EndpointFlow::Capture && signal.kind == CaptureSignal::Kind::WavFile &&
        !ReadWav(signal.wavPath, wav, wavChannels)) {
        return E_FAIL;
    }
    // The endpoint finds its echo source by id when it needs it, so the source
    // may come and go.
    auto lookup = [this](std::u16string_view id) { return Find(id); };
    // The lookup keeps a plain pointer to this backend and takes mutex_ through Find, so it must
    // run only while the backend lives.
    auto endpoint = std::make_shared<SimulatedEndpoint>(spec, CopyFormat(base), std::move(wav),
                                                        wavChannels, lookup);
    std::lock_guard lock(mutex_);
    // A duplicate id leaves the stored endpoint in place and drops the new one.
    if (!endpoints_.emplace(spec.id, std::move(endpoint)).second) return E_INVALIDARG;
    return S_OK;
}

bool SimulatedBackend::Remove(std::u16string_view id) {
    std::shared_ptr<SimulatedEndpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        auto found = endpoints_.find(id);
        if (found == endpoints_.end()) return false;
        endpoint = std::move(found->second);
        endpoints_.erase(found);
        for (auto& roles : defaults_) {
            for (std::u16string& chosen : roles) {
                if (chosen == id) chosen.clear();
            }
        }
    }
    // Called unlocked because the endpoint holds a lookup that takes mutex_ itself.
    endpoint->MarkRemoved();
    return true;
}

void SimulatedBackend::RemoveAll() {
    std::map<std::u16string, std::shared_ptr<SimulatedEndpoint>, std::less<>> removed;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the map in one step and keeps the endpoints alive for marking after the
        // unlock.
        removed.swap(endpoints_);
        for (auto& roles : defaults_) {
            for (std::u16string& chosen : roles) chosen.clear();
        }
    }
    for (auto& [id, endpoint] : removed) endpoint->MarkRemoved();
}

bool SimulatedBackend::SetDefault(EndpointFlow flow, AudioDeviceRole role, std::u16string_view id) {
    if (role != AudioDeviceRole::Default && role != AudioDeviceRole::Communications) return false;
    std::lock_guard lock(mutex_);
    // An empty id skips the check and clears the default. Otherwise the endpoint must exist with
    // the same flow.
    if (!id.empty()) {
        auto found = endpoints_.find(id);
        if (found == endpoints_.end() || found->second->Flow() != flow) return false;
    }
    defaults_[FlowIndex(flow)][RoleIndex(role)] = std::u16string(id);
    return true;
}

std::shared_ptr<SimulatedEndpoint> SimulatedBackend::Find(std::u16string_view id) {
    std::lock_guard lock(mutex_);
    auto found = endpoints_.find(id);
    return found == endpoints_.end() ? nullptr : found->second;
}

}  // namespace tonvel::audio
