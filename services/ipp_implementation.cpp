// NativeAudio.IppImplementation: sample-buffer primitives for the application.
// Every buffer argument is a reference to the first element of the caller's
// own array; the class keeps no state, so the statics may run on several
// threads at once on distinct buffers. Out-of-contract arguments (a null
// buffer with samples to touch, a negative length, a factor below 1, a
// result too long for 32 bits) are refused with a result code and touch
// nothing.
#include <cstring>
#include <limits>

#include "component/activation_factory.h"
#include "convert/sample_down_up.h"
#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "services/ipp_implementation.h"

namespace NativeAudio {

namespace {

struct IIppImplementationClass : IInspectable {
    TONVEL_IID(0x29101A4E, 0x28C6, 0x4D91, 0xB0, 0x21, 0x9F, 0x1E, 0x0E, 0x77, 0x4B, 0x1F)
};

class IppImplementation final
    : public Component::ComponentObject<IppImplementation, IIppImplementationClass> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.IppImplementation";
};

// A buffer of `length` samples that the call may touch.
HRESULT CheckBuffer(const std::int16_t* buffer, std::int32_t length) {
    if (length < 0) return E_INVALIDARG;
    if (length > 0 && !buffer) return E_POINTER;
    return S_OK;
}

class IppImplementationFactory final
    : public Component::ActivationFactory<IppImplementationFactory, IIppImplementationStatics> {
public:
    static constexpr std::u16string_view kRuntimeClassName =
        u"NativeAudio.__IppImplementationActivationFactory";
    static IInspectable* NewInstance() { return new IppImplementation; }

    // The arrays may overlap: the result is as if through a temporary copy.
    HRESULT MoveSamples(std::int16_t* source, std::int16_t* destination,
                        std::int32_t length) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&]() -> HRESULT {
            if (HRESULT hr = CheckBuffer(source, length); FAILED(hr)) return hr;
            if (HRESULT hr = CheckBuffer(destination, length); FAILED(hr)) return hr;
            if (length > 0) std::memmove(destination, source, Bytes(length));
            return S_OK;
        });
    }

    // The arrays must not overlap; if they do, the result is still that of a move.
    HRESULT CopySamples(std::int16_t* source, std::int16_t* destination,
                        std::int32_t length) override {
        const Diag::CApplicationCall call;
        return MoveSamples(source, destination, length);
    }

    HRESULT ZeroSamples(std::int16_t* destination, std::int32_t length) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&]() -> HRESULT {
            if (HRESULT hr = CheckBuffer(destination, length); FAILED(hr)) return hr;
            if (length > 0) std::memset(destination, 0, Bytes(length));
            return S_OK;
        });
    }

    // Decimation from phase 0; phase receives the phase for a following block.
    HRESULT SampleDown(std::int16_t* source, std::int32_t sourceLength, std::int16_t* destination,
                       std::int32_t* destinationLength, std::int32_t factor,
                       std::int32_t* phase) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&]() -> HRESULT {
            if (HRESULT hr = CheckResampling(source, sourceLength, destination, destinationLength,
                                             factor, phase);
                FAILED(hr))
                return hr;
            std::int32_t produced = 0;
            std::int32_t nextPhase = 0;
            NativeAudio::SampleDown(source, sourceLength, destination, produced, factor, nextPhase);
            *destinationLength = produced;
            *phase = nextPhase;
            return S_OK;
        });
    }

    // Upsampling by zero insertion at phase 0; phase stays 0.
    HRESULT SampleUp(std::int16_t* source, std::int32_t sourceLength, std::int16_t* destination,
                     std::int32_t* destinationLength, std::int32_t factor,
                     std::int32_t* phase) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&]() -> HRESULT {
            if (HRESULT hr = CheckResampling(source, sourceLength, destination, destinationLength,
                                             factor, phase);
                FAILED(hr))
                return hr;
            if (std::int64_t{sourceLength} * factor > std::numeric_limits<std::int32_t>::max()) {
                return E_INVALIDARG;
            }
            std::int32_t produced = 0;
            NativeAudio::SampleUp(source, sourceLength, destination, produced, factor, 0);
            *destinationLength = produced;
            return S_OK;
        });
    }

    // sample = sample * value, formed in 32 bits and its low 16 bits kept.
    HRESULT MultiplySamples(std::int16_t value, std::int16_t* samples,
                            std::int32_t length) override {
        const Diag::CApplicationCall call;
        return tonvel::rt::AbiCall([&]() -> HRESULT {
            if (HRESULT hr = CheckBuffer(samples, length); FAILED(hr)) return hr;
            const std::int32_t factor = value;
            for (std::int32_t i = 0; i < length; ++i) {
                samples[i] = static_cast<std::int16_t>(std::int32_t{samples[i]} * factor);
            }
            return S_OK;
        });
    }

private:
    static std::size_t Bytes(std::int32_t length) {
        return static_cast<std::size_t>(length) * sizeof(std::int16_t);
    }
    // The checks decimation and upsampling share: outputs cleared first, then
    // the factor and both buffers.
    static HRESULT CheckResampling(const std::int16_t* source, std::int32_t sourceLength,
                                   const std::int16_t* destination, std::int32_t* destinationLength,
                                   std::int32_t factor, std::int32_t* phase) {
        const HRESULT first = tonvel::rt::ClearOut(destinationLength);
        const HRESULT second = tonvel::rt::ClearOut(phase);
        if (FAILED(first)) return first;
        if (FAILED(second)) return second;
        if (factor < 1) return E_INVALIDARG;
        if (HRESULT hr = CheckBuffer(source, sourceLength); FAILED(hr)) return hr;
        return CheckBuffer(destination, sourceLength > 0 ? 1 : 0);
    }
};

}  // namespace

IActivationFactory* CreateIppImplementationFactory() {
    return new IppImplementationFactory;
}

}  // namespace NativeAudio
