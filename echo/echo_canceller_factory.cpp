// NativeAudio.EchoCanceller's factory: the statics. Instances come only from
// Start; the other statics take the handle Start gave and cast it back.
//
// The feeding methods check everything before a sample is touched: an array
// without storage is a null reference; an empty array, a count outside 0 to
// the array's length, or a near-end array shorter than one frame is out of
// bounds. A cancelled handle is accepted and its samples are left unchanged.
//
// The same object answers the diagnostic extension, whose GetStatistics takes
// the handle the same way and clears its result before anything can fail.
#include "echo/echo_canceller_factory.h"

#include <tonvel/com_ptr.h>

#include "component/activation_factory.h"
#include "diag/trace.h"
#include "echo/echo_canceller.h"
#include "platform/rt/boundary.h"

namespace NativeAudio {

namespace {

using tonvel::ComPtr;

void CheckArray(std::uint32_t length, const std::int16_t* samples) {
    if (!samples) tonvel::rt::Throw(E_POINTER);
    if (length == 0) tonvel::rt::Throw(E_BOUNDS);
}

class EchoCancellerFactory final
    : public Component::ActivationFactory<EchoCancellerFactory, IEchoCancellerStatics,
                                          IEchoCancellerDiagnostics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__EchoCancellerActivationFactory";

    HRESULT Start(IInspectable** echoCanceller) override {
        const Diag::CApplicationCall call;
        if (FAILED(tonvel::rt::ClearOut(echoCanceller))) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::EchoCanceller::Start");
            auto object = ComPtr<EchoCanceller>::Attach(new EchoCanceller);
            object->StartEngine();
            *echoCanceller = static_cast<IEchoCancellerClass*>(object.Detach());
        });
    }
    HRESULT Cancel(IInspectable* echoCanceller) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::EchoCanceller::Cancel");
            Component::CastArgument<EchoCanceller>(echoCanceller)->Cancel();
        });
    }
    HRESULT AddFarEndSamples(IInspectable* echoCanceller, std::uint32_t samplesLength,
                             std::int16_t* samples, std::int32_t count) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            EchoCanceller* object = Component::CastArgument<EchoCanceller>(echoCanceller);
            CheckArray(samplesLength, samples);
            if (count < 0 || static_cast<std::uint32_t>(count) > samplesLength)
                tonvel::rt::Throw(E_BOUNDS);
            object->AddFarEndSamples({samples, static_cast<std::size_t>(count)});
        });
    }
    HRESULT ProcessNearEndFrame(IInspectable* echoCanceller, std::uint32_t samplesLength,
                                std::int16_t* samples) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            EchoCanceller* object = Component::CastArgument<EchoCanceller>(echoCanceller);
            CheckArray(samplesLength, samples);
            if (samplesLength < static_cast<std::uint32_t>(CEchoEngine::kFrameSamples))
                tonvel::rt::Throw(E_BOUNDS);
            object->ProcessNearEndFrame(std::span<std::int16_t, CEchoEngine::kFrameSamples>(
                samples, CEchoEngine::kFrameSamples));
        });
    }
    HRESULT GetStatistics(IInspectable* echoCanceller, TEchoStatistics* statistics) override {
        const Diag::CApplicationCall call;
        if (FAILED(tonvel::rt::ClearOut(statistics))) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            EchoCanceller* object = Component::CastArgument<EchoCanceller>(echoCanceller);
            *statistics = object->Statistics();
        });
    }
};

}  // namespace

IActivationFactory* CreateEchoCancellerFactory() {
    return new EchoCancellerFactory;
}

}  // namespace NativeAudio
