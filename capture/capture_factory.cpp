// NativeAudio.Capture's factory: the statics. Instances come only from Start;
// every other static takes the handle Start gave and casts it back.
#include "capture/capture_factory.h"

#include "capture/capture.h"
#include "component/activation_factory.h"
#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "platform/rt/hstring.h"

namespace NativeAudio {

namespace {

using tonvel::ComPtr;

class CaptureFactory final : public Component::ActivationFactory<CaptureFactory, ICaptureStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__CaptureActivationFactory";

    HRESULT Start(ICaptureListener* listener, IInspectable* state, IInspectable** capture,
                  IInspectable* keepAlive, std::int32_t frameSamples, bool* result) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Capture::Start");
            return StartCapture(listener, state, capture, keepAlive, frameSamples, nullptr, result);
        });
    }
    HRESULT StartWithDeviceId(ICaptureListener* listener, IInspectable* state,
                              IInspectable** capture, IInspectable* keepAlive,
                              std::int32_t frameSamples, HSTRING deviceId, bool* result) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            return StartCapture(listener, state, capture, keepAlive, frameSamples, deviceId,
                                result);
        });
    }
    HRESULT SetCodec(IInspectable* capture, std::int32_t codecId, std::int32_t frameMs,
                     std::int32_t headerBytes) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Capture::SetCodec");
            Component::CastArgument<Capture>(capture)->SetCodec(codecId, frameMs, headerBytes);
        });
    }
    HRESULT Cancel(IInspectable* capture) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Capture::Cancel");
            Component::CastArgument<Capture>(capture)->Cancel();
        });
    }
    HRESULT IsMuted(IInspectable* capture, bool* result) override {
        const Diag::CApplicationCall call;
        if (FAILED(tonvel::rt::ClearOut(result))) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Capture::IsMuted");
            *result = Component::CastArgument<Capture>(capture)->IsMuted();
        });
    }
    HRESULT SetMuted(IInspectable* capture, bool muted) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Capture::SetMuted");
            Component::CastArgument<Capture>(capture)->SetMuted(muted);
        });
    }
    HRESULT GetLastError(IInspectable* capture, std::int32_t* result) override {
        const Diag::CApplicationCall call;
        if (FAILED(tonvel::rt::ClearOut(result))) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Capture::GetLastError");
            *result = Component::CastArgument<Capture>(capture)->LastError();
        });
    }

private:
    static HRESULT StartCapture(ICaptureListener* listener, IInspectable* state,
                                IInspectable** capture, IInspectable* keepAlive,
                                std::int32_t frameSamples, HSTRING deviceId, bool* result) {
        // Both outs are cleared before either is refused.
        const HRESULT clearedCapture = tonvel::rt::ClearOut(capture);
        const HRESULT clearedResult = tonvel::rt::ClearOut(result);
        if (FAILED(clearedCapture) || FAILED(clearedResult)) return E_POINTER;
        Diag::CTraceScope scope(u"NativeAudio::Capture::Start");
        // A frame needs at least one sample, or the frame loop could not end.
        if (frameSamples < 1) return S_OK;
        auto object =
            ComPtr<Capture>::Attach(new Capture(listener, state, keepAlive, frameSamples));
        const std::u16string_view id = tonvel::rt::HString::ViewOf(deviceId);
        const bool started = id.empty() ? object->StartDefault() : object->StartWithDeviceId(id);
        if (!started) return S_OK;  // the object goes with its last reference
        *capture = static_cast<ICaptureClass*>(object.Detach());
        *result = true;
        return S_OK;
    }
};

}  // namespace

IActivationFactory* CreateCaptureFactory() {
    return new CaptureFactory;
}

}  // namespace NativeAudio
