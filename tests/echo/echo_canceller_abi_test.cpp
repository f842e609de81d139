// NativeAudio.EchoCanceller as an application drives it: the statics, their
// argument checks, in-place processing of the caller's arrays, independent
// cancellers, the handle's lifetime, a converging canceller on a synthetic
// echo path, the two feeding threads of a call racing Cancel, and the
// diagnostic extension's figures through warm-up, starvation and
// resynchronisation, read from a third thread as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/echo_diagnostics.h>
#include <tonvel/native_audio.h>

#include "platform/host/host_control.h"
#include "tests/echo/echo_path.h"
#include "tests/support/component_fixture.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;
using TFrame = std::vector<std::int16_t>;

TFrame ToneFrame(int index, std::size_t length = 160) {
    TFrame frame(length);
    for (std::size_t i = 0; i < length; ++i)
        frame[i] = static_cast<std::int16_t>(
            6000 * std::sin(0.05 * static_cast<double>(index * 160 + static_cast<int>(i))) + 300);
    return frame;
}

// The figures as one comparable, printable value.
auto Figures(const TEchoStatistics& s) {
    return std::make_tuple(s.fillBytes, s.deficitBytes, s.phase, s.resynchronisations,
                           s.farEndSamples, s.nearEndFrames, s.framesCancelled);
}

std::size_t Count(const std::u16string& text, const std::u16string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class EchoCancellerTest : public tonvel::test::ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        tonvel::host::CaptureDebugOutput(true);
        tonvel::host::TakeDebugOutput();
        statics_ = StaticsOf<IEchoCancellerStatics>(kClassEchoCanceller);
        ASSERT_EQ(statics_.As(&diagnostics_), S_OK);
    }
    void TearDown() override {
        diagnostics_ = nullptr;
        statics_ = nullptr;
        tonvel::host::CaptureDebugOutput(false);
        ComponentTest::TearDown();
    }

    ComPtr<IInspectable> Start() {
        ComPtr<IInspectable> canceller;
        EXPECT_EQ(statics_->Start(canceller.Put()), S_OK);
        EXPECT_TRUE(canceller);
        return canceller;
    }
    HRESULT Far(IInspectable* canceller, TFrame& samples) {
        return statics_->AddFarEndSamples(canceller, static_cast<std::uint32_t>(samples.size()),
                                          samples.data(),
                                          static_cast<std::int32_t>(samples.size()));
    }
    HRESULT Near(IInspectable* canceller, TFrame& samples) {
        return statics_->ProcessNearEndFrame(canceller, static_cast<std::uint32_t>(samples.size()),
                                             samples.data());
    }
    TEchoStatistics Read(IInspectable* canceller) {
        TEchoStatistics figures{};
        EXPECT_EQ(diagnostics_->GetStatistics(canceller, &figures), S_OK);
        return figures;
    }
    // far, near, far, near: the calls that are only counted.
    void WarmUp(IInspectable* canceller) {
        for (int i = 0; i < 2; ++i) {
            TFrame far(160, 900);
            ASSERT_EQ(Far(canceller, far), S_OK);
            TFrame near = ToneFrame(i);
            ASSERT_EQ(Near(canceller, near), S_OK);
            ASSERT_EQ(near, ToneFrame(i));
        }
    }

    ComPtr<IEchoCancellerStatics> statics_;
    ComPtr<IEchoCancellerDiagnostics> diagnostics_;
};

TEST_F(EchoCancellerTest, StartAndCancelTraceTheirScopesAndTheHandleSaysGoodbyeOnce) {
    auto sink = tonvel::client::Make<tonvel::test::RecordingSink>();
    auto environment = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    ASSERT_EQ(environment->SetTraceSink(sink.Get()), S_OK);
    ComPtr<IInspectable> canceller = Start();
    EXPECT_EQ(tonvel::test::ClassNameOf(canceller.Get()), u"NativeAudio.EchoCanceller");
    EXPECT_EQ(statics_->Cancel(canceller.Get()), S_OK);
    EXPECT_EQ(statics_->Cancel(canceller.Get()), S_OK) << "a second Cancel is harmless";
    ASSERT_EQ(environment->SetTraceSink(nullptr), S_OK);
    EXPECT_EQ(sink->Lines(),
              (std::vector<std::u16string>{
                  u"Write:NativeAudio::EchoCanceller::Start", u"Indent", u"Unindent",
                  u"Write:NativeAudio::EchoCanceller::Cancel", u"Indent", u"Unindent",
                  u"Write:NativeAudio::EchoCanceller::Cancel", u"Indent", u"Unindent"}));
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"") << "Cancel does not end the handle";
    canceller = nullptr;
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"EchoCanceller desctructed\n");

    EXPECT_EQ(statics_->Start(nullptr), E_POINTER);
}

TEST_F(EchoCancellerTest, BadArgumentsChangeNothingAndACancelledHandleLeavesSamplesAlone) {
    ComPtr<IInspectable> canceller = Start();
    WarmUp(canceller.Get());
    auto foreign = tonvel::client::Make<tonvel::test::RecordingSink>();
    IInspectable* const active = canceller.Get();
    IInspectable* const other = static_cast<IInspectable*>(foreign.Get());
    std::int16_t one = 5;
    struct {
        const char* name;
        bool nearEnd;
        IInspectable* canceller;
        std::uint32_t length;
        bool withStorage;
        std::int32_t count;
        HRESULT result;
    } const cases[] = {
        {"far_null_canceller", false, nullptr, 160, true, 160, E_POINTER},
        {"far_foreign_canceller", false, other, 160, true, 160, E_NOINTERFACE},
        {"far_no_storage", false, active, 0, false, 0, E_POINTER},
        {"far_empty_array", false, active, 0, true, 0, E_BOUNDS},
        {"far_count_beyond_array", false, active, 160, true, 161, E_BOUNDS},
        {"far_negative_count", false, active, 160, true, -1, E_BOUNDS},
        {"near_null_canceller", true, nullptr, 160, true, 0, E_POINTER},
        {"near_foreign_canceller", true, other, 160, true, 0, E_NOINTERFACE},
        {"near_no_storage", true, active, 0, false, 0, E_POINTER},
        {"near_empty_array", true, active, 0, true, 0, E_BOUNDS},
        {"near_short_array", true, active, 159, true, 0, E_BOUNDS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFrame samples = ToneFrame(7);
        std::int16_t* data = c.withStorage ? (c.length ? samples.data() : &one) : nullptr;
        const HRESULT hr = c.nearEnd
                               ? statics_->ProcessNearEndFrame(c.canceller, c.length, data)
                               : statics_->AddFarEndSamples(c.canceller, c.length, data, c.count);
        EXPECT_EQ(hr, c.result);
        EXPECT_EQ(samples, ToneFrame(7));
        EXPECT_EQ(one, 5);
    }
    EXPECT_EQ(statics_->Cancel(nullptr), E_POINTER);
    EXPECT_EQ(statics_->Cancel(other), E_NOINTERFACE);

    // None of them reached the engine: the first active frame still finds
    // 800 bytes of silence, so its output is that of a canceller that saw
    // only the warm-up.
    ComPtr<IInspectable> twin = Start();
    WarmUp(twin.Get());
    TFrame near = ToneFrame(2), twinNear = ToneFrame(2);
    ASSERT_EQ(Near(canceller.Get(), near), S_OK);
    ASSERT_EQ(Near(twin.Get(), twinNear), S_OK);
    EXPECT_NE(near, ToneFrame(2)) << "the third near-end frame is cleaned";
    EXPECT_EQ(near, twinNear);

    ASSERT_EQ(statics_->Cancel(canceller.Get()), S_OK);
    TFrame far = ToneFrame(3);
    EXPECT_EQ(Far(canceller.Get(), far), S_OK);
    EXPECT_EQ(far, ToneFrame(3));
    near = ToneFrame(4);
    EXPECT_EQ(Near(canceller.Get(), near), S_OK);
    EXPECT_EQ(near, ToneFrame(4));
    EXPECT_EQ(statics_->Cancel(twin.Get()), S_OK);
}

TEST_F(EchoCancellerTest, ProcessesOnlyTheCountedFarEndAndTheFirstNearEndFrameInPlace) {
    ComPtr<IInspectable> canceller = Start();
    // Count 0 still counts as a far-end call during the warm-up.
    for (int i = 0; i < 2; ++i) {
        TFrame far(10, 900);
        ASSERT_EQ(statics_->AddFarEndSamples(canceller.Get(), 10, far.data(), 0), S_OK);
        TFrame near = ToneFrame(i);
        ASSERT_EQ(Near(canceller.Get(), near), S_OK);
        EXPECT_EQ(near, ToneFrame(i));
    }
    // Active: the far end is DC-filtered in place, up to the count only.
    TFrame far(200, 1000);
    ASSERT_EQ(statics_->AddFarEndSamples(canceller.Get(), 200, far.data(), 150), S_OK);
    EXPECT_EQ(far[0], 1000);
    EXPECT_EQ(far[1], 999);
    EXPECT_LT(far[149], 1000);
    EXPECT_EQ(TFrame(far.begin() + 150, far.end()), TFrame(50, 1000));

    TFrame wide = ToneFrame(2, 320);
    ASSERT_EQ(Near(canceller.Get(), wide), S_OK);
    const TFrame original = ToneFrame(2, 320);
    EXPECT_NE(TFrame(wide.begin(), wide.begin() + 160),
              TFrame(original.begin(), original.begin() + 160));
    EXPECT_EQ(TFrame(wide.begin() + 160, wide.end()),
              TFrame(original.begin() + 160, original.end()));
    EXPECT_EQ(statics_->Cancel(canceller.Get()), S_OK);
}

TEST_F(EchoCancellerTest, TwoCancellersAreIndependentAndCancellingOneLeavesTheOther) {
    // b and its twin c get the same calls; a gets other calls, then is
    // cancelled half-way. b must stay equal to c throughout.
    ComPtr<IInspectable> a = Start(), b = Start(), c = Start();
    const auto scenario = tonvel::test::MakeEchoScenario(false);
    for (std::size_t frame = 0; frame < 150; ++frame) {
        const auto at = scenario.farEnd.begin() + static_cast<std::ptrdiff_t>(frame * 160);
        const auto mic = scenario.microphone.begin() + static_cast<std::ptrdiff_t>(frame * 160);
        if (frame == 75) {
            ASSERT_EQ(statics_->Cancel(a.Get()), S_OK);
        }
        TFrame aFar(160, static_cast<std::int16_t>(frame * 37)),
            aNear = ToneFrame(static_cast<int>(frame));
        ASSERT_EQ(Far(a.Get(), aFar), S_OK);
        TFrame bFar(at, at + 160), cFar(at, at + 160);
        ASSERT_EQ(Far(b.Get(), bFar), S_OK);
        ASSERT_EQ(Far(c.Get(), cFar), S_OK);
        ASSERT_EQ(bFar, cFar);
        ASSERT_EQ(Near(a.Get(), aNear), S_OK);
        TFrame bNear(mic, mic + 160), cNear(mic, mic + 160);
        ASSERT_EQ(Near(b.Get(), bNear), S_OK);
        ASSERT_EQ(Near(c.Get(), cNear), S_OK);
        ASSERT_EQ(bNear, cNear) << frame;
        if (frame >= 75) {
            ASSERT_EQ(aNear, ToneFrame(static_cast<int>(frame)));
        }
    }
    EXPECT_EQ(statics_->Cancel(b.Get()), S_OK);
    EXPECT_EQ(statics_->Cancel(c.Get()), S_OK);
}

TEST_F(EchoCancellerTest, AHandleDroppedWithoutCancelLeavesItsEngineToTheUnload) {
    // The registry still owns the engine; the unload releases it (the address
    // sanitizer's leak check watches this test).
    ComPtr<IInspectable> canceller = Start();
    WarmUp(canceller.Get());
    TFrame far = ToneFrame(5);
    ASSERT_EQ(Far(canceller.Get(), far), S_OK);
    canceller = nullptr;
    EXPECT_EQ(Count(tonvel::host::TakeDebugOutput(), u"EchoCanceller desctructed\n"), 1u);
}

// Far-end speech through the synthetic room into the microphone; after two
// seconds the cleaned near end carries far less energy than the raw one.
TEST_F(EchoCancellerTest, ConvergesOnASyntheticEchoPathAndKeepsTheNearTalker) {
    for (const bool doubleTalk : {false, true}) {
        SCOPED_TRACE(doubleTalk ? "double talk" : "single talk");
        const auto s = tonvel::test::MakeEchoScenario(doubleTalk);
        ComPtr<IInspectable> canceller = Start();
        std::vector<std::int16_t> cleaned(s.microphone.size());
        for (std::size_t at = 0; at < s.farEnd.size(); at += 160) {
            TFrame far(s.farEnd.begin() + static_cast<std::ptrdiff_t>(at),
                       s.farEnd.begin() + static_cast<std::ptrdiff_t>(at + 160));
            ASSERT_EQ(Far(canceller.Get(), far), S_OK);
            TFrame near(s.microphone.begin() + static_cast<std::ptrdiff_t>(at),
                        s.microphone.begin() + static_cast<std::ptrdiff_t>(at + 160));
            ASSERT_EQ(Near(canceller.Get(), near), S_OK);
            std::copy(near.begin(), near.end(), cleaned.begin() + static_cast<std::ptrdiff_t>(at));
        }
        ASSERT_EQ(statics_->Cancel(canceller.Get()), S_OK);
        if (!doubleTalk) {
            const double erle = tonvel::test::Erle(s, cleaned, tonvel::test::kConvergenceSamples,
                                                   s.microphone.size());
            std::printf("single-talk ERLE after 2 s: %.1f dB\n", erle);
            // Measured 19.2 dB (the filter is still converging: 17 dB at 2 s,
            // 20 to 25 dB from 4 s on); the margin allows for the library's
            // numerical differences between builds.
            EXPECT_GE(erle, 15.0);
        } else {
            const auto figures = tonvel::test::DoubleTalk(s, cleaned);
            std::printf("double talk: near talker %.1f dB, echo loss %.1f dB\n",
                        figures.speechSurvivalDb, figures.echoLossDb);
            // Measured -2.7 dB.
            EXPECT_GE(figures.speechSurvivalDb, -6.0) << "the near talker comes through";
        }
    }
}

// A render thread feeds the far end and a capture thread the near end of one
// canceller while the application cancels it: no call races another (the
// thread sanitizer watches), and every frame after Cancel returned is left
// as it was.
TEST_F(EchoCancellerTest, FeedingThreadsAndCancelOnOneCancellerNeverRace) {
    ComPtr<IInspectable> canceller = Start();
    IInspectable* const handle = canceller.Get();
    std::atomic<bool> cancelled{false};
    std::atomic<int> nearFrames{0};
    std::atomic<int> failures{0};
    std::atomic<int> changedAfterCancel{0};
    std::thread render([&] {
        for (int i = 0; i < 400; ++i) {
            TFrame far = ToneFrame(i);
            if (Far(handle, far) != S_OK) ++failures;
        }
    });
    std::thread capture([&] {
        for (int i = 0; i < 400; ++i) {
            const bool after = cancelled.load(std::memory_order_acquire);
            TFrame near = ToneFrame(i + 1000);
            if (Near(handle, near) != S_OK) ++failures;
            if (after && near != ToneFrame(i + 1000)) ++changedAfterCancel;
            nearFrames.fetch_add(1, std::memory_order_release);
        }
    });
    while (nearFrames.load(std::memory_order_acquire) < 200) std::this_thread::yield();
    ASSERT_EQ(statics_->Cancel(handle), S_OK);
    cancelled.store(true, std::memory_order_release);
    render.join();
    capture.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(changedAfterCancel.load(), 0);
}

}  // namespace

namespace {

// One canceller through its life, step by step: each row makes a far-end call
// of the given count (none for kNoFar), then the given number of near-end
// frames, and gives the figures that follow. A second canceller that is
// given nothing keeps the figures of a new one throughout.
TEST_F(EchoCancellerTest, StatisticsFollowTheReferenceThroughWarmUpStarvationAndResynchronisation) {
    constexpr std::int32_t kNoFar = -1;
    struct {
        const char* name;
        std::int32_t farCount;
        int nearFrames;
        TEchoStatistics
            after;  // fill, deficit, phase, resyncs, far samples, near frames, cancelled
    } const steps[] = {
        {"new canceller", kNoFar, 0, {800, 0, 1, 0, 0, 0, 0}},
        {"first far-end call: counted only", 160, 0, {800, 0, 1, 0, 160, 0, 0}},
        {"first near-end frame: counted only", kNoFar, 1, {800, 0, 1, 0, 160, 1, 0}},
        {"second far-end call", 160, 0, {800, 0, 1, 0, 320, 1, 0}},
        {"second near-end frame ends the warm-up", kNoFar, 1, {800, 0, 3, 0, 320, 2, 0}},
        {"an active far end is queued", 100, 0, {1000, 0, 3, 0, 420, 2, 0}},
        {"a count of 0 queues nothing", 0, 0, {1000, 0, 3, 0, 420, 2, 0}},
        {"three frames cancelled", kNoFar, 3, {40, 0, 3, 0, 420, 5, 3}},
        {"a short reference is zero-completed and owed", kNoFar, 1, {0, 280, 3, 0, 420, 6, 4}},
        {"the oldest new far end pays the deficit", 100, 0, {0, 80, 3, 0, 520, 6, 4}},
        {"what is left once it is paid is queued", 100, 0, {120, 0, 3, 0, 620, 6, 4}},
        {"ten starved frames owe 3080 bytes", kNoFar, 10, {0, 3080, 3, 0, 620, 16, 14}},
        {"past 3200 bytes it resynchronises", kNoFar, 1, {800, 0, 2, 1, 620, 17, 14}},
        {"far end after it: counted only", 160, 0, {800, 0, 2, 1, 780, 17, 14}},
        {"near end after it: counted only", kNoFar, 1, {800, 0, 2, 1, 780, 18, 14}},
        {"the second call of each side resumes", 160, 1, {800, 0, 3, 1, 940, 19, 14}},
        {"cancelling against the fresh silence", kNoFar, 1, {480, 0, 3, 1, 940, 20, 15}},
    };
    ComPtr<IInspectable> canceller = Start(), idle = Start();
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.farCount != kNoFar) {
            TFrame far = ToneFrame(index, std::max<std::size_t>(1, step.farCount));
            ASSERT_EQ(
                statics_->AddFarEndSamples(canceller.Get(), static_cast<std::uint32_t>(far.size()),
                                           far.data(), step.farCount),
                S_OK);
        }
        for (int i = 0; i < step.nearFrames; ++i) {
            TFrame near = ToneFrame(index++);
            ASSERT_EQ(Near(canceller.Get(), near), S_OK);
        }
        EXPECT_EQ(Figures(Read(canceller.Get())), Figures(step.after));
        EXPECT_EQ(Figures(Read(idle.Get())), Figures(steps[0].after));
    }

    // Cancel keeps the last figures; calls after it change none of them.
    const TEchoStatistics last = steps[std::size(steps) - 1].after;
    ASSERT_EQ(statics_->Cancel(canceller.Get()), S_OK);
    EXPECT_EQ(Figures(Read(canceller.Get())), Figures(last));
    TFrame far = ToneFrame(1), near = ToneFrame(2);
    ASSERT_EQ(Far(canceller.Get(), far), S_OK);
    ASSERT_EQ(Near(canceller.Get(), near), S_OK);
    ASSERT_EQ(statics_->Cancel(canceller.Get()), S_OK);
    EXPECT_EQ(Figures(Read(canceller.Get())), Figures(last));
    EXPECT_EQ(statics_->Cancel(idle.Get()), S_OK);
}

TEST_F(EchoCancellerTest, StatisticsRefuseBadArgumentsClearTheirResultAndChangeNothing) {
    ComPtr<IInspectable> canceller = Start();
    WarmUp(canceller.Get());
    TFrame far(50, 100);
    ASSERT_EQ(Far(canceller.Get(), far), S_OK);
    const TEchoStatistics before = Read(canceller.Get());
    auto foreign = tonvel::client::Make<tonvel::test::RecordingSink>();
    ComPtr<IInspectable> codecs;
    ASSERT_EQ(Lib().Factory(kClassCCodecs)->ActivateInstance(codecs.Put()), S_OK);
    struct {
        const char* name;
        IInspectable* canceller;
        bool withResult;
        HRESULT result;
    } const cases[] = {
        {"null canceller", nullptr, true, E_POINTER},
        {"application object", static_cast<IInspectable*>(foreign.Get()), true, E_NOINTERFACE},
        {"another class's object", codecs.Get(), true, E_NOINTERFACE},
        {"the statics themselves", static_cast<IInspectable*>(diagnostics_.Get()), true,
         E_NOINTERFACE},
        {"null result", canceller.Get(), false, E_POINTER},
        {"null canceller and result", nullptr, false, E_POINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEchoStatistics figures;
        std::memset(&figures, 0xA5, sizeof figures);
        EXPECT_EQ(diagnostics_->GetStatistics(c.canceller, c.withResult ? &figures : nullptr),
                  c.result);
        if (c.withResult) {
            EXPECT_EQ(Figures(figures), Figures(TEchoStatistics{})) << "cleared";
        }
    }
    EXPECT_EQ(Figures(Read(canceller.Get())), Figures(before)) << "no row reached the engine";
    TEchoStatistics figures;
    std::memset(&figures, 0xA5, sizeof figures);
    ASSERT_EQ(diagnostics_->GetStatistics(canceller.Get(), &figures), S_OK);
    EXPECT_EQ(Figures(figures), Figures(before)) << "every field written";
    EXPECT_EQ(statics_->Cancel(canceller.Get()), S_OK);
}

// The statics object answers the extension and lists it; a canceller handle
// and the other classes' statics do not. Holding only the extension keeps
// the component loaded, like any object of it.
TEST_F(EchoCancellerTest, TheStaticsAnswerTheDiagnosticsAndHoldTheComponentLikeAnyObject) {
    ComPtr<IInspectable> fromDiagnostics, fromStatics;
    ASSERT_EQ(diagnostics_.As(&fromDiagnostics), S_OK);
    ASSERT_EQ(statics_.As(&fromStatics), S_OK);
    EXPECT_EQ(fromDiagnostics.Get(), fromStatics.Get()) << "one object";
    ComPtr<IEchoCancellerStatics> back;
    EXPECT_EQ(diagnostics_.As(&back), S_OK);
    EXPECT_EQ(back.Get(), statics_.Get());

    std::uint32_t count = 0;
    IID* iids = nullptr;
    ASSERT_EQ(diagnostics_->GetIids(&count, &iids), S_OK);
    int listed = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        listed +=
            (iids[i] == IEchoCancellerStatics::Iid) + (iids[i] == IEchoCancellerDiagnostics::Iid);
    CoTaskMemFree(iids);
    EXPECT_EQ(listed, 2);

    ComPtr<IInspectable> canceller = Start();
    ComPtr<IEchoCancellerDiagnostics> none;
    EXPECT_EQ(canceller.As(&none), E_NOINTERFACE);
    EXPECT_EQ(StaticsOf<IPlayoutStatics>(kClassPlayout).As(&none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(statics_->Cancel(canceller.Get()), S_OK);

    canceller = nullptr;
    fromDiagnostics = fromStatics = nullptr;
    back = nullptr;
    statics_ = nullptr;
    EXPECT_EQ(Lib().CanUnloadNow(), S_FALSE) << "the extension is the statics object";
    diagnostics_ = nullptr;
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK);
}

// A monitor thread reads the figures while the render and capture threads of
// a call feed the canceller, then while it is cancelled. Every reading is of
// whole calls (the thread sanitizer watches the rest), no count goes back,
// and once Cancel returned the figures stay as they were.
TEST_F(EchoCancellerTest, StatisticsReadWhileBothSidesFeedSeeWholeCallsAndStopAtCancel) {
    constexpr int kCalls = 300;
    ComPtr<IInspectable> canceller = Start();
    IInspectable* const handle = canceller.Get();
    std::atomic<int> feeding{2};
    std::atomic<bool> cancelled{false}, readerDone{false};
    std::atomic<int> failures{0}, badReadings{0}, readings{0};
    std::thread render([&] {
        for (int i = 0; i < kCalls; ++i) {
            TFrame far = ToneFrame(i);
            if (Far(handle, far) != S_OK) ++failures;
        }
        --feeding;
    });
    std::thread capture([&] {
        for (int i = 0; i < kCalls; ++i) {
            TFrame near = ToneFrame(i + 1000);
            if (Near(handle, near) != S_OK) ++failures;
        }
        --feeding;
    });
    std::thread monitor([&] {
        TEchoStatistics previous{};
        std::optional<TEchoStatistics> atCancel;
        while (!readerDone.load(std::memory_order_acquire)) {
            const bool after = cancelled.load(std::memory_order_acquire);
            TEchoStatistics now{};
            if (diagnostics_->GetStatistics(handle, &now) != S_OK) ++failures;
            const bool whole = now.farEndSamples % 160 == 0 &&
                               now.framesCancelled <= now.nearEndFrames && now.deficitBytes >= 0 &&
                               now.deficitBytes <= 3200 && now.fillBytes >= 0 &&
                               now.fillBytes <= 16384;
            const bool forward = now.farEndSamples >= previous.farEndSamples &&
                                 now.nearEndFrames >= previous.nearEndFrames &&
                                 now.framesCancelled >= previous.framesCancelled &&
                                 now.resynchronisations >= previous.resynchronisations;
            if (after && !atCancel) atCancel = now;
            const bool frozen = !atCancel || Figures(*atCancel) == Figures(now);
            if (!whole || !forward || !frozen) ++badReadings;
            previous = now;
            ++readings;
        }
    });
    render.join();
    capture.join();
    const TEchoStatistics fed = Read(handle);
    EXPECT_EQ(fed.farEndSamples, 160u * kCalls);
    EXPECT_EQ(fed.nearEndFrames, static_cast<std::uint64_t>(kCalls));
    const int before = readings.load();
    while (readings.load() < before + 10) std::this_thread::yield();
    ASSERT_EQ(statics_->Cancel(handle), S_OK);
    cancelled.store(true, std::memory_order_release);
    const int atCancel = readings.load();
    while (readings.load() < atCancel + 10) std::this_thread::yield();
    readerDone.store(true, std::memory_order_release);
    monitor.join();
    EXPECT_EQ(feeding.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(badReadings.load(), 0);
    EXPECT_EQ(Figures(Read(handle)), Figures(fed)) << "nothing fed after the threads ended";
}

}  // namespace
