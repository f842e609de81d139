// NativeAudio.Render's factory. Instances come only from Start; the statics
// arrive with the render side and answer not-implemented until then.
#include "render/render_factory.h"
#include "component/activation_factory.h"

namespace NativeAudio {

namespace {

class RenderFactory final : public Component::ActivationFactory<RenderFactory, IRenderStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__RenderActivationFactory";

    HRESULT Start(IRenderListener*, IInspectable*, IInspectable** render, bool* result) override {
        return NotYet(render, result);
    }
    HRESULT StartWithDeviceId(IRenderListener*, IInspectable*, IInspectable** render, HSTRING,
                              bool* result) override {
        return NotYet(render, result);
    }
    HRESULT Cancel(IInspectable*) override { return E_NOTIMPL; }
    HRESULT WriteData(IInspectable*, std::uint32_t, std::uint8_t*, std::int64_t, std::int32_t,
                      std::int32_t) override {
        return E_NOTIMPL;
    }

private:
    static HRESULT NotYet(IInspectable** render, bool* result) {
        if (!render || !result) return E_POINTER;
        *render = nullptr;
        *result = false;
        return E_NOTIMPL;
    }
};

}  // namespace

IActivationFactory* CreateRenderFactory() {
    return new RenderFactory;
}

}  // namespace NativeAudio
