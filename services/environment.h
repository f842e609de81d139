// NativeAudio.Environment's activation factory.
#pragma once

#include <tonvel/rt_base.h>

namespace NativeAudio {

// A new factory holding one reference, for the component's class table.
IActivationFactory* CreateEnvironmentFactory();

}  // namespace NativeAudio
