// The module's count of live component objects (instances and factories the
// application holds), which the unload query reads.
#pragma once

#include <cstdint>

namespace NativeAudio::Component {

std::uint32_t ModuleObjectCount() noexcept;
void ModuleObjectAdded() noexcept;
void ModuleObjectRemoved() noexcept;

}  // namespace NativeAudio::Component
