// Gravik.Direct3D's activation factory.
#pragma once

#include <tonvel/rt_base.h>

namespace Gravik {

// A new factory holding one reference, for the component's class table.
IActivationFactory* CreateDirect3DFactory();

}  // namespace Gravik
