// The host's control of audio endpoints: for tests and the tonvel tool only.
// Engine code never includes this header; it meets the endpoints through the
// audio contract (device/audio_services.h) alone.
//
// Endpoints live in the simulated backend: create them with a mix format, a
// packet period and (for capture) a signal, choose the defaults per role,
// script faults, and read back what the engine did with them and what a
// render endpoint played. Each runs on a clock of its own, given when it is
// added (EndpointSpec::clock: a rate error, lateness, stalls), against the
// platform's tick source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tonvel/rt_base.h>

#include "platform/audio/endpoint_types.h"

namespace tonvel::host {

using audio::CaptureSignal;
using audio::EndpointActivity;
using audio::EndpointDescription;
using audio::EndpointFaults;
using audio::EndpointFlow;
using audio::EndpointSpec;
using Windows::Media::Devices::AudioDeviceRole;

// Which backend provides the default endpoints and the listing: the
// simulated one (the start) or a PulseAudio server. Endpoints the host adds
// to the simulated backend stay reachable by their id whichever is chosen, so
// one process can mix real and simulated devices.
//
// PulseAudio: `server` as the client library takes it ("unix:/path/native");
// empty means the library's own choice (PULSE_SERVER, then the user's
// server). S_OK once connected; E_ACCESSDENIED when the server cannot be
// reached or refuses the connection, and the choice is then unchanged.
enum class AudioBackendKind { Simulated, PulseAudio };
TONVEL_PLATFORM_API HRESULT UseAudioBackend(AudioBackendKind kind, const std::string& server = {});
TONVEL_PLATFORM_API AudioBackendKind CurrentAudioBackend();

// Capture endpoints first, each flow in the backend's order. E_ACCESSDENIED
// when the backend's server has gone away.
TONVEL_PLATFORM_API HRESULT ListAudioEndpoints(std::vector<EndpointDescription>* endpoints);

// Mix formats. `validBits` below the container gives the extensible form
// (24 valid bits in a 32-bit container, for example).
TONVEL_PLATFORM_API WAVEFORMATEXTENSIBLE PcmFormat(std::uint32_t rateHz, std::uint16_t channels,
                                                   std::uint16_t bits);
TONVEL_PLATFORM_API WAVEFORMATEXTENSIBLE FloatFormat(std::uint32_t rateHz, std::uint16_t channels);
TONVEL_PLATFORM_API WAVEFORMATEXTENSIBLE ExtensibleFormat(std::uint32_t rateHz,
                                                          std::uint16_t channels,
                                                          std::uint16_t bits,
                                                          std::uint16_t validBits, bool isFloat);

// S_OK, E_INVALIDARG (empty or taken id, a format endpoints cannot run in, a
// packet period of 0, an echo delay beyond audio::kMaxEchoDelayMs, a rate
// error of 10^6 ppm or more either way or overlapping stalls) or E_FAIL
// (an unreadable WAV file).
TONVEL_PLATFORM_API HRESULT AddAudioEndpoint(const EndpointSpec& spec);
// The endpoint's clients see it invalidated from now on; defaults naming it
// become none. False when there is no such endpoint.
TONVEL_PLATFORM_API bool RemoveAudioEndpoint(std::u16string_view id);
TONVEL_PLATFORM_API void RemoveAllAudioEndpoints();

// The default endpoint of a flow for a role; an empty id means none. False
// for an unknown id or one of the other flow.
TONVEL_PLATFORM_API bool SetDefaultAudioEndpoint(EndpointFlow flow, AudioDeviceRole role,
                                                 std::u16string_view id);

// Replaces the endpoint's scripted faults. False when there is no such endpoint.
TONVEL_PLATFORM_API bool SetAudioEndpointFaults(std::u16string_view id,
                                                const EndpointFaults& faults);

// What clients did with the endpoint, up to the current tick.
TONVEL_PLATFORM_API std::optional<EndpointActivity> GetAudioEndpointActivity(
    std::u16string_view id);

// What a render endpoint played up to the current tick and since the last
// take, underruns as silence: in the device's bytes or as interleaved float.
// Either form empties the store.
TONVEL_PLATFORM_API std::vector<std::uint8_t> TakeRenderedBytes(std::u16string_view id);
TONVEL_PLATFORM_API std::vector<float> TakeRenderedFloat(std::u16string_view id);

}  // namespace tonvel::host
