// The host's endpoint levers, forwarded to the simulated backend.
#include "platform/host/audio_endpoints.h"

#include "platform/audio/endpoint_registry.h"
#include "platform/audio/sample_format.h"

namespace tonvel::host {

namespace {

// Works on the simulated backend directly, not on the one now chosen, so the functions below that
// add, remove, script or read endpoints act on simulated ones even while PulseAudio is selected.
audio::SimulatedBackend& Simulated() {
    return audio::EndpointRegistry::Instance().Simulated();
}

}  // namespace

HRESULT UseAudioBackend(AudioBackendKind kind, const std::string& server) {
    // Any kind other than PulseAudio maps to Simulated, here and in the reverse mapping in
    // CurrentAudioBackend; a new kind has to be added to both or it is silently treated as
    // simulated.
    return audio::EndpointRegistry::Instance().Use(kind == AudioBackendKind::PulseAudio
                                                       ? audio::BackendKind::PulseAudio
                                                       : audio::BackendKind::Simulated,
                                                   server);
}

AudioBackendKind CurrentAudioBackend() {
    return audio::EndpointRegistry::Instance().Kind() == audio::BackendKind::PulseAudio
               ? AudioBackendKind::PulseAudio
               : AudioBackendKind::Simulated;
}

HRESULT ListAudioEndpoints(std::vector<EndpointDescription>* endpoints) {
    if (!endpoints) return E_POINTER;
    // Emptied before the backend is asked, so a failed listing cannot leave entries from an
    // earlier call.
    endpoints->clear();
    return audio::EndpointRegistry::Instance().Backend()->List(*endpoints);
}

WAVEFORMATEXTENSIBLE PcmFormat(std::uint32_t rateHz, std::uint16_t channels, std::uint16_t bits) {
    return audio::FormatRecord(WAVE_FORMAT_PCM, rateHz, channels, bits);
}

WAVEFORMATEXTENSIBLE FloatFormat(std::uint32_t rateHz, std::uint16_t channels) {
    // The record is built for 32-bit samples, the width of a float, so only the tag has to change.
    WAVEFORMATEXTENSIBLE f = PcmFormat(rateHz, channels, 32);
    f.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    return f;
}

// The channel mask sets one low bit per channel: 2 channels give 0x3, 6 give 0x3F. From 32
// channels up it is all ones, because shifting a 32-bit value by 32 is undefined.
WAVEFORMATEXTENSIBLE ExtensibleFormat(std::uint32_t rateHz, std::uint16_t channels,
                                      std::uint16_t bits, std::uint16_t validBits, bool isFloat) {
    WAVEFORMATEXTENSIBLE f = PcmFormat(rateHz, channels, bits);
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.cbSize = kWaveFormatExtensibleExtraBytes;
    f.Samples.wValidBitsPerSample = validBits;
    // Front left and right, then whatever follows, as the first channels go.
    f.dwChannelMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u;
    // With the extensible tag in place, only the subformat tells float samples from integer ones.
    f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

HRESULT AddAudioEndpoint(const EndpointSpec& spec) {
    return Simulated().Add(spec);
}

bool RemoveAudioEndpoint(std::u16string_view id) {
    return Simulated().Remove(id);
}

void RemoveAllAudioEndpoints() {
    Simulated().RemoveAll();
}

bool SetDefaultAudioEndpoint(EndpointFlow flow, AudioDeviceRole role, std::u16string_view id) {
    return Simulated().SetDefault(flow, role, id);
}

bool SetAudioEndpointFaults(std::u16string_view id, const EndpointFaults& faults) {
    auto endpoint = Simulated().Find(id);
    if (!endpoint) return false;
    endpoint->SetFaults(faults);
    return true;
}

std::optional<EndpointActivity> GetAudioEndpointActivity(std::u16string_view id) {
    auto endpoint = Simulated().Find(id);
    // No value means an unknown id, as distinct from an endpoint that clients have not touched.
    if (!endpoint) return std::nullopt;
    return endpoint->Activity();
}

std::vector<std::uint8_t> TakeRenderedBytes(std::u16string_view id) {
    auto endpoint = Simulated().Find(id);
    // An unknown id also gives an empty vector, just like an endpoint with nothing new played;
    // GetAudioEndpointActivity can tell the two apart.
    return endpoint ? endpoint->TakeRenderedBytes() : std::vector<std::uint8_t>{};
}

std::vector<float> TakeRenderedFloat(std::u16string_view id) {
    auto endpoint = Simulated().Find(id);
    return endpoint ? endpoint->TakeRenderedFloat() : std::vector<float>{};
}

}  // namespace tonvel::host
