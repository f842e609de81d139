// SimulatedEndpoint: an audio device that exists only in this process, with a
// mix format, a device buffer and a clock of its own against the platform's
// tick source.
//
// Nothing runs on its own: every call first brings the device up to the tick
// clock, so a capture endpoint's packets and a render endpoint's draining are
// computed when asked, and the virtual clock drives them exactly.
//
// The device's clock (DeviceClock) counts its frames at nominal x (1 + ppm
// 1e-6), exactly, fractions carried; every frame number below is one of its
// frames, and the run's frames are those the clock counted since Start. At
// 0 ppm, no jitter and no stall the device is the nominal one, frame for frame.
//
// Capture: packet k covers stream frames [kP, (k+1)P) and is recorded once the
// stream has run for (k+1)P frames, at tick due(k). Recorded packets take room
// in the device buffer at once; packets due while the buffer is full are lost,
// as a device overruns, and the next recorded packet is marked a
// discontinuity. A recorded packet is delivered (seen by the client) at
//     avail(k) = max(avail(k-1), due(k) + late(k)), moved past any stall,
// late(k) the seeded lateness in [0, jitterMs]: late packets hold back the
// ones after them, which then come at once, and the order never changes. A
// stall delivers nothing; what was recorded in it comes at its end. A stall
// with overrun records nothing: the packets due in it are dropped and the
// next one is marked a discontinuity.
//
// Render: the device sounds one frame per frame of its clock, the oldest
// queued frame (silence when none is queued: an underrun), and keeps what it
// sounded, in order and without gaps. Without jitter it drains as its clock
// runs; with jitter it drains whole periods of P frames, period j at
// max(avail(j-1), the tick its last frame is due + late(j)), moved past any
// stall, so the client sees the queue fall irregularly at the same average
// rate. The lateness is in the drain, not the sound: a late period still
// sounds at its own frames, which the device's own buffer hides. (An echo path
// shorter than the jitter plus a period hears silence where the drain had not
// come.) The frames a stall covers are a glitch: silence, counted apart from
// underruns; the queue waits and plays on after the stall, late.
//
// One stream per endpoint: the client that initialises it owns it until that
// client is released. Calls name their client so a second client is refused.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/endpoint_types.h"
#include "platform/audio/sample_format.h"
#include "platform/audio/simulated_clock.h"

namespace tonvel::audio {

class SimulatedEndpoint {
public:
    // Looks up render endpoints for an echo signal.
    using SourceLookup = std::function<std::shared_ptr<SimulatedEndpoint>(std::u16string_view)>;

    // `wavFrames`: a WAV signal's interleaved float frames and channel count.
    SimulatedEndpoint(const EndpointSpec& spec, const MixFormat& format,
                      std::vector<float> wavFrames, std::uint32_t wavChannels, SourceLookup lookup);

    const std::u16string& Id() const { return id_; }
    EndpointFlow Flow() const { return flow_; }
    const MixFormat& Format() const { return format_; }

    // Host side.
    void SetFaults(const EndpointFaults& faults);
    EndpointActivity Activity();
    std::vector<std::uint8_t> TakeRenderedBytes();
    std::vector<float> TakeRenderedFloat();
    void MarkRemoved();

    // Activation: the result for a new client; on success the client counts.
    HRESULT BeginActivation();
    void ClientReleased(const void* client);

    // The audio client's operations.
    HRESULT GetMixFormat(WAVEFORMATEX** format);
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                              WAVEFORMATEX** closest);
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod);
    HRESULT SetClientProperties(const void* client, const AudioClientProperties* properties);
    HRESULT Initialize(const void* client, AUDCLNT_SHAREMODE mode, DWORD flags,
                       REFERENCE_TIME duration, REFERENCE_TIME periodicity,
                       const WAVEFORMATEX* format, const GUID* session);
    HRESULT GetBufferSize(const void* client, std::uint32_t* frames);
    HRESULT GetStreamLatency(const void* client, REFERENCE_TIME* latency);
    HRESULT GetCurrentPadding(const void* client, std::uint32_t* frames);
    HRESULT Start(const void* client);
    HRESULT Stop(const void* client);
    HRESULT Reset(const void* client);
    HRESULT CheckService(const void* client, REFIID iid);
    // Any call that only needs the device to be valid.
    HRESULT CheckValid();

    HRESULT CaptureGetBuffer(const void* client, std::uint8_t** data, std::uint32_t* frames,
                             DWORD* flags, std::uint64_t* devicePosition,
                             std::uint64_t* qpcPosition);
    HRESULT CaptureReleaseBuffer(const void* client, std::uint32_t frames);
    HRESULT CaptureNextPacketSize(const void* client, std::uint32_t* frames);

    HRESULT RenderGetBuffer(const void* client, std::uint32_t frames, std::uint8_t** data);
    HRESULT RenderReleaseBuffer(const void* client, std::uint32_t frames, DWORD flags);

    HRESULT SetVolume(float level);
    HRESULT GetVolume(float* level);
    HRESULT SetMute(bool mute);
    HRESULT GetMute(bool* mute);

    // Echo source: gain times what this render endpoint played `delayMs`
    // before each of `count` frames starting at `captureFrame` (frames of
    // `captureClock` since tick 0), into `out` with `channels` channels (added).
    void AddEcho(std::uint64_t captureFrame, const DeviceClock& captureClock,
                 std::uint32_t channels, std::uint32_t delayMs, float gain, float* out,
                 std::uint32_t count);

private:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::uint64_t number = 0;
        DWORD flags = 0;
        std::uint64_t availMs = 0;  // the tick it is delivered at
    };

    std::uint64_t AbsoluteFrame(std::uint64_t ms) const;
    bool InvalidLocked(std::uint64_t nowMs) const;
    HRESULT StreamCallLocked(const void* client, std::uint64_t nowMs) const;
    void UpdateLocked(std::uint64_t nowMs);
    std::uint32_t PaddingLocked() const;
    void UpdateCaptureLocked(std::uint64_t nowMs);
    void UpdateRenderLocked(std::uint64_t nowMs);
    void FillPacketLocked(Packet& packet);
    void DrainLocked(std::uint64_t fromFrame, std::uint64_t toFrame);
    void PlayQueuedLocked(std::uint64_t fromFrame, std::uint64_t toFrame);
    void PlaySilenceLocked(std::uint64_t fromFrame, std::uint64_t frames);
    void PlayLocked(std::uint64_t atFrame, const std::uint8_t* bytes, std::uint64_t frames);
    void EndStreamLocked();

    const std::u16string id_;
    const EndpointFlow flow_;
    const MixFormat format_;
    const SampleCodec codec_;
    const std::uint32_t periodFrames_;
    const DeviceClock clock_;
    const CaptureSignal signal_;
    const std::vector<float> wavFrames_;
    const std::uint32_t wavChannels_;
    const SourceLookup lookup_;

    std::mutex mutex_;
    EndpointFaults faults_;
    EndpointActivity activity_;
    bool removed_ = false;

    // The stream, owned by one client from Initialize until its release.
    const void* owner_ = nullptr;
    const void* propertiesClient_ = nullptr;
    std::uint32_t bufferFrames_ = 0;
    bool running_ = false;
    std::uint64_t runStartFrame_ = 0;   // nominal frame (tick ms x rate / 1000) of the run's start
    std::uint64_t runStartDevice_ = 0;  // the device clock's frame there
    std::uint64_t streamFramesAtRun_ = 0;  // stream frames before the current run
    std::uint64_t lastAbsoluteFrame_ = 0;  // render: played up to this device frame (exclusive)
    std::uint64_t buffersHandedOut_ = 0;
    std::uint64_t lastUpdateMs_ = 0;  // while running: the tick the device was brought to
    std::uint64_t lastAvailMs_ = 0;   // the last packet delivered, or period drained, at this tick

    // Capture: a ring of whole packets.
    std::vector<Packet> packets_;
    std::size_t packetHead_ = 0;
    std::size_t packetCount_ = 0;   // recorded, from the head
    std::size_t visible_ = 0;       // of those, delivered
    std::uint64_t revealedMs_ = 0;  // the latest tick deliveries were brought to
    std::uint64_t nextPacket_ = 0;
    bool discontinuity_ = false;
    bool packetHeld_ = false;
    std::vector<float> scratch_;

    // Render: queued device bytes, the buffer handed out, what was played.
    std::deque<std::uint8_t> queued_;
    std::vector<std::uint8_t> staging_;
    std::uint32_t heldFrames_ = 0;
    std::uint64_t periodInRun_ = 0;     // jittered render: the next period to drain in this run
    std::uint64_t periodsDrained_ = 0;  // jittered render: in the stream, for their lateness
    std::vector<std::uint8_t> played_;
    std::deque<float> history_;  // float frames for echo paths
    std::uint64_t historyStartFrame_ = 0;
};

}  // namespace tonvel::audio
