// The object behind a NativeAudio.EchoCanceller handle: a small handle on one
// engine slot of the registry. It owns no engine; Cancel hands the engine
// back to the registry to be destroyed, and dropping the last reference frees
// only the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <tonvel/echo_diagnostics.h>
#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "echo/echo_registry.h"

namespace NativeAudio {

struct IEchoCancellerClass : IInspectable {
    TONVEL_IID(0x5B7D2C93, 0x41E8, 0x4F0A, 0x9C, 0x6B, 0x2E, 0x81, 0xD4, 0x57, 0xA3, 0x0F)
};

class EchoCanceller final : public Component::ComponentObject<EchoCanceller, IEchoCancellerClass> {
public:
    using ClassMarker = IEchoCancellerClass;
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.EchoCanceller";

    EchoCanceller() = default;
    ~EchoCanceller() override;

    // Creates and registers this handle's engine; once, before the handle is
    // given out.
    void StartEngine();
    // Destroys the engine; harmless when it is already gone.
    void Cancel();
    // Both leave the samples alone once the engine is cancelled.
    void AddFarEndSamples(std::span<std::int16_t> samples);
    void ProcessNearEndFrame(std::span<std::int16_t, CEchoEngine::kFrameSamples> frame);
    // The engine's figures, or those it had when it was cancelled.
    TEchoStatistics Statistics();

private:
    std::shared_ptr<TEngineSlot> slot_;
};

}  // namespace NativeAudio
