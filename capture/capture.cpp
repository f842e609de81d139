#include "capture/capture.h"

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
using Windows::Media::Devices::AudioDeviceRole;

namespace {

// The activation's completion and the capture thread's work item hold the
// capture weakly.
using FinishedHandler = AudioDevice::CFinishedHandler<Capture, ICaptureClass>;
using CaptureWorkItem = Component::CWorkItem<Capture, ICaptureClass, &Capture::RunCaptureThread>;

// A failed lookup comes back as an empty id, so StartDefault has a single test for having no
// device.
HString DefaultCaptureId(AudioDeviceRole role) {
    HString id;
    if (FAILED(GetDefaultAudioCaptureId(role, id.Put()))) return HString();
    return id;
}

}  // namespace

Capture::Capture(ICaptureListener* listener, IInspectable* state, IInspectable* keepAlive,
                 std::int32_t frameSamples)
    : listener_(listener), state_(state), keepAlive_(keepAlive), frameSamples_(frameSamples) {
    activation_ = ComPtr<AudioDevice::Initialize>::Attach(new AudioDevice::Initialize);
}

Capture::~Capture() {
    Diag::DebuggerLine(u"Capture destructed\n");
    // The last reference may go inside Start (a capture that could not
    // start), on the capture thread or with the application's handle; the
    // bracket opens only where no call or bracket is in progress.
    tonvel::rt::AbiCall([&] {
        Diag::CTraceThreadScope thread;
        Diag::CTraceScope scope(u"NativeAudio::Capture::~Capture");
        std::lock_guard lock(codecMutex_);
        codec_.Stop();
    });
    // Cancelling only signals the event, so the handle is closed here; StartAudioThread nulls it
    // when it has closed it itself.
    if (shutdownEvent_) CloseHandle(shutdownEvent_);
}

// Hands out a counted reference, so the caller can call the listener without holding the lock even
// if Cancel drops it meanwhile. The result is null after a cancel.
ComPtr<ICaptureListener> Capture::Listener() {
    std::lock_guard lock(listenerMutex_);
    return listener_;
}

// The handler gets a weak reference because the capture owns the activation, whose event holds the
// handler; a strong one would close a cycle and keep the capture alive. It must run before
// ActivateEndpoint, or the completion could come with no one subscribed.
void Capture::Subscribe() {
    tonvel::rt::WeakRef self;
    ThrowIfFailed(tonvel::rt::WeakRef::Of(static_cast<ICaptureClass*>(this), &self));
    auto handler = ComPtr<FinishedHandler>::Attach(new FinishedHandler(std::move(self)));
    ThrowIfFailed(activation_->FinishedEvent->add_InitializationFinished(handler.Get(), &token_));
}

bool Capture::StartDefault() {
    Diag::CTraceScope scope(u"NativeAudio::Capture::_Start");
    Diag::TraceLine(u"(Capture) Started at %I64u", GetTickCount64());
    Subscribe();
    HString id = DefaultCaptureId(AudioDeviceRole::Communications);
    // The communications device is preferred, and the default one is tried only when that id is
    // empty. If both are empty the caller learns it from the return value and lastError_; the
    // listener is not called.
    if (id.View().empty()) id = DefaultCaptureId(AudioDeviceRole::Default);
    if (id.View().empty()) {
        lastError_.store(kCaptureNoDevice, std::memory_order_release);
        Diag::TraceLine(u"(Capture) Start Failed");
        return false;
    }
    const std::u16string path(id.View());
    Diag::TraceLine(u"CaptureDevice Start(%s)", path.c_str());
    return ActivateEndpoint(path);
}

bool Capture::StartWithDeviceId(std::u16string_view deviceId) {
    Diag::CTraceScope scope(u"NativeAudio::Capture::_Start");
    Diag::TraceLine(u"Started at %I64u", GetTickCount64());
    Subscribe();
    return ActivateEndpoint(deviceId);
}

bool Capture::ActivateEndpoint(std::u16string_view deviceId) {
    // The capture side leaves the stream category alone.
    return activation_->Activate(deviceId, true);
}

// Success leaves by the early return; every failure, from the activation or from the two steps
// after it, falls through to one report and cleanup. If the converter refuses the mix format, for
// example, a successful result becomes E_FAIL and the listener gets the general error.
void Capture::OnInitializationFinished(HRESULT result) {
    Diag::CTraceScope scope(u"NativeAudio::Capture::OnInitializationFinished");
    if (SUCCEEDED(result)) {
        result = TakeOverServices();
        if (SUCCEEDED(result)) result = StartAudioThread();
        if (SUCCEEDED(result)) return;
    }
    // The report has to precede CancelInner, which drops the listener. After a Cancel there is no
    // listener and nothing is reported.
    if (ComPtr<ICaptureListener> listener = Listener()) {
        if (result == E_ACCESSDENIED) {
            Diag::TraceLine(u"Access Denied!");
            lastError_.store(kCaptureAccessRefused, std::memory_order_release);
            const HString message(u"Microphone access was not allowed");
            ThrowIfFailed(listener->ErrorOccurred(this, state_.Get(), message.Get()));
        } else {
            Diag::TraceLine(u"An error occured");
            const HString message(u"Error starting microphone");
            ThrowIfFailed(listener->ErrorOccurred(this, state_.Get(), message.Get()));
        }
    }
    CancelInner();
    // No thread will run to release the device's client, so it goes now
    // rather than with the application's handle.
    std::lock_guard lock(servicesMutex_);
    volume_ = nullptr;
    captureClient_ = nullptr;
    audioClient_ = nullptr;
    // When the activation itself failed, TakeOverServices never moved the client out, so a
    // reference may still sit here.
    activation_->AudioClient = nullptr;
}

HRESULT Capture::TakeOverServices() {
    std::lock_guard lock(servicesMutex_);
    // Moved and not copied, so the activation keeps no reference that would hold the device's
    // client after the capture lets go of its own.
    audioClient_ = std::move(activation_->AudioClient);
    if (!audioClient_) {
        Diag::TraceLine(u"DefaultCaptureDevice == nullptr");
        return E_FAIL;
    }
    if (!activation_->MixFormat || !converter_.Init(activation_->MixFormat, false)) {
        Diag::TraceLine(u"Resampler Init failed");
        return E_FAIL;
    }
    Diag::TraceLine(u"GetService(Captureclient)");
    HRESULT hr = audioClient_->GetService(IAudioCaptureClient::Iid, captureClient_.PutVoid());
    // Services already obtained may stay set on failure; OnInitializationFinished releases them.
    if (FAILED(hr)) return hr;
    Diag::TraceLine(u"GetService(AudioVolume)");
    hr = audioClient_->GetService(ISimpleAudioVolume::Iid, volume_.PutVoid());
    if (FAILED(hr)) return hr;
    if (volume_) {
        Diag::CTraceScope mute(u"NativeAudio::Capture::_SetMuted");
        // A session's mute setting can outlast an earlier capture, so each start clears it. The
        // call is made directly because SetMutedInner would take servicesMutex_ again. Its result
        // is ignored: failing to unmute does not stop the start.
        volume_->SetMute(false, nullptr);
    }
    return S_OK;
}

HRESULT Capture::StartAudioThread() {
    Diag::CTraceScope scope(u"NativeAudio::Capture::StartAudioThread");
    {
        // The cancelled_ test and the event's creation form one step under the lock. A cancel is
        // thus either seen here, or comes later and finds an event to set.
        std::lock_guard lock(eventMutex_);
        // Cancelled while activating: the thread never starts.
        if (cancelled_) return S_OK;
        // Manual reset keeps the event signalled once set, so a wait that begins after the cancel
        // still sees it.
        shutdownEvent_ =
            CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS);
        if (!shutdownEvent_) return HRESULT_FROM_WIN32(::GetLastError());
    }
    Diag::TraceLine(u"RunAsync\n");
    const HRESULT hr = Component::QueueWorkItem<CaptureWorkItem>(static_cast<ICaptureClass*>(this));
    if (FAILED(hr)) {
        std::lock_guard lock(eventMutex_);
        CloseHandle(shutdownEvent_);
        // Nulled under the lock because the failure path calls CancelInner next, which would
        // otherwise set a closed handle.
        shutdownEvent_ = nullptr;
    }
    return hr;
}

void Capture::SetCodec(std::int32_t codecId, std::int32_t frameMs, std::int32_t headerBytes) {
    Diag::CTraceScope scope(u"NativeAudio::Capture::_SetCodec");
    // Held over both calls, so no other holder of codecMutex_ meets the codec between the old
    // setting and the new.
    std::lock_guard lock(codecMutex_);
    codec_.Stop();
    codec_.Start(codecId, frameMs, headerBytes);  // a refused codec stays stopped
}

void Capture::Cancel() {
    ComPtr<ICaptureListener> dropped;  // released outside the lock
    {
        std::lock_guard lock(listenerMutex_);
        dropped = std::move(listener_);
    }
    CancelInner();
}

void Capture::CancelInner() {
    Diag::CTraceScope scope(u"NativeAudio::Capture::_Cancel");
    {
        // Declared before the guard and so destroyed after it: a last release, which can run the
        // application's code, happens with the mutex free.
        ComPtr<ICaptureListener> dropped;
        std::lock_guard lock(listenerMutex_);
        dropped = std::move(listener_);
    }
    std::lock_guard lock(eventMutex_);
    // Set even when there is no event yet, since that is how StartAudioThread learns of an early
    // cancel. Repeating the call is harmless, as both flag and event stay set.
    cancelled_ = true;
    if (shutdownEvent_) SetEvent(shutdownEvent_);
}

bool Capture::IsMuted() {
    Diag::CTraceScope scope(u"NativeAudio::Capture::_IsMuted");
    std::lock_guard lock(servicesMutex_);
    bool muted = false;
    // Reports false when there is no volume service or the query fails, so false does not prove
    // that the microphone is live.
    return volume_ && SUCCEEDED(volume_->GetMute(&muted)) && muted;
}

void Capture::SetMuted(bool muted) {
    Diag::CTraceScope scope(u"NativeAudio::Capture::_SetMuted");
    SetMutedInner(muted);
}

void Capture::SetMutedInner(bool muted) {
    std::lock_guard lock(servicesMutex_);
    // Without the volume service, as before activation completes, the request has no effect and is
    // not kept for later.
    if (volume_) volume_->SetMute(muted, nullptr);
}

}  // namespace NativeAudio
