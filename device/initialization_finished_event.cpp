/*
 * Keeps a list of handlers and passes a raised result on to it until Close, after which adding,
 * removing and raising all return RO_E_CLOSED; the factory at the end creates the event objects.
 */
#include "device/initialization_finished_event.h"

#include "component/activation_factory.h"

namespace NativeAudio::AudioDevice {

HRESULT InitializationFinishedEvent::add_InitializationFinished(
    IInitializationFinishedHandler* handler, EventRegistrationToken* token) {
    // Zeroed before the closed check, so an add refused there leaves no stale token with the
    // caller.
    if (token) token->value = 0;
    if (closed_) return RO_E_CLOSED;
    return handlers_.Add(handler, token);
}

HRESULT InitializationFinishedEvent::remove_InitializationFinished(EventRegistrationToken token) {
    if (closed_) return RO_E_CLOSED;
    return handlers_.Remove(token);
}

HRESULT InitializationFinishedEvent::Close() {
    // Set before the list is cleared, so an add made during Clear is already refused. Closing
    // again also returns S_OK.
    closed_ = true;
    handlers_.Clear();
    return S_OK;
}

HRESULT InitializationFinishedEvent::Raise(std::int32_t result) {
    if (closed_) return RO_E_CLOSED;
    return handlers_.Raise(result);
}

namespace {

class InitializationFinishedEventFactory final
    : public Component::ActivationFactory<InitializationFinishedEventFactory> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.AudioDevice.__InitializationFinishedEventActivationFactory";
    static IInspectable* NewInstance() {
        // The IInspectable handed out is the one reached through IInitializationFinishedEvent.
        return static_cast<IInitializationFinishedEvent*>(new InitializationFinishedEvent);
    }
};

}  // namespace

}  // namespace NativeAudio::AudioDevice

IActivationFactory* NativeAudio::CreateInitializationFinishedEventFactory() {
    return new AudioDevice::InitializationFinishedEventFactory;
}
