// Audio clients over PulseAudio streams: one client, one stream on one source
// or sink, opened by Initialize and closed when the client is released.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include <tonvel/com_ptr.h>

#include "device/audio_services.h"
#include "platform/audio/endpoint_types.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/sample_format.h"

namespace tonvel::audio {

// A source or sink as the server described it.
struct PulseDevice {
    std::string name;
    std::string description;
    EndpointFlow flow = EndpointFlow::Capture;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool phoneRole = false;  // the server says its intended roles include phone
};

// The mix format clients see: the device's rate and channels in the sample
// layout closest to the device's own (formats the engine does not read, such
// as A-law or big-endian, are handed out as 32-bit float and the server
// converts).
MixFormat PulseMixFormat(const pa_sample_spec& spec);

ComPtr<IAudioClient2> CreatePulseClient(std::shared_ptr<PulseConnection> connection,
                                        PulseDevice device);

}  // namespace tonvel::audio
