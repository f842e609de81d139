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
// - 5: a run of up to 16 frame periods on an echo path (the far end comes
//   back at the microphone delayed and weakened, with a near talker on top),
//   so that the adaptive filter and the preprocessor work on a real echo;
// - 6: null and foreign handles and a null array, which must be refused;
// - 7: the far end alone for up to 16 periods, or the near end alone (the
//   reference starves; 13 periods past the warm-up and the engine must
//   resynchronise).
// A canceller is started when an operation first names it.
//
// Every call on valid arguments must succeed; a far-end call may change only
// its `count` samples and a near-end call only the first 160; a cancelled
// canceller and a refused call change nothing. After every call the
// canceller's figures (the statics' diagnostic extension) count exactly the
// far-end samples and near-end frames that reached its engine since its
// start, cancel no more frames than came, keep the reference's fill and
// deficit in their bounds, and stay as they were once it is cancelled. At the
// end every canceller is cancelled and released: no object and no engine may
// outlive the input.
//
// Why a budget: a frame the engine cancels runs speexdsp's 700 ms filter and
// its preprocessor, 44 us a frame even without the sanitizers, and a start
// allocates both states afresh. Unbounded, inputs ran tens of frames each and
// the fuzzer managed about 200 inputs a second. So every input has a budget
// of work, and it ends at the first call the rest of the budget cannot pay
// for. The budget holds one start, a warm-up, the 13 starved frames of a
// resynchronisation and a few calls after it; or two cancellers with some
// eight cancelled frames each.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/com_ptr.h>
#include <tonvel/echo_diagnostics.h>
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
constexpr std::uint32_t kMaxPeriods = 16;

// The work an input may do and what each call costs, in microseconds as the
// fuzz preset (address and undefined sanitizers) runs it, measured on inputs
// of one kind of call each.
constexpr std::int32_t kBudget = 1200;
constexpr std::int32_t kStartCost = 80;       // Start and its Cancel: speexdsp's states
constexpr std::int32_t kFrameCost = 60;       // a near-end frame the engine cancels
constexpr std::int32_t kCallCost = 3;         // any other call that reaches the engine
constexpr std::int32_t kRefusalCost = 4;      // a refused call unwinds an exception
constexpr std::int32_t kSamplesPerCost = 48;  // far-end samples made, fed and checked

// This program's own loops over samples: no coverage feedback there, where
// tracing every comparison cost more than the engine's far-end path.
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

void Require(bool condition) {
    if (!condition) std::abort();
}

using tonvel::fuzz::Reader;

// One cycle of a sine, for tones without a sin() per sample.
const std::array<float, 1024>& SineTable() {
    static const std::array<float, 1024> table = [] {
        std::array<float, 1024> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) /
                                               static_cast<double>(t.size())));
        return t;
    }();
    return table;
}

// `count` samples from the source the byte `kind` picks, with room for a
// few more.
FUZZ_NO_COVERAGE TSamples MakeSamples(Reader& in, std::uint32_t count) {
    const std::uint32_t kind = in.Byte();
    TSamples out;
    out.reserve(count + 3);
    out.resize(count);
    switch (kind & 3) {
        case 0:
            for (auto& sample : out) sample = static_cast<std::int16_t>(in.Word());
            break;
        case 1: {
            // 0.01 to 0.16 radians a sample, in 1/2^32 of a cycle.
            const auto& sine = SineTable();
            const float amplitude = static_cast<float>((kind >> 2) * 500);
            const auto step = static_cast<std::uint32_t>(0.01 * (1 + (kind >> 4)) /
                                                         (2 * std::numbers::pi) * 4294967296.0);
            std::uint32_t phase = 0;
            for (auto& sample : out) {
                sample = static_cast<std::int16_t>(amplitude * sine[phase >> 22]);
                phase += step;
            }
            break;
        }
        case 2: {
            std::uint32_t state = 0x9E3779B9u ^ kind;
            for (auto& sample : out) {
                state = state * 1664525u + 1013904223u;
                sample = static_cast<std::int16_t>(state >> 16);
            }
            break;
        }
        default: {
            const std::uint32_t run = 1 + (kind >> 2);
            for (std::uint32_t i = 0; i < count; ++i)
                out[i] = (i / run) % 2 ? INT16_MIN : INT16_MAX;
            break;
        }
    }
    return out;
}

// Period `p` at the microphone: the far end 30 ms earlier at half strength
// and a quiet near talker.
FUZZ_NO_COVERAGE TSamples Microphone(const TSamples& far, const TSamples& talker, std::uint32_t p) {
    constexpr std::uint32_t kDelay = 240;
    TSamples frame(kFrame);
    for (std::uint32_t i = 0; i < kFrame; ++i) {
        const std::uint32_t t = p * kFrame + i;
        const std::int32_t echo = t >= kDelay ? far[t - kDelay] / 2 : 0;
        frame[i] = static_cast<std::int16_t>((echo + talker[i] / 8) / 2);
    }
    return frame;
}

// A foreign object: an inspectable that is no canceller.
class Stranger final : public tonvel::client::InspectableImplements<Stranger, IInspectable> {};

class Session {
public:
    explicit Session(IEchoCancellerStatics* statics) : statics_(statics) {
        Require(ComPtr<IEchoCancellerStatics>(statics).As(&diagnostics_) == S_OK);
    }
    ~Session() {
        for (auto& canceller : cancellers_)
            if (canceller.handle && !canceller.cancelled)
                Require(statics_->Cancel(canceller.handle.Get()) == S_OK);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // True once a call did not fit the budget: the input ends there.
    bool Spent() const noexcept { return spent_; }

    void Far(std::uint32_t which, TSamples samples, std::uint32_t slack, std::uint32_t variant) {
        const auto count = static_cast<std::int32_t>(samples.size());
        const std::int32_t work =
            static_cast<std::int32_t>(samples.size() + slack) / kSamplesPerCost;
        auto* c = Use(which, variant == 1 ? 3 * kRefusalCost + work : kCallCost + work);
        if (!c) return;
        for (std::uint32_t i = 0; i < slack; ++i) samples.push_back(static_cast<std::int16_t>(i));
        TSamples before = samples;
        HRESULT hr = S_OK;
        if (variant == 1) {
            // More than the array holds, an empty array, a negative count.
            if (samples.empty()) samples.push_back(3);
            before = samples;
            hr = statics_->AddFarEndSamples(
                c->handle.Get(), static_cast<std::uint32_t>(samples.size()), samples.data(),
                static_cast<std::int32_t>(samples.size()) + 1);
            Require(hr == E_BOUNDS);
            hr = statics_->AddFarEndSamples(c->handle.Get(), 0, samples.data(), 0);
            Require(hr == E_BOUNDS);
            hr = statics_->AddFarEndSamples(
                c->handle.Get(), static_cast<std::uint32_t>(samples.size()), samples.data(), -1);
            Require(hr == E_BOUNDS);
            Require(samples == before);
            CheckFigures(*c);
            return;
        }
        c->Reached(c->farCalls);
        if (!c->cancelled) c->farSamples += static_cast<std::uint64_t>(count);
        if (samples.empty()) {
            // An array holds at least one sample; count 0 is a valid call.
            samples.push_back(7);
            hr = statics_->AddFarEndSamples(c->handle.Get(), 1, samples.data(), 0);
            Require(hr == S_OK && samples[0] == 7);
            CheckFigures(*c);
            return;
        }
        hr = statics_->AddFarEndSamples(c->handle.Get(), static_cast<std::uint32_t>(samples.size()),
                                        samples.data(), count);
        Require(hr == S_OK);
        if (c->cancelled) Require(samples == before);
        Require(std::equal(samples.begin() + count, samples.end(), before.begin() + count));
        CheckFigures(*c);
    }

    void Near(std::uint32_t which, TSamples samples, std::uint32_t variant) {
        auto* c = Use(which, 0);
        if (!c) return;
        if (!Spend(variant == 1 ? kRefusalCost : c->Warm() ? kFrameCost : kCallCost)) return;
        const TSamples before = samples;
        const HRESULT hr = statics_->ProcessNearEndFrame(
            c->handle.Get(), static_cast<std::uint32_t>(samples.size()), samples.data());
        if (variant == 1) {
            Require(hr == E_BOUNDS && samples == before);
            CheckFigures(*c);
            return;
        }
        c->Reached(c->nearCalls);
        if (!c->cancelled) ++c->nearFrames;
        Require(hr == S_OK);
        if (c->cancelled) Require(samples == before);
        Require(std::equal(samples.begin() + kFrame, samples.end(), before.begin() + kFrame));
        CheckFigures(*c);
    }

    void Cancel(std::uint32_t which, bool restart) {
        auto* c = Use(which, restart ? kCallCost + kStartCost : kCallCost);
        if (!c) return;
        Require(statics_->Cancel(c->handle.Get()) == S_OK);  // twice is harmless
        c->cancelled = true;
        CheckFigures(*c);  // those of the last call
        if (restart) Start(*c);
    }

    // Periods of an echo path, the microphone's frames made by Microphone;
    // the near-end call comes first or second by the bit.
    void EchoPath(std::uint32_t which, Reader& in, std::uint32_t periods) {
        const TSamples talker = MakeSamples(in, kFrame);
        const TSamples far = MakeSamples(in, kFrame * periods);
        const bool nearFirst = (in.Byte() & 1) != 0;
        for (std::uint32_t p = 0; p < periods && !spent_; ++p) {
            TSamples farBlock(far.begin() + p * kFrame, far.begin() + (p + 1) * kFrame);
            TSamples nearFrame = Microphone(far, talker, p);
            if (nearFirst) Near(which, std::move(nearFrame), 0);
            Far(which, std::move(farBlock), 0, 0);
            if (!nearFirst) Near(which, std::move(nearFrame), 0);
        }
    }

    void BadHandles(std::uint32_t which) {
        auto* c = Use(which, 8 * kRefusalCost);
        if (!c) return;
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
        Require(statics_->AddFarEndSamples(c->handle.Get(), kFrame, nullptr, 0) == E_POINTER);
        Require(statics_->ProcessNearEndFrame(c->handle.Get(), kFrame, nullptr) == E_POINTER);
        Require(samples == before);
        TEchoStatistics figures{};
        figures.phase = 7;
        Require(diagnostics_->GetStatistics(nullptr, &figures) == E_POINTER && figures.phase == 0);
        figures.phase = 7;
        Require(diagnostics_->GetStatistics(stranger.Get(), &figures) == E_NOINTERFACE &&
                figures.phase == 0);
        Require(diagnostics_->GetStatistics(c->handle.Get(), nullptr) == E_POINTER);
        CheckFigures(*c);
    }

private:
    struct TCanceller {
        ComPtr<IInspectable> handle;
        bool cancelled = false;
        // Calls that reached the engine since its start, as it counts them
        // while it warms up: after two of each it cancels every frame. The
        // warm-up after a resynchronisation is not followed, so such frames
        // are paid for at the full price.
        std::int32_t farCalls = 0;
        std::int32_t nearCalls = 0;
        // What reached the engine since its start, and its figures at the
        // last check (at Cancel, once cancelled).
        std::uint64_t farSamples = 0;
        std::uint64_t nearFrames = 0;
        TEchoStatistics figures{};

        bool Warm() const noexcept { return !cancelled && farCalls > 1 && nearCalls > 1; }
        void Reached(std::int32_t& calls) noexcept {
            if (!cancelled && !Warm()) ++calls;
        }
    };

    static bool Same(const TEchoStatistics& a, const TEchoStatistics& b) noexcept {
        return a.fillBytes == b.fillBytes && a.deficitBytes == b.deficitBytes &&
               a.phase == b.phase && a.resynchronisations == b.resynchronisations &&
               a.farEndSamples == b.farEndSamples && a.nearEndFrames == b.nearEndFrames &&
               a.framesCancelled == b.framesCancelled;
    }

    void CheckFigures(TCanceller& c) {
        TEchoStatistics now{};
        Require(diagnostics_->GetStatistics(c.handle.Get(), &now) == S_OK);
        if (c.cancelled) {
            Require(Same(now, c.figures));
            return;
        }
        const TEchoStatistics& was = c.figures;
        Require(now.farEndSamples == c.farSamples && now.nearEndFrames == c.nearFrames);
        // One call cancels at most one frame and resynchronises at most once.
        Require(now.framesCancelled >= was.framesCancelled &&
                now.framesCancelled <= was.framesCancelled + 1 &&
                now.framesCancelled <= now.nearEndFrames);
        Require(now.resynchronisations >= was.resynchronisations &&
                now.resynchronisations <= was.resynchronisations + 1);
        Require(now.phase >= 1 && now.phase <= 3);
        Require(now.fillBytes >= 0 && now.fillBytes <= 16384);
        Require(now.deficitBytes >= 0 && now.deficitBytes <= 3200);
        if (now.resynchronisations != was.resynchronisations)
            Require(now.phase == 2 && now.fillBytes == 800 && now.deficitBytes == 0);
        c.figures = now;
    }

    bool Spend(std::int32_t cost) {
        if (spent_ || cost > left_) {
            spent_ = true;
            return false;
        }
        left_ -= cost;
        return true;
    }

    // The canceller `which`, started on first use, once `cost` and a first
    // start are paid for; null when the budget cannot pay.
    TCanceller* Use(std::uint32_t which, std::int32_t cost) {
        auto& c = cancellers_[which];
        if (!Spend(cost + (c.handle ? 0 : kStartCost))) return nullptr;
        if (!c.handle) Start(c);
        return &c;
    }

    void Start(TCanceller& c) {
        Require(statics_->Start(c.handle.Put()) == S_OK && c.handle);
        c.cancelled = false;
        c.farCalls = 0;
        c.nearCalls = 0;
        c.farSamples = 0;
        c.nearFrames = 0;
        Require(diagnostics_->GetStatistics(c.handle.Get(), &c.figures) == S_OK);
        Require(Same(c.figures, TEchoStatistics{800, 0, 1, 0, 0, 0, 0}));
    }

    IEchoCancellerStatics* statics_;
    ComPtr<IEchoCancellerDiagnostics> diagnostics_;
    std::array<TCanceller, 2> cancellers_;
    std::int32_t left_ = kBudget;
    bool spent_ = false;
};

void Run(IEchoCancellerStatics* statics, const std::uint8_t* data, std::size_t size) {
    Session session(statics);
    Reader in(data, size);
    while (in.More() && !session.Spent()) {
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
                session.EchoPath(which, in, 1 + in.Byte() % kMaxPeriods);
                break;
            case 6:
                session.BadHandles(which);
                break;
            default: {
                const std::uint32_t periods = 1 + in.Byte() % kMaxPeriods;
                for (std::uint32_t p = 0; p < periods && !session.Spent(); ++p) {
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
