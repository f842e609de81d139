#include "device/initialize.h"

#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "platform/rt/hstring.h"

namespace NativeAudio::AudioDevice {

namespace {

constexpr AudioClientProperties kCommunicationsProperties = {sizeof(AudioClientProperties), 0,
                                                             AudioCategory_Communications};

}  // namespace

Initialize::Initialize() {
    FinishedEvent =
        tonvel::ComPtr<InitializationFinishedEvent>::Attach(new InitializationFinishedEvent);
}

Initialize::~Initialize() {
    if (MixFormat) CoTaskMemFree(MixFormat);
    if (FinishedEvent) FinishedEvent->Close();
}

bool Initialize::Activate(std::u16string_view deviceId, bool keepDefaultCategory) {
    KeepDefaultCategory = keepDefaultCategory;
    StreamFlags = 0;
    const std::u16string path(deviceId);  // the platform takes a terminated path
    Diag::TraceLine(u"Initializing: (%s)", path.c_str());
    tonvel::ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
    const HRESULT hr = ActivateAudioInterfaceAsync(
        path.c_str(), IAudioClient2::Iid, nullptr,
        static_cast<IActivateAudioInterfaceCompletionHandler*>(this), operation.Put());
    // The operation is not needed: the completion arrives through the handler.
    return SUCCEEDED(hr);
}

HRESULT Initialize::ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) noexcept {
    // Anything raised while completing becomes the result the owner hears.
    const HRESULT result = tonvel::rt::AbiCall([&] { return Complete(operation); });
    // A failing trace sink or owner handler must not reach the platform's
    // thread: the raise has run as far as it could, and the platform gets the
    // activation's own result.
    tonvel::rt::AbiCall([&] { Report(result); });
    return result;
}

HRESULT Initialize::Complete(IActivateAudioInterfaceAsyncOperation* operation) {
    HRESULT result = E_FAIL;
    if (operation) {
        HRESULT activateResult = E_FAIL;
        tonvel::ComPtr<IUnknown> activated;
        result = operation->GetActivateResult(&activateResult, activated.Put());
        if (SUCCEEDED(result)) result = activateResult;
        if (SUCCEEDED(result)) {
            if (activated) activated->QueryInterface(IAudioClient2::Iid, AudioClient.PutVoid());
            if (!AudioClient) result = E_FAIL;
        }
    }
    if (FAILED(result)) {
        AudioClient = nullptr;
        return result;
    }
    result = AudioClient->GetMixFormat(&MixFormat);
    if (SUCCEEDED(result) && !KeepDefaultCategory)
        result = AudioClient->SetClientProperties(&kCommunicationsProperties);
    if (SUCCEEDED(result)) {
        BytesPerFrame = MixFormat ? static_cast<std::uint32_t>(MixFormat->wBitsPerSample / 8) *
                                        MixFormat->nChannels
                                  : 0;
        result = AudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, StreamFlags, kBufferDuration, 0,
                                         MixFormat, nullptr);
    }
    return result;
}

void Initialize::Report(HRESULT result) {
    Diag::CTraceThreadScope thread;
    Diag::CTraceScope scope(u"NativeAudio::AudioDevice::Initialize::ActivateCompleted");
    tonvel::rt::ThrowIfFailed(FinishedEvent->Raise(result));
}

}  // namespace NativeAudio::AudioDevice
