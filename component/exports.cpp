// The library's only two exports.
#include "component/module.h"

#define TONVEL_EXPORT extern "C" __attribute__((visibility("default")))

TONVEL_EXPORT HRESULT DllGetActivationFactory(HSTRING classId, IActivationFactory** factory) {
    return NativeAudio::Component::GetActivationFactory(classId, factory);
}

TONVEL_EXPORT HRESULT DllCanUnloadNow() { return NativeAudio::Component::CanUnloadNow(); }
