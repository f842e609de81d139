// The class registry: the eight activatable classes of the component, fixed
// at link time, each with the creator of its activation factory.
#pragma once

#include <span>
#include <string_view>

#include <tonvel/rt_base.h>

namespace NativeAudio::Component {

struct TRegistryEntry {
    std::u16string_view classId;
    std::u16string_view factoryName;
    IActivationFactory* (*createFactory)();  // a new factory holding one reference
};

std::span<const TRegistryEntry> ClassRegistry() noexcept;

// Exact, case-sensitive lookup; the entry's index, or -1.
int FindClass(std::u16string_view classId) noexcept;

// Factory creators, one per class, defined beside each class.
IActivationFactory* CreateInitializationFinishedEventFactory();
IActivationFactory* CreateIppImplementationFactory();
IActivationFactory* CreateCaptureFactory();
IActivationFactory* CreateEnvironmentFactory();
IActivationFactory* CreateCCodecsFactory();
IActivationFactory* CreatePlayoutFactory();
IActivationFactory* CreateRenderFactory();
IActivationFactory* CreateEchoCancellerFactory();

}  // namespace NativeAudio::Component
