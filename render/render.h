// The render object behind a NativeAudio.Render handle: the loudspeaker's
// endpoint activation, its render client, the converter from 8 kHz mono to
// the device format, and the render loop that asks the application for 20 ms
// whenever 80 ms or less is queued.
//
// The application's threads (Cancel, WriteData) meet the render thread over
// the callback (every call runs on a reference taken under its lock), the
// running flag (atomic), the stop event with the cancelled flag (a Cancel
// before activation completes keeps the loop from ever starting), and the
// converter with the render client (WriteData and the teardown never
// overlap).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "convert/format_converter.h"
#include "device/audio_services.h"
#include "device/initialize.h"

namespace NativeAudio {

struct IRenderClass : IInspectable {
    TONVEL_IID(0x3A9E61C4, 0x7B20, 0x4E55, 0x8D, 0x3F, 0xC4, 0x11, 0x6A, 0x9B, 0x02, 0xE7)
};

class Render final : public Component::ComponentObject<Render, IRenderClass> {
public:
    using ClassMarker = IRenderClass;
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.Render";
    static constexpr std::int32_t kRequestSamples = 160;  // 20 ms at 8 kHz
    static constexpr double kRequestBelowMs = 80.0;
    static constexpr DWORD kLoopWaitMs = 10;

    Render(IRenderListener* listener, IInspectable* state);
    ~Render() override;

    // An empty id takes the default communications endpoint.
    bool Start(std::u16string_view deviceId);
    void Cancel();
    void WriteData(const std::uint8_t* data, std::uint32_t bytes);

    void OnInitializationFinished(HRESULT status);
    HRESULT RunRenderThread();

private:
    HRESULT SetUp();
    HRESULT StartLoop();
    void StopStep();
    HRESULT Loop();  // S_OK when stopped, else the device's failure
    void ReportEnd(HRESULT result);
    // "The device stopped working (…)" to the listener, if one is set.
    void TellStopped(HRESULT result);
    void Teardown();
    tonvel::ComPtr<IRenderListener> Callback();

    std::mutex callbackMutex_;
    tonvel::ComPtr<IRenderListener> callback_;
    tonvel::ComPtr<IInspectable> state_;
    tonvel::ComPtr<IAudioClient2> audioClient_;
    std::atomic<bool> running_{false};

    std::mutex writeMutex_;  // the render client and the converter
    tonvel::ComPtr<IAudioRenderClient> renderClient_;
    std::uint32_t bufferFrames_ = 0;
    CFormatConverter converter_;

    std::mutex eventMutex_;
    HANDLE stopEvent_ = nullptr;
    bool cancelled_ = false;

    tonvel::ComPtr<AudioDevice::Initialize> activation_;
    EventRegistrationToken token_{};
    std::uint32_t deviceRateHz_ = 0;
    std::uint32_t frameBytes_ = 0;
};

}  // namespace NativeAudio
