// Endpoint activation: one Initialize per capture or render object asks the
// platform for the endpoint's audio client, initialises it in shared mode
// when the platform calls back, and reports the outcome through its
// InitializationFinished event. The owner subscribes before Activate, with a
// handler that holds the owner weakly; after a success it takes over the
// audio client and reads the mix format, which the activation keeps.
#pragma once

#include <cstdint>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "device/audio_services.h"
#include "device/initialization_finished_event.h"

namespace NativeAudio::AudioDevice {

// The data of one activation, in the order the owner reads it.
struct InitializeBase {
    tonvel::ComPtr<IAudioClient2> AudioClient;  // empty until a successful completion
    WAVEFORMATEX* MixFormat = nullptr;          // task memory, freed with the activation
    std::uint32_t BytesPerFrame = 0;
    tonvel::ComPtr<InitializationFinishedEvent> FinishedEvent;
    DWORD StreamFlags = 0;
    bool KeepDefaultCategory = true;
};

struct IInitializeClass : IInspectable {
    TONVEL_IID(0x5D0C4B2E, 0x93A7, 0x4F61, 0xA2, 0x1E, 0x6C, 0x0B, 0x8F, 0x43, 0xD7, 0x19)
};

class Initialize final
    : public Component::ComponentObject<Initialize, IInitializeClass,
                                        IActivateAudioInterfaceCompletionHandler>,
      public InitializeBase {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.AudioDevice.Initialize";

    // Raises out-of-memory when the event cannot be created.
    Initialize();

    // Starts activating the endpoint at `deviceId`. True once the request is
    // made; false when the platform refuses it, in which case no completion
    // follows.
    bool Activate(std::u16string_view deviceId, bool keepDefaultCategory);

    // The platform's completion: never lets an error escape into the caller.
    HRESULT ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) noexcept override;

    // Shared-mode buffer duration, 200 ms in units of 100 ns.
    static constexpr REFERENCE_TIME kBufferDuration = 2'000'000;

    ~Initialize() override;

private:
    HRESULT Complete(IActivateAudioInterfaceAsyncOperation* operation);
    void Report(HRESULT result);
};

}  // namespace NativeAudio::AudioDevice
