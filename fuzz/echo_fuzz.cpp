// Fuzz target for the echo canceller, driven through NativeAudio.EchoCanceller's
// statics as the render and capture sides of a call feed it.
//
// Input: a sequence of operations, each an operation byte (low three bits:
// the kind; bit 3: which of two cancellers; the others a variant) and its
// operands. Samples come from a source byte: the input's own bytes, a tone, a
// noise, or full-scale extremes.
// - 0 and 1: a far-end block of 0 to 4096 samples in an array up to three
//   samples longer; one variant claims more samples than the array holds or
//   passes an empty array, which must be refused;
// - 2 and 3: a near-end frame in an array of 160 samples or up to three more;
//   one variant passes a shorter array, which must be refused;
// - 4: Cancel; a cancelled canceller is started afresh by variant 1;
// - 5: a run of up to 64 frame periods on an echo path (the far end comes
//   back at the microphone delayed and weakened, with a near talker on top),
//   so that the adaptive filter and the preprocessor work on a real echo;
// - 6: null and foreign handles and a null array, which must be refused;
// - 7: the far end alone for a while, or the near end alone (the reference
//   starves and the engine must resynchronise).
//
// Every call on valid arguments must succeed; a far-end call may change only
// its `count` samples and a near-end call only the first 160; a cancelled
// canceller and a refused call change nothing. At the end every canceller is
// cancelled and released: no object and no engine may outlive the input.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/module.h"
#include "echo/echo_canceller_factory.h"
#include "echo/echo_registry.h"
#include "fuzz/fuzz_reader.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;
using TSamples = std::vector<std::int16_t>;

constexpr std::uint32_t kFrame = 160;
constexpr std::uint32_t kMaxFarBlock = 4096;

void Require(bool condition) {
    if (!condition) std::abort();
}

using tonvel::fuzz::Reader;

// `count` samples from the source the byte `kind` picks.
TSamples MakeSamples(Reader& in, std::uint32_t count) {
    const std::uint32_t kind = in.Byte();
    TSamples out(count);
    std::uint32_t state = 0x9E3779B9u ^ kind;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (kind & 3) {
            case 0:
                out[i] = static_cast<std::int16_t>(in.Word());
                break;
            case 1:
                out[i] = static_cast<std::int16_t>(
                    (kind >> 2) * 500 *
                    std::sin(0.01 * (1 + (kind >> 4)) * static_cast<double>(i)));
                break;
            case 2:
                state = state * 1664525u + 1013904223u;
                out[i] = static_cast<std::int16_t>(state >> 16);
                break;
            default:
                out[i] = (i / (1 + (kind >> 2))) % 2 ? INT16_MIN : INT16_MAX;
                break;
        }
    }
    return out;
}

// A foreign object: an inspectable that is no canceller.
class Stranger final : public tonvel::client::InspectableImplements<Stranger, IInspectable> {};

class Session {
public:
    explicit Session(IEchoCancellerStatics* statics) : statics_(statics) {
        for (auto& canceller : cancellers_) Start(canceller);
    }
    ~Session() {
        for (auto& canceller : cancellers_)
            if (!canceller.cancelled) Require(statics_->Cancel(canceller.handle.Get()) == S_OK);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Far(std::uint32_t which, TSamples samples, std::uint32_t slack, std::uint32_t variant) {
        auto& c = cancellers_[which];
        const auto count = static_cast<std::int32_t>(samples.size());
        for (std::uint32_t i = 0; i < slack; ++i) samples.push_back(static_cast<std::int16_t>(i));
        TSamples before = samples;
        HRESULT hr = S_OK;
        if (variant == 1) {
            // More than the array holds, an empty array, a negative count.
            if (samples.empty()) samples.push_back(3);
            before = samples;
            hr = statics_->AddFarEndSamples(
                c.handle.Get(), static_cast<std::uint32_t>(samples.size()), samples.data(),
                static_cast<std::int32_t>(samples.size()) + 1);
            Require(hr == E_BOUNDS);
            hr = statics_->AddFarEndSamples(c.handle.Get(), 0, samples.data(), 0);
            Require(hr == E_BOUNDS);
            hr = statics_->AddFarEndSamples(
                c.handle.Get(), static_cast<std::uint32_t>(samples.size()), samples.data(), -1);
            Require(hr == E_BOUNDS);
            Require(samples == before);
            return;
        }
        if (samples.empty()) {
            // An array holds at least one sample; count 0 is a valid call.
            samples.push_back(7);
            hr = statics_->AddFarEndSamples(c.handle.Get(), 1, samples.data(), 0);
            Require(hr == S_OK && samples[0] == 7);
            return;
        }
        hr = statics_->AddFarEndSamples(c.handle.Get(), static_cast<std::uint32_t>(samples.size()),
                                        samples.data(), count);
        Require(hr == S_OK);
        if (c.cancelled) Require(samples == before);
        for (std::size_t i = static_cast<std::size_t>(count); i < samples.size(); ++i)
            Require(samples[i] == before[i]);
    }

    void Near(std::uint32_t which, TSamples samples, std::uint32_t variant) {
        auto& c = cancellers_[which];
        const TSamples before = samples;
        const HRESULT hr = statics_->ProcessNearEndFrame(
            c.handle.Get(), static_cast<std::uint32_t>(samples.size()), samples.data());
        if (variant == 1) {
            Require(hr == E_BOUNDS && samples == before);
            return;
        }
        Require(hr == S_OK);
        if (c.cancelled) Require(samples == before);
        for (std::size_t i = kFrame; i < samples.size(); ++i) Require(samples[i] == before[i]);
    }

    void Cancel(std::uint32_t which, bool restart) {
        auto& c = cancellers_[which];
        Require(statics_->Cancel(c.handle.Get()) == S_OK);  // twice is harmless
        c.cancelled = true;
        if (restart) Start(c);
    }

    // The far end comes back 30 ms later at half strength, with a quiet near
    // talker on top; the far-end call comes first or second by the bit.
    void EchoPath(std::uint32_t which, Reader& in, std::uint32_t periods) {
        const TSamples talker = MakeSamples(in, kFrame);
        const TSamples far = MakeSamples(in, kFrame * periods);
        const bool nearFirst = (in.Byte() & 1) != 0;
        constexpr std::uint32_t kDelay = 240;
        for (std::uint32_t p = 0; p < periods; ++p) {
            TSamples farBlock(far.begin() + p * kFrame, far.begin() + (p + 1) * kFrame);
            TSamples nearFrame(kFrame);
            for (std::uint32_t i = 0; i < kFrame; ++i) {
                const std::uint32_t t = p * kFrame + i;
                const std::int32_t echo = t >= kDelay ? far[t - kDelay] / 2 : 0;
                nearFrame[i] = static_cast<std::int16_t>((echo + talker[i] / 8) / 2);
            }
            if (nearFirst) Near(which, nearFrame, 0);
            Far(which, farBlock, 0, 0);
            if (!nearFirst) Near(which, nearFrame, 0);
        }
    }

    void BadHandles(std::uint32_t which) {
        auto& c = cancellers_[which];
        TSamples samples(kFrame, 1);
        const TSamples before = samples;
        Require(statics_->Cancel(nullptr) == E_POINTER);
        Require(statics_->AddFarEndSamples(nullptr, kFrame, samples.data(), kFrame) == E_POINTER);
        Require(statics_->ProcessNearEndFrame(nullptr, kFrame, samples.data()) == E_POINTER);
        auto stranger = tonvel::client::Make<Stranger>();
        Require(statics_->Cancel(stranger.Get()) == E_NOINTERFACE);
        Require(statics_->AddFarEndSamples(stranger.Get(), kFrame, samples.data(), kFrame) ==
                E_NOINTERFACE);
        Require(statics_->ProcessNearEndFrame(stranger.Get(), kFrame, samples.data()) ==
                E_NOINTERFACE);
        Require(statics_->AddFarEndSamples(c.handle.Get(), kFrame, nullptr, 0) == E_POINTER);
        Require(statics_->ProcessNearEndFrame(c.handle.Get(), kFrame, nullptr) == E_POINTER);
        Require(samples == before);
    }

private:
    struct TCanceller {
        ComPtr<IInspectable> handle;
        bool cancelled = false;
    };

    void Start(TCanceller& c) {
        Require(statics_->Start(c.handle.Put()) == S_OK && c.handle);
        c.cancelled = false;
    }

    IEchoCancellerStatics* statics_;
    std::array<TCanceller, 2> cancellers_;
};

void Run(IEchoCancellerStatics* statics, const std::uint8_t* data, std::size_t size) {
    Session session(statics);
    Reader in(data, size);
    while (in.More()) {
        const std::uint32_t op = in.Byte();
        const std::uint32_t which = (op >> 3) & 1;
        const std::uint32_t variant = op >> 4;  // 0 to 15
        switch (op & 7) {
            case 0:
            case 1: {
                const std::uint32_t count = in.Word() % (kMaxFarBlock + 1);
                const std::uint32_t slack = in.Byte() & 3;
                session.Far(which, MakeSamples(in, count), slack, variant == 15 ? 1 : 0);
                break;
            }
            case 2:
            case 3: {
                const std::uint32_t shape = in.Byte();
                const bool shorter = variant == 15;
                const std::uint32_t length = shorter ? shape % kFrame : kFrame + (shape & 3);
                // A short array still needs one sample, or it is a null one.
                session.Near(which, MakeSamples(in, length == 0 ? 1 : length), shorter ? 1 : 0);
                break;
            }
            case 4:
                session.Cancel(which, (variant & 1) != 0);
                break;
            case 5:
                session.EchoPath(which, in, 1 + in.Byte() % 64);
                break;
            case 6:
                session.BadHandles(which);
                break;
            default: {
                const std::uint32_t periods = 1 + in.Byte() % 32;
                for (std::uint32_t p = 0; p < periods; ++p) {
                    if (variant & 1)
                        session.Far(which, TSamples(kFrame, 1000), 0, 0);
                    else
                        session.Near(which, TSamples(kFrame, 1000), 0);
                }
                break;
            }
        }
    }
}

ComPtr<IEchoCancellerStatics> Statics() {
    auto factory = ComPtr<IActivationFactory>::Attach(CreateEchoCancellerFactory());
    ComPtr<IEchoCancellerStatics> statics;
    Require(factory.As(&statics) == S_OK);
    return statics;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t objects = Component::ModuleObjectCount();
    const std::size_t engines = CEchoRegistry::Instance().Count();
    {
        ComPtr<IEchoCancellerStatics> statics = Statics();
        Run(statics.Get(), data, size);
    }
    Require(CEchoRegistry::Instance().Count() == engines);
    Require(Component::ModuleObjectCount() == objects);
    return 0;
}
