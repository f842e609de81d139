// NativeAudio.EchoCanceller's factory. Instances come only from Start; the
// statics arrive with the echo engine and answer not-implemented until then.
#include "echo/echo_canceller_factory.h"
#include "component/activation_factory.h"

namespace NativeAudio {

namespace {

class EchoCancellerFactory final
    : public Component::ActivationFactory<EchoCancellerFactory, IEchoCancellerStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__EchoCancellerActivationFactory";

    HRESULT Start(IInspectable** echoCanceller) override {
        if (!echoCanceller) return E_POINTER;
        *echoCanceller = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Cancel(IInspectable*) override { return E_NOTIMPL; }
    HRESULT AddFarEndSamples(IInspectable*, std::uint32_t, std::int16_t*, std::int32_t) override {
        return E_NOTIMPL;
    }
    HRESULT ProcessNearEndFrame(IInspectable*, std::uint32_t, std::int16_t*) override {
        return E_NOTIMPL;
    }
};

}  // namespace

IActivationFactory* CreateEchoCancellerFactory() {
    return new EchoCancellerFactory;
}

}  // namespace NativeAudio
