// ComponentObject: a runtime object of this component. It counts in the
// module's object count for as long as it lives, which the unload query reads.
#pragma once

#include "component/module.h"
#include "platform/rt/runtime_class.h"

namespace NativeAudio::Component {

class ModuleCounted {
protected:
    ModuleCounted() noexcept { ModuleObjectAdded(); }
    ~ModuleCounted() { ModuleObjectRemoved(); }
    ModuleCounted(const ModuleCounted&) = delete;
    ModuleCounted& operator=(const ModuleCounted&) = delete;
};

template <class Derived, class Default, class... Others>
class ComponentObject : public tonvel::rt::RuntimeClass<Derived, Default, Others...>,
                        private ModuleCounted {};

// Casts an object the application passed back to the component class it must
// be. Each such class answers a private marker interface (T::ClassMarker), so
// the check never trusts an application object's layout: a null object is a
// null reference, any other object an invalid cast.
template <class T>
T* CastArgument(IInspectable* object) {
    using Marker = typename T::ClassMarker;
    if (!object) tonvel::rt::Throw(E_POINTER);
    Marker* marker = nullptr;
    if (FAILED(object->QueryInterface(Marker::Iid, reinterpret_cast<void**>(&marker))) || !marker)
        tonvel::rt::Throw(E_NOINTERFACE);
    marker->Release();  // the caller's reference keeps it alive for the call
    return static_cast<T*>(marker);
}

}  // namespace NativeAudio::Component
