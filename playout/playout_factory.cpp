// NativeAudio.Playout's factory. Instances come only from Start; the statics
// arrive with playout control and answer not-implemented until then.
#include "playout/playout_factory.h"
#include "component/activation_factory.h"

namespace NativeAudio {

namespace {

class PlayoutFactory final : public Component::ActivationFactory<PlayoutFactory, IPlayoutStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__PlayoutActivationFactory";

    HRESULT Start(IPlayoutInstance*, std::int32_t, std::int32_t, bool, std::int32_t, IInspectable*,
                  IPlayoutInstance** playout) override {
        if (!playout) return E_POINTER;
        *playout = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Cancel(IPlayoutInstance*) override { return E_NOTIMPL; }
    HRESULT PutFrame(IPlayoutInstance*, std::uint32_t, std::uint8_t*, std::int32_t,
                     std::uint16_t) override {
        return E_NOTIMPL;
    }
    HRESULT GetAudio(IPlayoutInstance*, std::int32_t, std::uint32_t* length,
                     std::int16_t** samples) override {
        if (!length || !samples) return E_POINTER;
        *length = 0;
        *samples = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

IActivationFactory* CreatePlayoutFactory() {
    return new PlayoutFactory;
}

}  // namespace NativeAudio
