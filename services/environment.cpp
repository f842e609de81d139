// NativeAudio.Environment: installs the application's trace sink.
#include "services/environment.h"
#include "component/activation_factory.h"
#include "diag/trace.h"
#include "diag/trace_sink.h"

namespace NativeAudio {

namespace {

struct IEnvironmentClass : IInspectable {
    TONVEL_IID(0x33AE2C2B, 0xB848, 0x4D4E, 0xA3, 0x2C, 0x7D, 0x4A, 0x80, 0x6F, 0x2E, 0x21)
};

// Instances carry nothing; the class's one method is static.
class Environment final : public Component::ComponentObject<Environment, IEnvironmentClass> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.Environment";
};

class EnvironmentFactory final
    : public Component::ActivationFactory<EnvironmentFactory, IEnvironmentStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__EnvironmentActivationFactory";
    static IInspectable* NewInstance() { return new Environment; }

    // Reports no failure and calls no sink method.
    HRESULT SetTraceSink(ITraceSink* sink) override {
        const Diag::CApplicationCall call;
        Diag::InstallTraceSink(sink);
        return S_OK;
    }
};

}  // namespace

IActivationFactory* CreateEnvironmentFactory() {
    return new EnvironmentFactory;
}

}  // namespace NativeAudio
