// libGravik.so: its class table of one class and its only two exports. The
// frame is this library's own copy, so its factory cache and object count are
// apart from the audio component's.
#include <tonvel/gravik.h>

#include "component/activation_frame.h"
#include "probe/direct3d.h"

namespace {

using NativeAudio::Component::TClassEntry;

constexpr TClassEntry kClasses[] = {
    {Gravik::kClassDirect3D, &Gravik::CreateDirect3DFactory},
};

}  // namespace

TONVEL_DEFINE_ACTIVATION_EXPORTS(kClasses)
