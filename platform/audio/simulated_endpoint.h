// SimulatedEndpoint: an audio device that exists only in this process, with a
// mix format, a device buffer and the platform's tick source as its clock.
//
// Nothing runs on its own: every call first brings the device up to the tick
// clock, so a capture endpoint's packets and a render endpoint's draining are
// computed when asked, and the virtual clock drives them exactly. A capture
// packet k covers stream frames [kP, (k+1)P) and becomes due once the stream
// has run for (k+1)P frames; packets due while the buffer is full are lost, as
// a device overruns. A render endpoint plays one queued frame per frame of
// clock time (silence when none is queued) and keeps what it played.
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
    };

    std::uint64_t AbsoluteFrame(std::uint64_t ms) const;
    bool InvalidLocked(std::uint64_t nowMs) const;
    HRESULT StreamCallLocked(const void* client, std::uint64_t nowMs) const;
    void UpdateLocked(std::uint64_t nowMs);
    std::uint32_t PaddingLocked() const;
    void UpdateCaptureLocked(std::uint64_t nowMs);
    void UpdateRenderLocked(std::uint64_t nowMs);
    void FillPacketLocked(Packet& packet);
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

    // Capture: a ring of whole packets.
    std::vector<Packet> packets_;
    std::size_t packetHead_ = 0;
    std::size_t packetCount_ = 0;
    std::uint64_t nextPacket_ = 0;
    bool discontinuity_ = false;
    bool packetHeld_ = false;
    std::vector<float> scratch_;

    // Render: queued device bytes, the buffer handed out, what was played.
    std::deque<std::uint8_t> queued_;
    std::vector<std::uint8_t> staging_;
    std::uint32_t heldFrames_ = 0;
    std::vector<std::uint8_t> played_;
    std::deque<float> history_;  // float frames for echo paths
    std::uint64_t historyStartFrame_ = 0;
};

}  // namespace tonvel::audio
