// The plain records that describe simulated endpoints to the host and report
// back what clients did with them. No behaviour lives here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/audio_services.h"
#include "device/wave_format.h"

namespace tonvel::audio {

enum class EndpointFlow { Capture, Render };

// What a capture endpoint hears. Frames are numbered from the stream's first
// frame; samples are float, interleaved in the endpoint's channels.
struct CaptureSignal {
    enum class Kind { Silence, Tone, WavFile, Callback, Echo };
    using Fill = std::function<void(std::uint64_t firstFrame, float* frames, std::uint32_t count)>;

    Kind kind = Kind::Silence;
    // Tone: amplitude * sin(2 pi hz n / rate) on every channel.
    double toneHz = 0.0;
    double toneAmplitude = 0.0;
    // WAV file: its frames in order (channel c from the file's channel c modulo
    // its count, at the endpoint's rate whatever the file says), then silence.
    std::string wavPath;
    // Callback: fills `count` frames from `firstFrame`. Called with the
    // endpoint locked, so it must not call the endpoint functions.
    Fill fill;
    // Echo: what render endpoint `echoSourceId` played `echoDelayMs` earlier,
    // times `echoGain` (nearest sample when the rates differ; channel c from
    // the source's channel c modulo its count).
    std::u16string echoSourceId;
    std::uint32_t echoDelayMs = 0;
    float echoGain = 1.0f;

    static CaptureSignal Silence() { return {}; }
    static CaptureSignal Tone(double hz, double amplitude) {
        CaptureSignal s;
        s.kind = Kind::Tone;
        s.toneHz = hz;
        s.toneAmplitude = amplitude;
        return s;
    }
    static CaptureSignal WavFile(std::string path) {
        CaptureSignal s;
        s.kind = Kind::WavFile;
        s.wavPath = std::move(path);
        return s;
    }
    static CaptureSignal Callback(Fill fill) {
        CaptureSignal s;
        s.kind = Kind::Callback;
        s.fill = std::move(fill);
        return s;
    }
    static CaptureSignal Echo(std::u16string sourceId, std::uint32_t delayMs, float gain) {
        CaptureSignal s;
        s.kind = Kind::Echo;
        s.echoSourceId = std::move(sourceId);
        s.echoDelayMs = delayMs;
        s.echoGain = gain;
        return s;
    }
};

// A stretch of tick time in which the device moves no data: a capture device
// delivers no packet, a render device drains nothing.
struct EndpointStall {
    std::uint64_t atMs = 0;  // tick ms the stall begins
    std::uint32_t forMs = 0;
    // false: afterwards the device delivers what it buffered (capture: the
    // packets due in the stall, as far as its buffer holds; render: it resumes
    // draining); true: a capture device drops what came during the stall and
    // marks the next packet AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY. A render
    // device's stall is the same either way: the frames it covers are a
    // glitch, and the queue plays on after it.
    bool overrun = false;
};

// A device's own clock, fixed when it is added. Its frame n is the n-th frame
// at this clock; everything the device numbers (capture packets, what the
// signal callback is asked for, frames played) counts in these frames.
struct EndpointClock {
    // Frames run at nominal x (1 + ratePpm*1e-6) against the tick source.
    double ratePpm = 0;
    // Each capture packet (render: each period) up to this late, seeded.
    std::uint32_t jitterMs = 0;
    std::uint32_t jitterSeed = 0;
    std::vector<EndpointStall> stalls;  // in any order; they may not overlap
};

// The longest echo delay an endpoint keeps history for.
inline constexpr std::uint32_t kMaxEchoDelayMs = 2000;

struct EndpointSpec {
    std::u16string id;  // the device interface path clients activate
    EndpointFlow flow = EndpointFlow::Capture;
    // The mix format; only `Format` is read unless its tag is extensible.
    WAVEFORMATEXTENSIBLE format{};
    // A capture endpoint delivers one packet per period; a render endpoint
    // reports it as its device period. Rounded down to whole frames.
    std::uint32_t packetPeriodMs = 10;
    CaptureSignal signal;  // capture only
    EndpointClock clock;
};

// Faults scripted per endpoint. S_OK means the call behaves normally.
struct EndpointFaults {
    HRESULT activation = S_OK;  // the activation result, with no client (E_ACCESSDENIED: refused)
    HRESULT mixFormat = S_OK;
    HRESULT clientProperties = S_OK;
    HRESULT initialize = S_OK;
    HRESULT start = S_OK;
    // GetBuffer (capture or render) fails with `getBuffer` once
    // `getBufferFailsAfter` buffers have been handed out.
    HRESULT getBuffer = S_OK;
    std::uint32_t getBufferFailsAfter = 0;
    bool silentPackets = false;  // capture packets carry AUDCLNT_BUFFERFLAGS_SILENT (and zeros)
    // From this tick on, every call of the endpoint's clients (and every new
    // activation) fails with AUDCLNT_E_DEVICE_INVALIDATED.
    std::optional<std::uint64_t> invalidateAtMs;
};

// One endpoint as a backend lists it.
struct EndpointDescription {
    std::u16string id;  // what clients activate
    std::string name;   // the backend's readable name
    EndpointFlow flow = EndpointFlow::Capture;
    WAVEFORMATEXTENSIBLE format{};  // the mix format
    bool isDefault = false;         // the default for the default role
    bool isCommunications = false;  // the default for the communications role
};

// What clients did with an endpoint, for tests of the engine.
struct EndpointActivity {
    std::uint32_t activations = 0;   // audio clients handed out
    std::uint32_t clientsAlive = 0;  // audio clients not yet released (their services hold them)
    std::uint32_t initializeCalls = 0;
    bool initialized = false;  // a client holds an initialised stream
    AUDCLNT_SHAREMODE shareMode = AUDCLNT_SHAREMODE_SHARED;
    DWORD streamFlags = 0;
    REFERENCE_TIME bufferDuration = 0;
    REFERENCE_TIME periodicity = 0;
    bool sessionGuidGiven = false;
    std::uint32_t bufferFrames = 0;
    bool propertiesSet = false;
    AUDIO_STREAM_CATEGORY category = AudioCategory_Other;
    bool offload = false;
    std::uint32_t startCalls = 0;  // every call, also failed ones
    std::uint32_t stopCalls = 0;
    bool running = false;  // started and neither stopped nor released since
    bool muted = false;
    std::uint32_t setMuteCalls = 0;
    float volume = 1.0f;
    std::uint64_t buffersHandedOut = 0;  // successful GetBuffer calls
    std::uint64_t packetsLost = 0;       // capture: overrun while the buffer was full
    std::uint64_t underrunFrames = 0;    // render: silence played for want of data
    // What the device's clock did to the stream (see EndpointClock):
    // capture packets a stall with overrun dropped (apart from packetsLost);
    std::uint64_t overrunPackets = 0;
    // render frames a stall kept from playing, sounded as silence (apart
    // from underrunFrames);
    std::uint64_t glitchFrames = 0;
    // capture packets delivered (render: periods drained) after their due
    // tick, for jitter or a stall, and the ticks they were late in all;
    std::uint64_t latePackets = 0;
    std::uint64_t lateMs = 0;
    // ticks of stalls the running stream spent.
    std::uint64_t stalledMs = 0;
    // Where the stream is now, for what a sample waits in the device: the
    // nominal frame (tick ms x rate / 1000) at which the current or last run
    // began, and the frames held: render, written and not yet played;
    // capture, delivered in packets and not yet read.
    std::uint64_t runStartFrame = 0;
    std::uint32_t queuedFrames = 0;
    // The device's own clock now: its frames since tick 0 at nominal x
    // (1 + ratePpm 1e-6), whether or not a stream runs; and its reading where
    // the current or last run began. A render device sounds the run's frame n
    // at its clock's frame runStartDeviceFrame + n.
    std::uint64_t framesAtDeviceClock = 0;
    std::uint64_t runStartDeviceFrame = 0;
};

}  // namespace tonvel::audio
