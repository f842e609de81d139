#include "platform/audio/simulated_clients.h"

#include <new>

#include "platform/audio/com_object.h"

namespace tonvel::audio {

namespace {

class SimulatedClient final : public ComObject<IAudioClient2> {
public:
    explicit SimulatedClient(std::shared_ptr<SimulatedEndpoint> endpoint)
        : endpoint_(std::move(endpoint)) {}

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                       const GUID* session) override {
        return endpoint_->Initialize(this, mode, flags, duration, periodicity, format, session);
    }
    HRESULT GetBufferSize(std::uint32_t* frames) override {
        return endpoint_->GetBufferSize(this, frames);
    }
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        return endpoint_->GetStreamLatency(this, latency);
    }
    HRESULT GetCurrentPadding(std::uint32_t* frames) override {
        return endpoint_->GetCurrentPadding(this, frames);
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                              WAVEFORMATEX** closest) override {
        return endpoint_->IsFormatSupported(mode, format, closest);
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override { return endpoint_->GetMixFormat(format); }
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        return endpoint_->GetDevicePeriod(defaultPeriod, minimumPeriod);
    }
    HRESULT Start() override { return endpoint_->Start(this); }
    HRESULT Stop() override { return endpoint_->Stop(this); }
    HRESULT Reset() override { return endpoint_->Reset(this); }
    HRESULT SetEventHandle(HANDLE) override {
        // Streams here are never event-driven, so there is nothing to signal.
        HRESULT hr = endpoint_->CheckValid();
        return FAILED(hr) ? hr : AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    }
    HRESULT GetService(REFIID iid, void** service) override;

    HRESULT IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL* capable) override {
        if (HRESULT hr = endpoint_->CheckValid(); FAILED(hr)) return hr;
        if (!capable) return E_POINTER;
        *capable = 0;
        return S_OK;
    }
    HRESULT SetClientProperties(const AudioClientProperties* properties) override {
        return endpoint_->SetClientProperties(this, properties);
    }
    HRESULT GetBufferSizeLimits(const WAVEFORMATEX* format, BOOL eventDriven,
                                REFERENCE_TIME* minDuration, REFERENCE_TIME* maxDuration) override {
        if (HRESULT hr = endpoint_->CheckValid(); FAILED(hr)) return hr;
        if (!format || !minDuration || !maxDuration) return E_POINTER;
        // Limits concern event-driven streams, which this device does not offer.
        if (eventDriven == 0) return E_INVALIDARG;
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    SimulatedEndpoint& Endpoint() const { return *endpoint_; }

private:
    ~SimulatedClient() override { endpoint_->ClientReleased(this); }
    bool Answers(REFIID iid) const override {
        return iid == IAudioClient2::Iid || iid == IAudioClient::Iid;
    }

    std::shared_ptr<SimulatedEndpoint> endpoint_;
};

// A service keeps its client (and so the stream) alive.
template <class Interface>
class Service : public ComObject<Interface> {
public:
    explicit Service(SimulatedClient* client) : client_(client) {}

protected:
    SimulatedEndpoint& Endpoint() const { return client_->Endpoint(); }
    const void* Client() const { return client_.Get(); }

private:
    ComPtr<SimulatedClient> client_;
};

class CaptureService final : public Service<IAudioCaptureClient> {
public:
    using Service::Service;
    HRESULT GetBuffer(std::uint8_t** data, std::uint32_t* frames, DWORD* flags,
                      std::uint64_t* devicePosition, std::uint64_t* qpcPosition) override {
        return Endpoint().CaptureGetBuffer(Client(), data, frames, flags, devicePosition,
                                           qpcPosition);
    }
    HRESULT ReleaseBuffer(std::uint32_t frames) override {
        return Endpoint().CaptureReleaseBuffer(Client(), frames);
    }
    HRESULT GetNextPacketSize(std::uint32_t* frames) override {
        return Endpoint().CaptureNextPacketSize(Client(), frames);
    }
};

class RenderService final : public Service<IAudioRenderClient> {
public:
    using Service::Service;
    HRESULT GetBuffer(std::uint32_t frames, std::uint8_t** data) override {
        return Endpoint().RenderGetBuffer(Client(), frames, data);
    }
    HRESULT ReleaseBuffer(std::uint32_t frames, DWORD flags) override {
        return Endpoint().RenderReleaseBuffer(Client(), frames, flags);
    }
};

class VolumeService final : public Service<ISimpleAudioVolume> {
public:
    using Service::Service;
    HRESULT SetMasterVolume(float level, const GUID*) override {
        return Endpoint().SetVolume(level);
    }
    HRESULT GetMasterVolume(float* level) override { return Endpoint().GetVolume(level); }
    HRESULT SetMute(bool mute, const GUID*) override { return Endpoint().SetMute(mute); }
    HRESULT GetMute(bool* mute) override { return Endpoint().GetMute(mute); }
};

HRESULT SimulatedClient::GetService(REFIID iid, void** service) {
    if (!service) return E_POINTER;
    *service = nullptr;
    if (HRESULT hr = endpoint_->CheckService(this, iid); FAILED(hr)) return hr;
    IUnknown* made = nullptr;
    if (iid == IAudioCaptureClient::Iid) {
        made = new (std::nothrow) CaptureService(this);
    } else if (iid == IAudioRenderClient::Iid) {
        made = new (std::nothrow) RenderService(this);
    } else {
        made = new (std::nothrow) VolumeService(this);
    }
    if (!made) return E_OUTOFMEMORY;
    *service = made;
    return S_OK;
}

}  // namespace

ComPtr<IAudioClient2> CreateSimulatedClient(std::shared_ptr<SimulatedEndpoint> endpoint) {
    return ComPtr<IAudioClient2>::Attach(new SimulatedClient(std::move(endpoint)));
}

}  // namespace tonvel::audio
