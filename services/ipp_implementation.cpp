// NativeAudio.IppImplementation: sample-buffer primitives for the application.
// The primitives arrive with the rate converter; until then they answer
// not-implemented.
#include "component/activation_factory.h"
#include "component/class_registry.h"

namespace NativeAudio {

namespace {

struct IIppImplementationClass : IInspectable {
    TONVEL_IID(0x29101A4E, 0x28C6, 0x4D91, 0xB0, 0x21, 0x9F, 0x1E, 0x0E, 0x77, 0x4B, 0x1F)
};

class IppImplementation final
    : public Component::ComponentObject<IppImplementation, IIppImplementationClass> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.IppImplementation";
};

class IppImplementationFactory final
    : public Component::ActivationFactory<IppImplementationFactory, IIppImplementationStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__IppImplementationActivationFactory";
    static IInspectable* NewInstance() { return new IppImplementation; }

    HRESULT MoveSamples(std::int16_t*, std::int16_t*, std::int32_t) override { return E_NOTIMPL; }
    HRESULT CopySamples(std::int16_t*, std::int16_t*, std::int32_t) override { return E_NOTIMPL; }
    HRESULT ZeroSamples(std::int16_t*, std::int32_t) override { return E_NOTIMPL; }
    HRESULT SampleDown(std::int16_t*, std::int32_t, std::int16_t*, std::int32_t*, std::int32_t,
                       std::int32_t*) override {
        return E_NOTIMPL;
    }
    HRESULT SampleUp(std::int16_t*, std::int32_t, std::int16_t*, std::int32_t*, std::int32_t,
                     std::int32_t*) override {
        return E_NOTIMPL;
    }
    HRESULT MultiplySamples(std::int16_t, std::int16_t*, std::int32_t) override { return E_NOTIMPL; }
};

}  // namespace

IActivationFactory* Component::CreateIppImplementationFactory() {
    return new IppImplementationFactory;
}

}  // namespace NativeAudio
