// NativeAudio.CCodecs: the codec catalogue class. Its static reads the
// catalogue of one process-wide codec handling made on the first call; that
// object is the module's own (not an application-held object), so it does not
// keep the library from unloading and is released when the library unloads.
#include <vector>

#include "codecs/ccodecs.h"
#include "codecs/codec_handling.h"
#include "component/activation_factory.h"
#include "diag/trace.h"
#include "platform/rt/platform_array.h"

namespace NativeAudio {

namespace {

struct ICCodecsClass : IInspectable {
    TONVEL_IID(0x9BA05989, 0xED8E, 0x451E, 0xBE, 0x29, 0x7A, 0xE3, 0x87, 0x55, 0x90, 0x17)
};

// An instance holds one codec handling and has no members of its own.
class CCodecs final : public Component::ComponentObject<CCodecs, ICCodecsClass> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.CCodecs";

private:
    CCodecHandling handling_;
};

const CCodecHandling& CatalogueHolder() {
    static const CCodecHandling holder;  // thread-safe one-time initialisation
    return holder;
}

class CCodecsFactory final : public Component::ActivationFactory<CCodecsFactory, ICCodecsStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__CCodecsActivationFactory";
    static IInspectable* NewInstance() { return new CCodecs; }

    HRESULT GetAvailableCodecs(std::uint32_t* length, TCodec** codecs) override {
        const Diag::CApplicationCall call;
        // Both outs are cleared before either is refused.
        const HRESULT clearedLength = tonvel::rt::ClearOut(length);
        const HRESULT clearedCodecs = tonvel::rt::ClearOut(codecs);
        if (FAILED(clearedLength) || FAILED(clearedCodecs)) return E_POINTER;
        return tonvel::rt::AbiCall([&] {
            Diag::CTraceScope scope(u"NativeAudio::CCodecHandling::GetAvailableCodecs");
            const auto& catalogue = CatalogueHolder().Catalogue();
            std::vector<TCodec> entries(catalogue.begin(), catalogue.end());
            tonvel::rt::NewArray<TCodec>(entries, length, codecs);
        });
    }
};

}  // namespace

IActivationFactory* CreateCCodecsFactory() {
    return new CCodecsFactory;
}

}  // namespace NativeAudio
