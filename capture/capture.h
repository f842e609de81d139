// The capture object behind a NativeAudio.Capture handle: the microphone's
// endpoint activation, its audio services, the converter to 8 kHz mono, the
// codec, and the capture thread that pumps packets into frames.
//
// Three things are shared between the application's threads, the activation
// thread and the capture thread, each under a lock of its own: the listener
// (every listener call runs on a reference taken under the lock, so Cancel can
// empty it at any time), the codec handling (SetCodec never overlaps an
// encode), and the shutdown event with the cancelled flag (a Cancel that
// arrives before the thread is queued keeps it from ever starting). The audio
// services are under a fourth lock because mute is reachable from the
// application while the thread releases them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "codecs/codec_handling.h"
#include "component/component_object.h"
#include "convert/format_converter.h"
#include "device/audio_services.h"
#include "device/initialize.h"

namespace NativeAudio {

struct ICaptureClass : IInspectable {
    TONVEL_IID(0x8E4F2A61, 0x3C7D, 0x4B19, 0x9E, 0x52, 0xA1, 0x6D, 0x0F, 0x37, 0xC8, 0x44)
};

// Last error values.
inline constexpr std::int32_t kCaptureNoError = 0;
inline constexpr std::int32_t kCaptureAccessRefused = 1;
inline constexpr std::int32_t kCaptureNoDevice = 2;
inline constexpr std::int32_t kCaptureDeviceInvalidated = 3;

class Capture final : public Component::ComponentObject<Capture, ICaptureClass> {
public:
    using ClassMarker = ICaptureClass;
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.Capture";

    Capture(ICaptureListener* listener, IInspectable* state, IInspectable* keepAlive,
            std::int32_t frameSamples);
    ~Capture() override;

    // Without a device id: the communications endpoint, else the default one.
    bool StartDefault();
    bool StartWithDeviceId(std::u16string_view deviceId);

    void SetCodec(std::int32_t codecId, std::int32_t frameMs, std::int32_t headerBytes);
    void Cancel();
    bool IsMuted();
    void SetMuted(bool muted);
    std::int32_t LastError() const noexcept { return lastError_.load(std::memory_order_acquire); }

    // The activation's completion, on the platform's thread.
    void OnInitializationFinished(HRESULT result);
    // The work item's body, on a pool thread.
    HRESULT RunCaptureThread();

private:
    void Subscribe();
    bool ActivateEndpoint(std::u16string_view deviceId);
    HRESULT TakeOverServices();
    HRESULT StartAudioThread();
    void CancelInner();
    void SetMutedInner(bool muted);
    tonvel::ComPtr<ICaptureListener> Listener();

    // The thread's steps.
    HRESULT Poll();
    void DeliverFrames();
    void ReportEnd(HRESULT result);
    void StopAndRelease();
    bool ShutdownSignalled(DWORD waitMs);

    std::mutex listenerMutex_;
    tonvel::ComPtr<ICaptureListener> listener_;
    tonvel::ComPtr<IInspectable> state_;
    tonvel::ComPtr<IInspectable> keepAlive_;

    std::mutex servicesMutex_;
    tonvel::ComPtr<IAudioClient2> audioClient_;
    tonvel::ComPtr<IAudioCaptureClient> captureClient_;
    tonvel::ComPtr<ISimpleAudioVolume> volume_;

    std::mutex eventMutex_;
    HANDLE shutdownEvent_ = nullptr;
    bool cancelled_ = false;

    std::mutex codecMutex_;
    CCodecHandling codec_;

    tonvel::ComPtr<AudioDevice::Initialize> activation_;
    EventRegistrationToken token_{};
    CFormatConverter converter_;
    std::int32_t frameSamples_;
    std::atomic<std::int32_t> lastError_{kCaptureNoError};

    // The capture thread's own state.
    std::vector<std::int16_t> accumulator_;
    std::vector<std::int16_t> frame_;
    std::vector<std::uint8_t> encoded_;
    std::vector<std::uint8_t> silence_;
    bool firstData_ = false;
};

}  // namespace NativeAudio
