// NativeAudio.Capture's factory. Instances come only from Start; the statics
// arrive with the capture side and answer not-implemented until then.
#include "capture/capture_factory.h"
#include "component/activation_factory.h"

namespace NativeAudio {

namespace {

class CaptureFactory final : public Component::ActivationFactory<CaptureFactory, ICaptureStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__CaptureActivationFactory";

    HRESULT Start(ICaptureListener*, IInspectable*, IInspectable** capture, IInspectable*,
                  std::int32_t, bool* result) override {
        return NotYet(capture, result);
    }
    HRESULT StartWithDeviceId(ICaptureListener*, IInspectable*, IInspectable** capture,
                              IInspectable*, std::int32_t, HSTRING, bool* result) override {
        return NotYet(capture, result);
    }
    HRESULT SetCodec(IInspectable*, std::int32_t, std::int32_t, std::int32_t) override {
        return E_NOTIMPL;
    }
    HRESULT Cancel(IInspectable*) override { return E_NOTIMPL; }
    HRESULT IsMuted(IInspectable*, bool* result) override {
        if (!result) return E_POINTER;
        *result = false;
        return E_NOTIMPL;
    }
    HRESULT SetMuted(IInspectable*, bool) override { return E_NOTIMPL; }
    HRESULT GetLastError(IInspectable*, std::int32_t* result) override {
        if (!result) return E_POINTER;
        *result = 0;
        return E_NOTIMPL;
    }

private:
    static HRESULT NotYet(IInspectable** capture, bool* result) {
        if (!capture || !result) return E_POINTER;
        *capture = nullptr;
        *result = false;
        return E_NOTIMPL;
    }
};

}  // namespace

IActivationFactory* CreateCaptureFactory() {
    return new CaptureFactory;
}

}  // namespace NativeAudio
