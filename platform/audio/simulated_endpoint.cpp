#include "platform/audio/simulated_endpoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "platform/kernel/tick_source.h"

namespace tonvel::audio {

namespace {

constexpr std::int64_t kHundredNsPerSecond = 10'000'000;
constexpr std::uint32_t kEchoHistoryExtraMs = 1000;

std::uint64_t NowMs() {
    return kernel::TickSource::Instance().NowMs();
}

}  // namespace

SimulatedEndpoint::SimulatedEndpoint(const EndpointSpec& spec, const MixFormat& format,
                                     std::vector<float> wavFrames, std::uint32_t wavChannels,
                                     SourceLookup lookup)
    : id_(spec.id),
      flow_(spec.flow),
      format_(format),
      codec_(format),
      periodFrames_(std::max<std::uint32_t>(
          1, static_cast<std::uint32_t>(std::uint64_t{spec.packetPeriodMs} *
                                        format.Base().nSamplesPerSec / 1000))),
      clock_(spec.clock, format.Base().nSamplesPerSec),
      signal_(spec.signal),
      wavFrames_(std::move(wavFrames)),
      wavChannels_(std::max<std::uint32_t>(1, wavChannels)),
      lookup_(std::move(lookup)) {}

std::uint64_t SimulatedEndpoint::AbsoluteFrame(std::uint64_t ms) const {
    return ms * codec_.RateHz() / 1000;
}

bool SimulatedEndpoint::InvalidLocked(std::uint64_t nowMs) const {
    return removed_ || (faults_.invalidateAtMs && nowMs >= *faults_.invalidateAtMs);
}

HRESULT SimulatedEndpoint::StreamCallLocked(const void* client, std::uint64_t nowMs) const {
    if (InvalidLocked(nowMs)) return AUDCLNT_E_DEVICE_INVALIDATED;
    return owner_ == client ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
}

void SimulatedEndpoint::SetFaults(const EndpointFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

EndpointActivity SimulatedEndpoint::Activity() {
    std::lock_guard lock(mutex_);
    UpdateLocked(NowMs());
    EndpointActivity activity = activity_;
    activity.runStartFrame = runStartFrame_;
    activity.queuedFrames = PaddingLocked();
    activity.framesAtDeviceClock = clock_.FramesAt(NowMs());
    activity.runStartDeviceFrame = runStartDevice_;
    return activity;
}

std::vector<std::uint8_t> SimulatedEndpoint::TakeRenderedBytes() {
    std::lock_guard lock(mutex_);
    UpdateLocked(NowMs());
    return std::exchange(played_, {});
}

std::vector<float> SimulatedEndpoint::TakeRenderedFloat() {
    std::vector<std::uint8_t> bytes = TakeRenderedBytes();
    const std::size_t frames = bytes.size() / codec_.FrameBytes();
    std::vector<float> samples(frames * codec_.Channels());
    codec_.Read(bytes.data(), samples.data(), frames);
    return samples;
}

void SimulatedEndpoint::MarkRemoved() {
    std::lock_guard lock(mutex_);
    UpdateLocked(NowMs());
    removed_ = true;
}

HRESULT SimulatedEndpoint::BeginActivation() {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (FAILED(faults_.activation)) return faults_.activation;
    ++activity_.activations;
    ++activity_.clientsAlive;
    return S_OK;
}

void SimulatedEndpoint::ClientReleased(const void* client) {
    std::lock_guard lock(mutex_);
    --activity_.clientsAlive;
    if (propertiesClient_ == client) propertiesClient_ = nullptr;
    if (owner_ == client) {
        UpdateLocked(NowMs());
        EndStreamLocked();
    }
}

void SimulatedEndpoint::EndStreamLocked() {
    owner_ = nullptr;
    running_ = false;
    activity_.running = false;
    activity_.initialized = false;
    packets_.clear();
    packetHead_ = packetCount_ = visible_ = 0;
    packetHeld_ = false;
    nextPacket_ = 0;
    lastAvailMs_ = revealedMs_ = 0;
    periodInRun_ = periodsDrained_ = 0;
    queued_.clear();
    heldFrames_ = 0;
}

HRESULT SimulatedEndpoint::CheckValid() {
    std::lock_guard lock(mutex_);
    return InvalidLocked(NowMs()) ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}

HRESULT SimulatedEndpoint::GetMixFormat(WAVEFORMATEX** format) {
    std::lock_guard lock(mutex_);
    if (!format) return E_POINTER;
    *format = nullptr;
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (FAILED(faults_.mixFormat)) return faults_.mixFormat;
    void* block = CoTaskMemAlloc(format_.RecordBytes());
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, &format_.record, format_.RecordBytes());
    *format = static_cast<WAVEFORMATEX*>(block);
    return S_OK;
}

HRESULT SimulatedEndpoint::IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                             WAVEFORMATEX** closest) {
    if (closest) *closest = nullptr;
    if (HRESULT hr = CheckValid(); FAILED(hr)) return hr;
    if (!format) return E_POINTER;
    if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    const std::size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    if (bytes == format_.RecordBytes() && std::memcmp(format, &format_.record, bytes) == 0) {
        return S_OK;
    }
    if (!closest) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    HRESULT hr = GetMixFormat(closest);
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT SimulatedEndpoint::GetDevicePeriod(REFERENCE_TIME* defaultPeriod,
                                           REFERENCE_TIME* minimumPeriod) {
    if (HRESULT hr = CheckValid(); FAILED(hr)) return hr;
    if (!defaultPeriod && !minimumPeriod) return E_POINTER;
    const REFERENCE_TIME period = std::int64_t{periodFrames_} * kHundredNsPerSecond /
                                  static_cast<std::int64_t>(codec_.RateHz());
    if (defaultPeriod) *defaultPeriod = period;
    if (minimumPeriod) *minimumPeriod = period;
    return S_OK;
}

HRESULT SimulatedEndpoint::SetClientProperties(const void* client,
                                               const AudioClientProperties* properties) {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!properties) return E_POINTER;
    if (owner_ == client) return AUDCLNT_E_ALREADY_INITIALIZED;
    const AudioClientProperties p = *properties;
    if (p.cbSize != sizeof(AudioClientProperties)) return E_INVALIDARG;
    if (p.eCategory < AudioCategory_Other || p.eCategory > AudioCategory_GameMedia) {
        return E_INVALIDARG;
    }
    activity_.propertiesSet = true;
    activity_.category = p.eCategory;
    activity_.offload = p.bIsOffload != 0;
    if (FAILED(faults_.clientProperties)) return faults_.clientProperties;
    if (p.bIsOffload) return AUDCLNT_E_ENDPOINT_OFFLOAD_NOT_CAPABLE;
    propertiesClient_ = client;
    return S_OK;
}

HRESULT SimulatedEndpoint::Initialize(const void* client, AUDCLNT_SHAREMODE mode, DWORD flags,
                                      REFERENCE_TIME duration, REFERENCE_TIME periodicity,
                                      const WAVEFORMATEX* format, const GUID* session) {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    ++activity_.initializeCalls;
    activity_.shareMode = mode;
    activity_.streamFlags = flags;
    activity_.bufferDuration = duration;
    activity_.periodicity = periodicity;
    activity_.sessionGuidGiven = session != nullptr;
    if (owner_ == client) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (owner_) return AUDCLNT_E_DEVICE_IN_USE;  // one stream per endpoint
    if (!format) return E_POINTER;
    if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    if (mode != AUDCLNT_SHAREMODE_SHARED) return E_INVALIDARG;
    // Clients poll here: no event-driven or loopback streams.
    if (flags != 0 || duration < 0 || periodicity != 0) return E_INVALIDARG;
    const std::size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    if (bytes != format_.RecordBytes() || std::memcmp(format, &format_.record, bytes) != 0) {
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (FAILED(faults_.initialize)) return faults_.initialize;

    const auto rate = static_cast<std::int64_t>(codec_.RateHz());
    const std::int64_t asked = (duration * rate + kHundredNsPerSecond - 1) / kHundredNsPerSecond;
    bufferFrames_ = static_cast<std::uint32_t>(std::max<std::int64_t>(asked, periodFrames_));
    const std::size_t packetBytes = std::size_t{periodFrames_} * codec_.FrameBytes();
    if (flow_ == EndpointFlow::Capture) {
        packets_.assign(std::max<std::uint32_t>(1, bufferFrames_ / periodFrames_),
                        Packet{std::vector<std::uint8_t>(packetBytes), 0, 0});
        scratch_.assign(std::size_t{periodFrames_} * codec_.Channels(), 0.0f);
    } else {
        staging_.reserve(std::size_t{bufferFrames_} * codec_.FrameBytes());
    }
    owner_ = client;
    buffersHandedOut_ = 0;
    streamFramesAtRun_ = 0;
    activity_.initialized = true;
    activity_.bufferFrames = bufferFrames_;
    return S_OK;
}

HRESULT SimulatedEndpoint::GetBufferSize(const void* client, std::uint32_t* frames) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = StreamCallLocked(client, NowMs()); FAILED(hr)) return hr;
    if (!frames) return E_POINTER;
    *frames = bufferFrames_;
    return S_OK;
}

HRESULT SimulatedEndpoint::GetStreamLatency(const void* client, REFERENCE_TIME* latency) {
    {
        std::lock_guard lock(mutex_);
        if (HRESULT hr = StreamCallLocked(client, NowMs()); FAILED(hr)) return hr;
    }
    if (!latency) return E_POINTER;
    return GetDevicePeriod(latency, nullptr);
}

HRESULT SimulatedEndpoint::GetCurrentPadding(const void* client, std::uint32_t* frames) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = NowMs();
    if (HRESULT hr = StreamCallLocked(client, now); FAILED(hr)) return hr;
    if (!frames) return E_POINTER;
    UpdateLocked(now);
    *frames = PaddingLocked();
    return S_OK;
}

HRESULT SimulatedEndpoint::Start(const void* client) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = NowMs();
    ++activity_.startCalls;
    if (HRESULT hr = StreamCallLocked(client, now); FAILED(hr)) return hr;
    if (running_) return AUDCLNT_E_NOT_STOPPED;
    if (FAILED(faults_.start)) return faults_.start;
    running_ = true;
    activity_.running = true;
    runStartFrame_ = AbsoluteFrame(now);
    runStartDevice_ = clock_.FramesAt(now);
    lastUpdateMs_ = now;
    if (flow_ == EndpointFlow::Capture) {
        // A part packet from before a stop is not delivered; the stream resumes
        // at the next packet boundary.
        streamFramesAtRun_ = nextPacket_ * periodFrames_;
    } else {
        lastAbsoluteFrame_ = runStartDevice_;
        periodInRun_ = 0;
        lastAvailMs_ = 0;
    }
    return S_OK;
}

HRESULT SimulatedEndpoint::Stop(const void* client) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = NowMs();
    ++activity_.stopCalls;
    if (owner_ != client)
        return InvalidLocked(now) ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_E_NOT_INITIALIZED;
    UpdateLocked(now);
    const bool wasRunning = running_;
    // A stream on a vanished device is stopped all the same.
    running_ = false;
    activity_.running = false;
    if (InvalidLocked(now)) return AUDCLNT_E_DEVICE_INVALIDATED;
    return wasRunning ? S_OK : S_FALSE;
}

HRESULT SimulatedEndpoint::Reset(const void* client) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = StreamCallLocked(client, NowMs()); FAILED(hr)) return hr;
    if (running_) return AUDCLNT_E_NOT_STOPPED;
    if (packetHeld_ || heldFrames_ != 0) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
    packetHead_ = packetCount_ = visible_ = 0;
    queued_.clear();
    return S_OK;
}

HRESULT SimulatedEndpoint::CheckService(const void* client, REFIID iid) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = StreamCallLocked(client, NowMs()); FAILED(hr)) return hr;
    if (iid == IAudioCaptureClient::Iid) {
        return flow_ == EndpointFlow::Capture ? S_OK : AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    }
    if (iid == IAudioRenderClient::Iid) {
        return flow_ == EndpointFlow::Render ? S_OK : AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    }
    return iid == ISimpleAudioVolume::Iid ? S_OK : E_NOINTERFACE;
}

// What the client sees the device hold: packets delivered and not yet read,
// or frames waiting to be played.
std::uint32_t SimulatedEndpoint::PaddingLocked() const {
    return flow_ == EndpointFlow::Capture
               ? static_cast<std::uint32_t>(visible_ * periodFrames_)
               : static_cast<std::uint32_t>(queued_.size() / codec_.FrameBytes());
}

void SimulatedEndpoint::UpdateLocked(std::uint64_t nowMs) {
    if (running_) {
        if (nowMs > lastUpdateMs_) {
            activity_.stalledMs += clock_.StalledMs(lastUpdateMs_, nowMs);
            lastUpdateMs_ = nowMs;
        }
        if (flow_ == EndpointFlow::Capture) {
            UpdateCaptureLocked(nowMs);
        } else {
            UpdateRenderLocked(nowMs);
        }
    }
    if (flow_ == EndpointFlow::Capture) {
        // Recorded packets are delivered by their tick, running or not. The
        // latest tick seen counts, so a fresh virtual clock going back does
        // not take back what was delivered.
        revealedMs_ = std::max(revealedMs_, nowMs);
        while (visible_ < packetCount_ &&
               packets_[(packetHead_ + visible_) % packets_.size()].availMs <= revealedMs_) {
            ++visible_;
        }
    }
}

void SimulatedEndpoint::UpdateCaptureLocked(std::uint64_t nowMs) {
    const std::uint64_t now = clock_.FramesAt(nowMs);
    if (now < runStartDevice_) return;  // a fresh virtual clock went back
    const std::uint64_t streamFrames = streamFramesAtRun_ + (now - runStartDevice_);
    while ((nextPacket_ + 1) * periodFrames_ <= streamFrames) {
        const std::uint64_t dueMs = clock_.MsAtFrame(
            runStartDevice_ + ((nextPacket_ + 1) * periodFrames_ - streamFramesAtRun_));
        const EndpointStall* stall = clock_.StallAt(dueMs);
        if (stall && stall->overrun) {
            ++activity_.overrunPackets;
            discontinuity_ = true;
        } else if (packetCount_ < packets_.size()) {
            Packet& packet = packets_[(packetHead_ + packetCount_) % packets_.size()];
            packet.number = nextPacket_;
            packet.availMs =
                clock_.AfterStalls(std::max(lastAvailMs_, dueMs + clock_.LateMs(nextPacket_)));
            lastAvailMs_ = packet.availMs;
            if (packet.availMs > dueMs) {
                ++activity_.latePackets;
                activity_.lateMs += packet.availMs - dueMs;
            }
            FillPacketLocked(packet);
            ++packetCount_;
        } else {
            ++activity_.packetsLost;
            discontinuity_ = true;
        }
        ++nextPacket_;
    }
}

void SimulatedEndpoint::FillPacketLocked(Packet& packet) {
    packet.flags = discontinuity_ ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
    discontinuity_ = false;
    const std::uint32_t channels = codec_.Channels();
    const std::uint64_t first = packet.number * periodFrames_;
    std::fill(scratch_.begin(), scratch_.end(), 0.0f);
    if (faults_.silentPackets) {
        packet.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
    } else {
        switch (signal_.kind) {
            case CaptureSignal::Kind::Silence:
                break;
            case CaptureSignal::Kind::Tone: {
                const double rate = codec_.RateHz();
                for (std::uint32_t i = 0; i < periodFrames_; ++i) {
                    // The phase is reduced exactly before the sine, so a long
                    // stream keeps full precision.
                    const double cycles =
                        std::fmod(signal_.toneHz * static_cast<double>(first + i), rate) / rate;
                    const auto sample = static_cast<float>(
                        signal_.toneAmplitude * std::sin(2.0 * std::numbers::pi * cycles));
                    std::fill_n(&scratch_[std::size_t{i} * channels], channels, sample);
                }
                break;
            }
            case CaptureSignal::Kind::WavFile: {
                const std::uint64_t total = wavFrames_.size() / wavChannels_;
                for (std::uint32_t i = 0; i < periodFrames_ && first + i < total; ++i) {
                    for (std::uint32_t c = 0; c < channels; ++c) {
                        scratch_[std::size_t{i} * channels + c] =
                            wavFrames_[(first + i) * wavChannels_ + c % wavChannels_];
                    }
                }
                break;
            }
            case CaptureSignal::Kind::Callback:
                if (signal_.fill) signal_.fill(first, scratch_.data(), periodFrames_);
                break;
            case CaptureSignal::Kind::Echo: {
                std::shared_ptr<SimulatedEndpoint> source =
                    lookup_ ? lookup_(signal_.echoSourceId) : nullptr;
                if (source && source.get() != this && source->Flow() == EndpointFlow::Render) {
                    source->AddEcho(runStartDevice_ + (first - streamFramesAtRun_), clock_,
                                    channels, signal_.echoDelayMs, signal_.echoGain,
                                    scratch_.data(), periodFrames_);
                }
                break;
            }
        }
    }
    codec_.Write(scratch_.data(), packet.bytes.data(), periodFrames_);
}

void SimulatedEndpoint::UpdateRenderLocked(std::uint64_t nowMs) {
    if (!clock_.Jittered()) {
        const std::uint64_t target = clock_.FramesAt(nowMs);
        if (target <= lastAbsoluteFrame_) return;
        DrainLocked(lastAbsoluteFrame_, target);
        lastAbsoluteFrame_ = target;
        return;
    }
    for (;;) {
        const std::uint64_t end = runStartDevice_ + (periodInRun_ + 1) * periodFrames_;
        const std::uint64_t dueMs = clock_.MsAtFrame(end);
        const std::uint64_t availMs =
            clock_.AfterStalls(std::max(lastAvailMs_, dueMs + clock_.LateMs(periodsDrained_)));
        if (availMs > nowMs) return;
        DrainLocked(end - periodFrames_, end);
        lastAbsoluteFrame_ = end;
        if (availMs > dueMs) {
            ++activity_.latePackets;
            activity_.lateMs += availMs - dueMs;
        }
        lastAvailMs_ = availMs;
        ++periodInRun_;
        ++periodsDrained_;
    }
}

// Device frames [fromFrame, toFrame) sound: the queue's, but silence where a
// stall covers them.
void SimulatedEndpoint::DrainLocked(std::uint64_t fromFrame, std::uint64_t toFrame) {
    std::uint64_t at = fromFrame;
    for (const EndpointStall& stall : clock_.Stalls()) {
        if (at >= toFrame) break;
        const std::uint64_t begin = std::max(at, clock_.FramesAt(stall.atMs));
        const std::uint64_t end = std::min(toFrame, clock_.FramesAt(stall.atMs + stall.forMs));
        if (begin >= end) continue;
        PlayQueuedLocked(at, begin);
        PlaySilenceLocked(begin, end - begin);
        activity_.glitchFrames += end - begin;
        at = end;
    }
    PlayQueuedLocked(at, toFrame);
}

void SimulatedEndpoint::PlayQueuedLocked(std::uint64_t fromFrame, std::uint64_t toFrame) {
    if (toFrame <= fromFrame) return;
    const std::uint64_t due = toFrame - fromFrame;
    const std::uint32_t frameBytes = codec_.FrameBytes();
    const std::uint64_t fromQueue = std::min<std::uint64_t>(due, queued_.size() / frameBytes);
    std::vector<std::uint8_t> bytes(
        queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(fromQueue * frameBytes));
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    PlayLocked(fromFrame, bytes.data(), fromQueue);
    if (const std::uint64_t silent = due - fromQueue; silent > 0) {
        activity_.underrunFrames += silent;
        PlaySilenceLocked(fromFrame + fromQueue, silent);
    }
}

void SimulatedEndpoint::PlaySilenceLocked(std::uint64_t fromFrame, std::uint64_t frames) {
    std::vector<float> zeros(frames * codec_.Channels(), 0.0f);
    std::vector<std::uint8_t> bytes(frames * codec_.FrameBytes());
    codec_.Write(zeros.data(), bytes.data(), frames);
    PlayLocked(fromFrame, bytes.data(), frames);
}

void SimulatedEndpoint::PlayLocked(std::uint64_t atFrame, const std::uint8_t* bytes,
                                   std::uint64_t frames) {
    if (frames == 0) return;
    const std::uint32_t channels = codec_.Channels();
    played_.insert(played_.end(), bytes, bytes + frames * codec_.FrameBytes());
    // The echo history is indexed by absolute frame; a gap since the last run
    // is silence, a gap longer than the history starts it afresh.
    const std::uint64_t keepFrames =
        std::uint64_t{kMaxEchoDelayMs + kEchoHistoryExtraMs} * codec_.RateHz() / 1000;
    const std::uint64_t historyEnd = historyStartFrame_ + history_.size() / channels;
    if (history_.empty() || atFrame < historyEnd || atFrame - historyEnd > keepFrames) {
        history_.clear();
        historyStartFrame_ = atFrame;
    } else {
        history_.insert(history_.end(), (atFrame - historyEnd) * channels, 0.0f);
    }
    std::vector<float> samples(frames * channels);
    codec_.Read(bytes, samples.data(), frames);
    history_.insert(history_.end(), samples.begin(), samples.end());
    const std::uint64_t held = history_.size() / channels;
    if (held > keepFrames) {
        const std::uint64_t drop = held - keepFrames;
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<std::ptrdiff_t>(drop * channels));
        historyStartFrame_ += drop;
    }
}

void SimulatedEndpoint::AddEcho(std::uint64_t captureFrame, const DeviceClock& captureClock,
                                std::uint32_t channels, std::uint32_t delayMs, float gain,
                                float* out, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    UpdateLocked(NowMs());
    const std::uint32_t sourceChannels = codec_.Channels();
    const std::uint64_t delayFrames = clock_.FramesAt(delayMs);
    const std::uint64_t historyEnd = historyStartFrame_ + history_.size() / sourceChannels;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t frame = clock_.FromClock(captureClock, captureFrame + i);
        if (frame < delayFrames) continue;
        frame -= delayFrames;
        if (frame < historyStartFrame_ || frame >= historyEnd) continue;
        const std::size_t base = (frame - historyStartFrame_) * sourceChannels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            out[std::size_t{i} * channels + c] += gain * history_[base + c % sourceChannels];
        }
    }
}

HRESULT SimulatedEndpoint::CaptureGetBuffer(const void* client, std::uint8_t** data,
                                            std::uint32_t* frames, DWORD* flags,
                                            std::uint64_t* devicePosition,
                                            std::uint64_t* qpcPosition) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = NowMs();
    if (HRESULT hr = StreamCallLocked(client, now); FAILED(hr)) return hr;
    if (!data || !frames || !flags) return E_POINTER;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (packetHeld_) return AUDCLNT_E_OUT_OF_ORDER;
    UpdateLocked(now);
    if (visible_ == 0) return AUDCLNT_S_BUFFER_EMPTY;
    if (FAILED(faults_.getBuffer) && buffersHandedOut_ >= faults_.getBufferFailsAfter) {
        return faults_.getBuffer;
    }
    Packet& packet = packets_[packetHead_];
    *data = packet.bytes.data();
    *frames = periodFrames_;
    *flags = packet.flags;
    if (devicePosition) *devicePosition = packet.number * periodFrames_;
    if (qpcPosition) *qpcPosition = now * (kHundredNsPerSecond / 1000);
    packetHeld_ = true;
    ++buffersHandedOut_;
    ++activity_.buffersHandedOut;
    return S_OK;
}

HRESULT SimulatedEndpoint::CaptureReleaseBuffer(const void* client, std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = StreamCallLocked(client, NowMs()); FAILED(hr)) return hr;
    if (!packetHeld_) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    if (frames != 0 && frames != periodFrames_) return AUDCLNT_E_INVALID_SIZE;
    packetHeld_ = false;
    if (frames == 0) return S_OK;  // the packet stays for the next GetBuffer
    packetHead_ = (packetHead_ + 1) % packets_.size();
    --packetCount_;
    --visible_;
    return S_OK;
}

HRESULT SimulatedEndpoint::CaptureNextPacketSize(const void* client, std::uint32_t* frames) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = NowMs();
    if (HRESULT hr = StreamCallLocked(client, now); FAILED(hr)) return hr;
    if (!frames) return E_POINTER;
    UpdateLocked(now);
    *frames = visible_ > 0 ? periodFrames_ : 0;
    return S_OK;
}

HRESULT SimulatedEndpoint::RenderGetBuffer(const void* client, std::uint32_t frames,
                                           std::uint8_t** data) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = NowMs();
    if (HRESULT hr = StreamCallLocked(client, now); FAILED(hr)) return hr;
    if (!data) return E_POINTER;
    *data = nullptr;
    if (heldFrames_ != 0) return AUDCLNT_E_OUT_OF_ORDER;
    if (frames == 0) return S_OK;
    UpdateLocked(now);
    const std::uint32_t queuedFrames = PaddingLocked();
    if (frames > bufferFrames_ - queuedFrames) return AUDCLNT_E_BUFFER_TOO_LARGE;
    if (FAILED(faults_.getBuffer) && buffersHandedOut_ >= faults_.getBufferFailsAfter) {
        return faults_.getBuffer;
    }
    staging_.resize(std::size_t{frames} * codec_.FrameBytes());
    *data = staging_.data();
    heldFrames_ = frames;
    ++buffersHandedOut_;
    ++activity_.buffersHandedOut;
    return S_OK;
}

HRESULT SimulatedEndpoint::RenderReleaseBuffer(const void* client, std::uint32_t frames,
                                               DWORD flags) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = StreamCallLocked(client, NowMs()); FAILED(hr)) return hr;
    if ((flags & ~AUDCLNT_BUFFERFLAGS_SILENT) != 0) return E_INVALIDARG;
    if (heldFrames_ == 0) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    if (frames > heldFrames_) return AUDCLNT_E_INVALID_SIZE;
    const std::size_t bytes = std::size_t{frames} * codec_.FrameBytes();
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        std::vector<float> zeros(std::size_t{frames} * codec_.Channels(), 0.0f);
        codec_.Write(zeros.data(), staging_.data(), frames);
    }
    queued_.insert(queued_.end(), staging_.begin(),
                   staging_.begin() + static_cast<std::ptrdiff_t>(bytes));
    heldFrames_ = 0;
    return S_OK;
}

HRESULT SimulatedEndpoint::SetVolume(float level) {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    activity_.volume = level;
    return S_OK;
}

HRESULT SimulatedEndpoint::GetVolume(float* level) {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!level) return E_POINTER;
    *level = activity_.volume;
    return S_OK;
}

HRESULT SimulatedEndpoint::SetMute(bool mute) {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    ++activity_.setMuteCalls;
    activity_.muted = mute;
    return S_OK;
}

HRESULT SimulatedEndpoint::GetMute(bool* mute) {
    std::lock_guard lock(mutex_);
    if (InvalidLocked(NowMs())) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!mute) return E_POINTER;
    *mute = activity_.muted;
    return S_OK;
}

}  // namespace tonvel::audio
