// NativeAudio.Playout's factory: the statics. Instances come only from Start;
// the other statics take the handle Start gave and cast it back.
//
// Every static holds the lock of the playout it works on (playout/playout.h,
// the order in playout/playout_time.h), and that one only, except while the
// listener hears a quality report: the listener is the application's code and
// may call back in or block.
#include "playout/playout_factory.h"

#include "component/activation_factory.h"
#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "platform/rt/platform_array.h"
#include "playout/playout.h"

namespace NativeAudio {

namespace {

using tonvel::ComPtr;

// One minute at the highest codec rate: beyond it a request is a mistake,
// not a buffer to allocate.
constexpr std::int32_t kMaxRequestSamples = 16000 * 60;

class PlayoutFactory final : public Component::ActivationFactory<PlayoutFactory, IPlayoutStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__PlayoutActivationFactory";

    HRESULT Start(IPlayoutInstance* listener, std::int32_t sampleRate, std::int32_t codecId,
                  bool flag, std::int32_t frameMs, IInspectable* context,
                  IPlayoutInstance** playout) override {
        const Diag::CApplicationCall call;
        if (FAILED(tonvel::rt::ClearOut(playout))) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Playout::Start");
            auto object = ComPtr<Playout>::Attach(new Playout(listener, context));
            object->CreateInstance(sampleRate, codecId, flag, frameMs);
            *playout = static_cast<IPlayoutInstance*>(object.Detach());
        });
    }
    HRESULT Cancel(IPlayoutInstance* playout) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::Playout::Cancel");
            Component::CastArgument<Playout>(playout)->Cancel();
        });
    }
    // The length is checked against the array before anything is read: a
    // negative length or one beyond the array is out of bounds.
    HRESULT PutFrame(IPlayoutInstance* playout, std::uint32_t dataLength, std::uint8_t* data,
                     std::int32_t length, std::uint16_t sequence) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&] {
            Playout* object = Component::CastArgument<Playout>(playout);
            if (!data) tonvel::rt::Throw(E_POINTER);
            if (dataLength == 0) tonvel::rt::Throw(E_BOUNDS);
            if (length < 0 || static_cast<std::uint32_t>(length) > dataLength)
                tonvel::rt::Throw(E_BOUNDS);
            object->PutFrame(data, static_cast<std::uint32_t>(length), sequence);
        });
    }
    HRESULT GetAudio(IPlayoutInstance* playout, std::int32_t count, std::uint32_t* resultLength,
                     std::int16_t** samples) override {
        const Diag::CApplicationCall call;
        // Both outs are cleared before either is refused.
        const HRESULT clearedLength = tonvel::rt::ClearOut(resultLength);
        const HRESULT clearedSamples = tonvel::rt::ClearOut(samples);
        if (FAILED(clearedLength) || FAILED(clearedSamples)) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            Playout* object = Component::CastArgument<Playout>(playout);
            if (count < 1 || count > kMaxRequestSamples) tonvel::rt::Throw(E_INVALIDARG);
            // The samples go straight into the array the caller gets.
            tonvel::rt::CNewArray<std::int16_t> out(static_cast<std::uint32_t>(count));
            std::int32_t quality = 0;
            const bool report =
                object->GetAudio(static_cast<std::uint32_t>(count), out.Data(), &quality);
            // A failing listener fails this call; its samples are lost.
            if (report) tonvel::rt::ThrowIfFailed(object->ReportQuality(quality));
            out.HandOut(resultLength, samples);
        });
    }
};

}  // namespace

IActivationFactory* CreatePlayoutFactory() {
    return new PlayoutFactory;
}

}  // namespace NativeAudio
