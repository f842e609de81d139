#include "render/render.h"

#include <algorithm>
#include <cstring>

#include "component/work_item.h"
#include "device/finished_handler.h"
#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "platform/rt/hstring.h"
#include "platform/rt/weak_ref.h"

namespace NativeAudio {

using tonvel::ComPtr;
using tonvel::rt::HString;
using tonvel::rt::ThrowIfFailed;

namespace {

// The activation's completion and the loop's work item hold the render object
// weakly, so neither keeps a dropped render alive.
using FinishedHandler = AudioDevice::CFinishedHandler<Render, IRenderClass>;
using RenderWorkItem = Component::CWorkItem<Render, IRenderClass, &Render::RunRenderThread>;

tonvel::rt::WeakRef WeakSelf(IRenderClass* self) {
    tonvel::rt::WeakRef weak;
    ThrowIfFailed(tonvel::rt::WeakRef::Of(self, &weak));
    return weak;
}

}  // namespace

Render::Render(IRenderListener* listener, IInspectable* state)
    : callback_(listener), state_(state) {
    activation_ = ComPtr<AudioDevice::Initialize>::Attach(new AudioDevice::Initialize);
}

Render::~Render() {
    Diag::DebuggerLine(u"Render desctructed\n");
    if (stopEvent_) CloseHandle(stopEvent_);
}

ComPtr<IRenderListener> Render::Callback() {
    std::lock_guard lock(callbackMutex_);
    return callback_;
}

bool Render::Start(std::u16string_view deviceId) {
    HString defaultId;
    if (deviceId.empty()) {
        if (FAILED(GetDefaultAudioRenderId(Windows::Media::Devices::AudioDeviceRole::Communications,
                                           defaultId.Put())))
            defaultId = HString();
        deviceId = defaultId.View();
    }
    auto handler = ComPtr<FinishedHandler>::Attach(new FinishedHandler(WeakSelf(this)));
    ThrowIfFailed(activation_->FinishedEvent->add_InitializationFinished(handler.Get(), &token_));
    // The render side asks for the communications category.
    return activation_->Activate(deviceId, false);
}

void Render::OnInitializationFinished(HRESULT status) {
    Diag::CTraceScope scope(u"NativeAudio::Render::OnInitializationFinished");
    HRESULT result = status;
    if (SUCCEEDED(result)) result = SetUp();
    if (SUCCEEDED(result)) result = StartLoop();
    if (SUCCEEDED(result)) return;
    TellStopped(result);
    StopStep();
    // No loop will run to release the device's client, so it goes now
    // rather than with the application's handle.
    std::lock_guard lock(writeMutex_);
    renderClient_ = nullptr;
    audioClient_ = nullptr;
    activation_->AudioClient = nullptr;
}

HRESULT Render::SetUp() {
    audioClient_ = std::move(activation_->AudioClient);
    if (!audioClient_) return E_FAIL;
    const WAVEFORMATEX* format = activation_->MixFormat;
    std::lock_guard lock(writeMutex_);
    if (!format || !converter_.Init(format, true)) return E_FAIL;
    deviceRateHz_ = format->nSamplesPerSec;
    frameBytes_ = format->nBlockAlign;
    HRESULT hr = audioClient_->GetService(IAudioRenderClient::Iid, renderClient_.PutVoid());
    if (FAILED(hr)) return hr;
    return audioClient_->GetBufferSize(&bufferFrames_);
}

HRESULT Render::StartLoop() {
    {
        std::lock_guard lock(eventMutex_);
        // Cancelled while activating: the loop never starts.
        if (cancelled_) return S_OK;
        stopEvent_ = CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS);
        if (!stopEvent_) return HRESULT_FROM_WIN32(::GetLastError());
    }
    const HRESULT hr = Component::QueueWorkItem<RenderWorkItem>(static_cast<IRenderClass*>(this));
    if (FAILED(hr)) {
        std::lock_guard lock(eventMutex_);
        CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
    }
    return hr;
}

void Render::Cancel() {
    Diag::CTraceScope scope(u"NativeAudio::Render::Cancel");
    StopStep();
}

void Render::StopStep() {
    Diag::CTraceScope scope(u"NativeAudio::Render::Cancel");
    {
        ComPtr<IRenderListener> dropped;  // released outside the lock
        std::lock_guard lock(callbackMutex_);
        dropped = std::move(callback_);
    }
    running_.store(false, std::memory_order_release);
    std::lock_guard lock(eventMutex_);
    cancelled_ = true;
    if (stopEvent_) SetEvent(stopEvent_);
}

HRESULT Render::RunRenderThread() {
    const HRESULT raised = tonvel::rt::AbiCall([&] { ReportEnd(Loop()); });
    Teardown();
    return raised;
}

// A device that fails to start or stops answering ends the loop; the
// listener hears it once, as it does a failed activation, or it would wait
// for requests that never come.
void Render::ReportEnd(HRESULT result) {
    if (SUCCEEDED(result)) return;
    Diag::CTraceThreadScope thread;
    TellStopped(result);
}

void Render::TellStopped(HRESULT result) {
    if (ComPtr<IRenderListener> callback = Callback()) {
        const HString message = Diag::FormatTraceString(u"The device stopped working (%p)",
                                                        static_cast<std::int32_t>(result));
        ThrowIfFailed(callback->ErrorOccurred(this, state_.Get(), message.Get()));
    }
}

HRESULT Render::Loop() {
    if (const HRESULT started = audioClient_->Start(); FAILED(started)) return started;
    {
        Diag::CTraceThreadScope thread;
        running_.store(true, std::memory_order_release);
    }
    HANDLE stop = nullptr;
    {
        std::lock_guard lock(eventMutex_);
        stop = stopEvent_;  // only the teardown closes it
    }
    const double framesPerMs = deviceRateHz_ / 1000.0;
    for (;;) {
        const DWORD wait = WaitForSingleObjectEx(stop, kLoopWaitMs, false);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED)
            return S_OK;  // a failed wait would never block again
        if (wait != WAIT_TIMEOUT) continue;
        std::uint32_t padding = 0;
        if (const HRESULT hr = audioClient_->GetCurrentPadding(&padding); FAILED(hr)) return hr;
        if (padding / framesPerMs > kRequestBelowMs) continue;
        Diag::CTraceThreadScope thread;
        if (ComPtr<IRenderListener> callback = Callback())
            ThrowIfFailed(callback->DataRequested(this, state_.Get(), kRequestSamples));
    }
}

void Render::Teardown() {
    running_.store(false, std::memory_order_release);
    if (audioClient_) audioClient_->Stop();
    {
        std::lock_guard lock(writeMutex_);
        renderClient_ = nullptr;
        audioClient_ = nullptr;
        converter_.Reset();
    }
    {
        std::lock_guard lock(eventMutex_);
        if (stopEvent_) CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
    }
    Diag::DebuggerLine(u"RenderThread ended\n");
}

void Render::WriteData(const std::uint8_t* data, std::uint32_t bytes) {
    if (!running_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(writeMutex_);
    if (!renderClient_ || !audioClient_) return;
    // The converter reads its input and leaves it as it was.
    std::uint8_t* converted = nullptr;
    std::int32_t convertedBytes = 0;
    converter_.Convert(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(bytes), converted,
                       convertedBytes);
    std::uint32_t remaining = convertedBytes > 0 ? static_cast<std::uint32_t>(convertedBytes) : 0;
    const std::uint8_t* from = converted;
    while (remaining > 0 && frameBytes_ > 0) {
        std::uint32_t padding = 0;
        HRESULT hr = audioClient_->GetCurrentPadding(&padding);
        if (FAILED(hr)) {
            Diag::TraceLine(u"Unable to get current padding (%p)", static_cast<std::int32_t>(hr));
            return;
        }
        const std::uint32_t frames = remaining / frameBytes_;
        const std::uint32_t room = bufferFrames_ > padding ? bufferFrames_ - padding : 0;
        const std::uint32_t n = std::min(frames, room);
        if (n == 0) {
            Diag::TraceLine(u"No frames to write");
            return;
        }
        std::uint8_t* buffer = nullptr;
        hr = renderClient_->GetBuffer(n, &buffer);
        if (FAILED(hr)) {
            Diag::TraceLine(u"Unable to get Buffer (%p)", static_cast<std::int32_t>(hr));
            return;
        }
        std::memcpy(buffer, from, static_cast<std::size_t>(n) * frameBytes_);
        renderClient_->ReleaseBuffer(n, 0);
        from += static_cast<std::size_t>(n) * frameBytes_;
        remaining -= n * frameBytes_;
    }
}

}  // namespace NativeAudio
