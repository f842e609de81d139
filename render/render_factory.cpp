// NativeAudio.Render's factory: the statics. Instances come only from Start;
// Cancel and WriteData take the handle Start gave and cast it back.
#include "render/render_factory.h"

#include "component/activation_factory.h"
#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "platform/rt/hstring.h"
#include "render/render.h"

namespace NativeAudio {

namespace {

using tonvel::ComPtr;

class RenderFactory final : public Component::ActivationFactory<RenderFactory, IRenderStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__RenderActivationFactory";

    HRESULT Start(IRenderListener* listener, IInspectable* state, IInspectable** render,
                  bool* result) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall(
            [&] { return StartRender(listener, state, render, nullptr, result); });
    }
    HRESULT StartWithDeviceId(IRenderListener* listener, IInspectable* state, IInspectable** render,
                              HSTRING deviceId, bool* result) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall(
            [&] { return StartRender(listener, state, render, deviceId, result); });
    }
    HRESULT Cancel(IInspectable* render) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] { Component::CastArgument<Render>(render)->Cancel(); });
    }
    // The byte count is checked against the array before anything is written:
    // a negative count or one beyond the array is out of bounds.
    HRESULT WriteData(IInspectable* render, std::uint32_t dataLength, std::uint8_t* data,
                      std::int64_t, std::int32_t byteCount, std::int32_t) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Render* object = Component::CastArgument<Render>(render);
            if (!data) tonvel::rt::Throw(E_POINTER);
            if (dataLength == 0) tonvel::rt::Throw(E_BOUNDS);
            if (byteCount < 0 || static_cast<std::uint32_t>(byteCount) > dataLength)
                tonvel::rt::Throw(E_BOUNDS);
            object->WriteData(data, static_cast<std::uint32_t>(byteCount));
        });
    }

private:
    static HRESULT StartRender(IRenderListener* listener, IInspectable* state,
                               IInspectable** render, HSTRING deviceId, bool* result) {
        // Both outs are cleared before either is refused.
        const HRESULT clearedRender = tonvel::rt::ClearOut(render);
        const HRESULT clearedResult = tonvel::rt::ClearOut(result);
        if (FAILED(clearedRender) || FAILED(clearedResult)) return E_POINTER;
        Diag::CTraceScope scope(u"NativeAudio::Render::Start");
        auto object = ComPtr<Render>::Attach(new Render(listener, state));
        if (!object->Start(tonvel::rt::HString::ViewOf(deviceId))) return S_OK;
        *render = static_cast<IRenderClass*>(object.Detach());
        *result = true;
        return S_OK;
    }
};

}  // namespace

IActivationFactory* CreateRenderFactory() {
    return new RenderFactory;
}

}  // namespace NativeAudio
