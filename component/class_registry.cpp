#include "component/class_registry.h"

#include <array>

namespace NativeAudio::Component {

namespace {

const std::array<TRegistryEntry, 8> kRegistry{{
    {u"NativeAudio.AudioDevice.InitializationFinishedEvent",
     u"NativeAudio.AudioDevice.__InitializationFinishedEventActivationFactory",
     &CreateInitializationFinishedEventFactory},
    {u"NativeAudio.IppImplementation", u"NativeAudio.__IppImplementationActivationFactory",
     &CreateIppImplementationFactory},
    {u"NativeAudio.Capture", u"NativeAudio.__CaptureActivationFactory", &CreateCaptureFactory},
    {u"NativeAudio.Environment", u"NativeAudio.__EnvironmentActivationFactory",
     &CreateEnvironmentFactory},
    {u"NativeAudio.CCodecs", u"NativeAudio.__CCodecsActivationFactory", &CreateCCodecsFactory},
    {u"NativeAudio.Playout", u"NativeAudio.__PlayoutActivationFactory", &CreatePlayoutFactory},
    {u"NativeAudio.Render", u"NativeAudio.__RenderActivationFactory", &CreateRenderFactory},
    {u"NativeAudio.EchoCanceller", u"NativeAudio.__EchoCancellerActivationFactory",
     &CreateEchoCancellerFactory},
}};

}  // namespace

std::span<const TRegistryEntry> ClassRegistry() noexcept { return kRegistry; }

int FindClass(std::u16string_view classId) noexcept {
    for (std::size_t i = 0; i < kRegistry.size(); ++i) {
        if (kRegistry[i].classId == classId) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace NativeAudio::Component
