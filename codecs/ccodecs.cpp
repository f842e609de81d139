// NativeAudio.CCodecs: the codec catalogue class. Its static arrives with the
// codec handling; until then it answers not-implemented.
#include "component/activation_factory.h"
#include "component/class_registry.h"

namespace NativeAudio {

namespace {

struct ICCodecsClass : IInspectable {
    TONVEL_IID(0x9BA05989, 0xED8E, 0x451E, 0xBE, 0x29, 0x7A, 0xE3, 0x87, 0x55, 0x90, 0x17)
};

class CCodecs final : public Component::ComponentObject<CCodecs, ICCodecsClass> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.CCodecs";
};

class CCodecsFactory final : public Component::ActivationFactory<CCodecsFactory, ICCodecsStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.__CCodecsActivationFactory";
    static IInspectable* NewInstance() { return new CCodecs; }

    HRESULT GetAvailableCodecs(std::uint32_t* length, TCodec** codecs) override {
        if (!length || !codecs) return E_POINTER;
        *length = 0;
        *codecs = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

IActivationFactory* Component::CreateCCodecsFactory() { return new CCodecsFactory; }

}  // namespace NativeAudio
