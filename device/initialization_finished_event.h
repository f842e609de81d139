// NativeAudio.AudioDevice.InitializationFinishedEvent: reports the completion
// of an endpoint activation to its owner. Closing it drops every handler, and
// any later call fails with object-closed.
#pragma once

#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "platform/rt/event_source.h"

namespace NativeAudio::AudioDevice {

struct IInitializationFinishedEventClass : IInspectable {
    TONVEL_IID(0xBB465511, 0x16C6, 0x4545, 0xBE, 0x7A, 0x7A, 0xE3, 0x8D, 0x75, 0x85, 0x59)
};

class InitializationFinishedEvent final
    : public Component::ComponentObject<InitializationFinishedEvent, IInitializationFinishedEvent,
                                        IClosable, IInitializationFinishedEventClass> {
public:
    using ClassMarker = IInitializationFinishedEventClass;
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.AudioDevice.InitializationFinishedEvent";

    HRESULT add_InitializationFinished(IInitializationFinishedHandler* handler,
                                       EventRegistrationToken* token) override;
    HRESULT remove_InitializationFinished(EventRegistrationToken token) override;
    HRESULT Close() override;

    // Raises the event with an activation's result: handlers whose owner is
    // gone are dropped, any other handler failure is returned.
    HRESULT Raise(std::int32_t result);

private:
    tonvel::rt::EventSource<IInitializationFinishedHandler> handlers_;
    std::atomic<bool> closed_{false};
};

}  // namespace NativeAudio::AudioDevice

namespace NativeAudio {

// A new factory holding one reference, for the component's class table.
IActivationFactory* CreateInitializationFinishedEventFactory();

}  // namespace NativeAudio
