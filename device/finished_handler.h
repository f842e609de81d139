// The handler an owner (a capture or render object) subscribes to its
// activation's InitializationFinished event with. It holds the owner weakly,
// so a pending activation never keeps a dropped owner alive, and reports a
// gone owner as disconnected, which removes the handler from the event.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "platform/rt/boundary.h"
#include "platform/rt/weak_ref.h"

namespace NativeAudio::AudioDevice {

struct IFinishedHandlerClass : IInspectable {
    TONVEL_IID(0x2B7C95E0, 0x41A6, 0x4D83, 0x8F, 0x1C, 0x5E, 0x90, 0x27, 0xB4, 0x6A, 0xD3)
};

// OwnerClass is the owner's marker interface; Owner::OnInitializationFinished
// takes the result.
template <class Owner, class OwnerClass>
class CFinishedHandler final
    : public Component::ComponentObject<CFinishedHandler<Owner, OwnerClass>, IFinishedHandlerClass,
                                        IInitializationFinishedHandler> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.AudioDevice.InitializationFinishedHandler";
    explicit CFinishedHandler(tonvel::rt::WeakRef owner) : owner_(std::move(owner)) {}

    HRESULT Invoke(std::int32_t result) override {
        return tonvel::rt::AbiCall([&]() -> HRESULT {
            tonvel::ComPtr<OwnerClass> owner;
            owner_.Resolve(&owner);
            if (!owner) return RPC_E_DISCONNECTED;
            static_cast<Owner*>(owner.Get())->OnInitializationFinished(result);
            return S_OK;
        });
    }

private:
    tonvel::rt::WeakRef owner_;
};

}  // namespace NativeAudio::AudioDevice
