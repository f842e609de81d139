// ActivationFactory: the factory object of one registry class. It answers
// IActivationFactory, the class's statics interface and any published
// extension of those statics; classes whose instances only the component
// makes refuse activation with not-implemented.
#pragma once

#include <string_view>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "platform/rt/boundary.h"

namespace NativeAudio::Component {

struct INoStatics : IInspectable {
    TONVEL_IID(0xAEBB717E, 0xF5AE, 0x476C, 0x93, 0xCB, 0x95, 0x29, 0x0F, 0x90, 0xCC, 0xE0)
};

// Derived supplies kRuntimeClassName and, when instances may be activated,
// `static IInspectable* NewInstance()` returning an object with one reference.
template <class Derived, class Statics = INoStatics, class... Extensions>
class ActivationFactory
    : public ComponentObject<Derived, IActivationFactory, Statics, Extensions...> {
public:
    HRESULT ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_POINTER;
        *instance = nullptr;
        if constexpr (requires { Derived::NewInstance(); }) {
            return tonvel::rt::AbiCall([&] { *instance = Derived::NewInstance(); });
        } else {
            return E_NOTIMPL;
        }
    }
};

}  // namespace NativeAudio::Component
