// libGravik.so: its class table of one class and its only two exports. The
// frame is this library's own copy, so its factory cache and object count are
// apart from the audio component's.
#include <tonvel/gravik.h>

#include "component/activation_frame.h"
#include "probe/direct3d.h"

namespace {

using NativeAudio::Component::CActivationFrame;
using NativeAudio::Component::TClassEntry;

constexpr TClassEntry kClasses[] = {
    {Gravik::kClassDirect3D, &Gravik::CreateDirect3DFactory},
};

CActivationFrame& Frame() noexcept {
    static CActivationFrame frame(kClasses);  // its kept factory goes when the library unloads
    return frame;
}

}  // namespace

#define GRAVIK_EXPORT extern "C" __attribute__((visibility("default")))

GRAVIK_EXPORT HRESULT DllGetActivationFactory(HSTRING classId, IActivationFactory** factory) {
    return Frame().GetActivationFactory(classId, factory);
}

GRAVIK_EXPORT HRESULT DllCanUnloadNow() {
    return Frame().CanUnloadNow();
}
