// The module: its count of live objects, the activation factories it keeps,
// and the two entry points' logic.
#pragma once

#include <cstdint>

#include <tonvel/rt_base.h>

namespace NativeAudio::Component {

// Live component objects (instances and factories the application holds).
std::uint32_t ModuleObjectCount() noexcept;
void ModuleObjectAdded() noexcept;
void ModuleObjectRemoved() noexcept;

// Registry lookup by exact, case-sensitive class id; creates the factory once
// and keeps it. An unknown id gives class-not-available and stores nothing.
HRESULT GetActivationFactory(HSTRING classId, IActivationFactory** factory) noexcept;

// S_OK once no component object is alive (the kept factories are released
// then); S_FALSE otherwise.
HRESULT CanUnloadNow() noexcept;

}  // namespace NativeAudio::Component
