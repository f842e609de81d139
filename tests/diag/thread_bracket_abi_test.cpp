// Where the sink sees thread brackets, as an application that installed one
// does: never inside an application call, once around a destructor that runs
// where no call is in progress, and never twice on one thread. Simulated
// endpoints on the virtual clock; each thread's lines are compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/component_fixture.h"
#include "tests/support/endpoint_fixture.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;
using tonvel::audio::CaptureSignal;
using tonvel::audio::EndpointFaults;
using tonvel::audio::EndpointFlow;
using Lines = std::vector<std::u16string>;

using tonvel::test::kMic;
using tonvel::test::kStartMs;

// Hears errors and, once held, keeps the thread that reports one waiting in
// ErrorOccurred until let go: the reporting thread holds the capture then.
class HoldingListener final
    : public tonvel::client::InspectableImplements<HoldingListener, ICaptureListener> {
public:
    // Hands back its own copy of the frame, since the result is an out array allocated with
    // CoTaskMemAlloc. The length counts samples, not bytes, so 160 samples take 320 bytes.
    HRESULT ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length, std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) override {
        auto* copy = static_cast<std::int16_t*>(CoTaskMemAlloc(length * sizeof(std::int16_t)));
        std::copy(frame, frame + length, copy);
        *resultLength = length;
        *result = copy;
        return S_OK;
    }
    HRESULT FrameEncoded(IInspectable*, IInspectable*, std::uint32_t, std::uint8_t*,
                         std::int32_t) override {
        return S_OK;
    }
    // The report is latched and announced before the wait, so WaitForReport can return while this
    // thread is still in here. The wait gives up the mutex, which lets WaitForReport and LetGo
    // take it. When nothing is held the predicate is true at once and the call passes straight
    // through.
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING) override {
        std::unique_lock lock(mutex_);
        reported_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        return S_OK;
    }

    // Must come before the capture starts: an error reported earlier finds held_ false and does
    // not stop.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // Returns at once if the report came first, because reported_ is not cleared again. A second
    // scenario therefore needs a new listener, which Begin makes.
    void WaitForReport() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reported_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    // Guards both flags below; the condition variable serves both directions, the report and the
    // release, hence notify_all and a predicate on each wait.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool reported_ = false;
};

class QuietRenderListener final
    : public tonvel::client::InspectableImplements<QuietRenderListener, IRenderListener> {
public:
    HRESULT DataRequested(IInspectable*, IInspectable*, std::int32_t) override { return S_OK; }
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING) override { return S_OK; }
};

// The handles are members and not locals of the scenarios, so that DropEverything can still
// release them when a fatal assertion returns early from a scenario.
class ThreadBracketTest : public tonvel::test::ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        tonvel::host::RemoveAllAudioEndpoints();
        environment_ = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
        capture_ = StaticsOf<ICaptureStatics>(kClassCapture);
        render_ = StaticsOf<IRenderStatics>(kClassRender);
        playout_ = StaticsOf<IPlayoutStatics>(kClassPlayout);
    }
    void TearDown() override {
        // Needs capture_ and environment_, so it runs before they are let go. It is also the
        // cleanup for a test that left its loop early; after a full run the handles are already
        // null and the checks skip them.
        DropEverything();
        environment_ = nullptr;
        capture_ = nullptr;
        render_ = nullptr;
        playout_ = nullptr;
        ComponentTest::TearDown();
    }

    // A fresh start: no endpoint, no sink, the clock at 1000 ms.
    void Begin() {
        tonvel::host::UseVirtualClock(kStartMs);
        tonvel::host::RemoveAllAudioEndpoints();
        listener_ = tonvel::client::Make<HoldingListener>();
        sink_ = tonvel::client::Make<tonvel::test::RecordingSink>();
    }
    void DropEverything() {
        // First of all, or a completion still waiting in ErrorOccurred would not finish and the
        // wait for work items in Settle would have to wait for it.
        if (listener_) listener_->LetGo();
        if (capture_ && captureHandle_) capture_->Cancel(captureHandle_.Get());
        Settle();
        captureHandle_ = nullptr;
        renderHandle_ = nullptr;
        playoutHandle_ = nullptr;
        if (environment_) environment_->SetTraceSink(nullptr);
        tonvel::host::RemoveAllAudioEndpoints();
        tonvel::host::UseRealClock();
    }
    // From here on the sink hears everything.
    void Record() { ASSERT_EQ(environment_->SetTraceSink(sink_.Get()), S_OK); }
    // Time moves first, then the work items are waited for, so that items started during those 50
    // ms are covered as well.
    static void Settle() {
        tonvel::host::RunVirtualClockFor(50);
        tonvel::host::WaitForWorkItems();
    }

    static void AddMic(EndpointFaults faults = {}) {
        tonvel::test::AddEndpoint(kMic, EndpointFlow::Capture, tonvel::host::FloatFormat(48000, 2),
                                  CaptureSignal::Tone(440.0, 0.5),
                                  {tonvel::host::AudioDeviceRole::Communications,
                                   tonvel::host::AudioDeviceRole::Default});
        // The faults are set by the endpoint's id, so the endpoint has to be added before.
        ASSERT_TRUE(tonvel::host::SetAudioEndpointFaults(kMic, faults));
    }
    // Start is expected to return S_OK even when nothing starts; only the flag tells the two
    // apart. EXPECT is used because the fatal ASSERT form needs a function returning void.
    bool StartCapture() {
        bool started = false;
        EXPECT_EQ(
            capture_->Start(listener_.Get(), nullptr, captureHandle_.Put(), nullptr, 160, &started),
            S_OK);
        return started;
    }

    // The scenarios. Each ends with every work item run to its end.
    void CaptureStartWithoutMicrophone() {
        // Recording begins before Start, because the failed capture is destroyed inside that call:
        // its destructor's lines are expected nested in Start's scopes, without a bracket of their
        // own.
        Record();
        EXPECT_FALSE(StartCapture());
        EXPECT_FALSE(captureHandle_);
        Settle();
    }
    void RenderStartWithoutSpeaker() {
        Record();
        bool started = false;
        auto listener = tonvel::client::Make<QuietRenderListener>();
        EXPECT_EQ(render_->Start(listener.Get(), nullptr, renderHandle_.Put(), &started), S_OK);
        // The missing speaker shows only in the activation's completion, on another thread.
        // Settling first lets that completion end while the handle is still held; releasing the
        // handle afterwards is expected to trace nothing.
        Settle();
        renderHandle_ = nullptr;
    }
    void CaptureReleasedByTheApplication() {
        AddMic();
        ASSERT_TRUE(StartCapture());
        tonvel::host::RunVirtualClockFor(100);
        // Cancelling and settling come before Record, so the sink hears only what the release
        // below causes: the destructor, on this thread and outside any application call, thus in a
        // bracket.
        ASSERT_EQ(capture_->Cancel(captureHandle_.Get()), S_OK);
        Settle();
        Record();
        captureHandle_ = nullptr;
    }
    // The application lets go while capturing; the thread ends when the
    // device goes and drops the last reference itself.
    void CaptureReleasedByItsThread() {
        EndpointFaults faults;
        // On the virtual clock: the start is at 1000, the handle goes at 1100, the device at 1300,
        // and the run ends at 1400. The release must precede the fault, or the thread would not be
        // the one to drop the last reference.
        faults.invalidateAtMs = 1300;
        AddMic(faults);
        ASSERT_TRUE(StartCapture());
        tonvel::host::RunVirtualClockFor(100);
        Record();
        captureHandle_ = nullptr;
        tonvel::host::RunVirtualClockFor(300);
        tonvel::host::WaitForWorkItems();
    }
    // The application lets go while the activation's completion reports the
    // failure; the completion drops the last reference inside its bracket.
    void CaptureReleasedInsideTheActivationCompletion() {
        EndpointFaults faults;
        faults.activation = E_ACCESSDENIED;
        AddMic(faults);
        // The order makes the race certain: hold, start, wait until the completion is inside
        // ErrorOccurred, drop the handle, let go. The start still succeeds, as the denied
        // activation is reported only by the completion.
        listener_->Hold();
        Record();
        ASSERT_TRUE(StartCapture());
        listener_->WaitForReport();
        captureHandle_ = nullptr;
        listener_->LetGo();
        Settle();
    }
    void PlayoutReleasedWithoutCancel() {
        ASSERT_EQ(playout_->Start(nullptr, 8000, 4, false, 20, nullptr, playoutHandle_.Put()),
                  S_OK);
        // Recording after Start keeps its lines out, so the list holds just the destructor and the
        // bracket around it.
        Record();
        playoutHandle_ = nullptr;
    }
    void PlayoutCancelled() {
        ASSERT_EQ(playout_->Start(nullptr, 8000, 4, false, 20, nullptr, playoutHandle_.Put()),
                  S_OK);
        Record();
        // The instance's destructor is expected inside this call, between Cancel's Indent and
        // Unindent and so without Enter or Leave. Dropping the handle afterwards must add no line.
        ASSERT_EQ(playout_->Cancel(playoutHandle_.Get()), S_OK);
        playoutHandle_ = nullptr;
    }

    ComPtr<IEnvironmentStatics> environment_;
    ComPtr<ICaptureStatics> capture_;
    ComPtr<IRenderStatics> render_;
    ComPtr<IPlayoutStatics> playout_;
    ComPtr<HoldingListener> listener_;
    ComPtr<tonvel::test::RecordingSink> sink_;
    ComPtr<IInspectable> captureHandle_;
    ComPtr<IInspectable> renderHandle_;
    ComPtr<IPlayoutInstance> playoutHandle_;
};

// A destructor's lines, bare: its scope and the codec handling it stops.
Lines Destructor(const char16* scope) {
    // Indents and Unindents balance, so this piece can be put at any depth of a longer list.
    return {std::u16string(u"Write:") + scope,
            u"Indent",
            u"Write:NativeAudio::CCodecHandling::Stop",
            u"Indent",
            u"Unindent",
            u"Unindent"};
}
// The left side is taken by value and extended, so chains of pieces build one list. A bare braced
// list cannot be an operand of +, which is why the cases spell out Lines{...}.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Lines Bracketed(const Lines& lines) {
    return Lines{u"Enter"} + lines + Lines{u"Leave"};
}

// Four Indents and one Unindent: three scopes are left open, and each case that uses this adds the
// three closing Unindents itself. The 1000 in the last line is the clock value set by Begin.
const Lines kCaptureStartOpens = {
    u"Write:NativeAudio::Capture::Start",
    u"Indent",
    u"Write:NativeAudio::Capture::Start",
    u"Indent",
    u"Write:NativeAudio::CCodecHandling::CCodecHandling",
    u"Indent",
    u"Unindent",
    u"Write:NativeAudio::Capture::_Start",
    u"Indent",
    u"Write:(Capture) Started at 1000",
};
const char16 kCaptureDestructor[] = u"NativeAudio::Capture::~Capture";
const char16 kInstanceDestructor[] = u"NativeAudio::PlayoutInstance::~PlayoutInstance";

// Runs each scenario with a new sink and splits what it heard by thread. The test's own thread is
// compared in full, another thread only by how it ended.
TEST_F(ThreadBracketTest, EachThreadSeesOneBracketAroundWhatRunsOutsideAnApplicationCall) {
    struct {
        const char* name;
        std::function<void()> scenario;
        Lines applicationThread;  // every line that came on the test's thread
        Lines otherThreadEnd;     // how the last other thread that traced ended; empty: none
    } const cases[] = {
        {"capture_start_without_microphone",
         [this] { CaptureStartWithoutMicrophone(); },
         kCaptureStartOpens + Lines{u"Write:(Capture) Start Failed", u"Unindent"} +
             Destructor(kCaptureDestructor) + Lines{u"Unindent", u"Unindent"},
         {}},
        {"render_start_without_speaker",
         [this] { RenderStartWithoutSpeaker(); },
         {u"Write:NativeAudio::Render::Start", u"Indent", u"Write:Initializing: ()", u"Unindent"},
         Bracketed({u"Write:NativeAudio::AudioDevice::Initialize::ActivateCompleted", u"Indent",
                    u"Write:NativeAudio::Render::OnInitializationFinished", u"Indent",
                    u"Write:NativeAudio::Render::Cancel", u"Indent", u"Unindent", u"Unindent",
                    u"Unindent"})},
        {"capture_released_by_the_application",
         [this] { CaptureReleasedByTheApplication(); },
         Bracketed(Destructor(kCaptureDestructor)),
         {}},
        {"capture_released_by_its_thread",
         [this] { CaptureReleasedByItsThread(); },
         {},
         Bracketed({u"Write:NativeAudio::Capture::CaptureThread", u"Indent", u"Unindent"}) +
             Bracketed(Destructor(kCaptureDestructor))},
        {"capture_released_inside_the_activation_completion",
         [this] { CaptureReleasedInsideTheActivationCompletion(); },
         kCaptureStartOpens + Lines{u"Write:CaptureDevice Start(\\\\?\\SWD#MMDEVAPI#mic)",
                                    u"Write:Initializing: (\\\\?\\SWD#MMDEVAPI#mic)", u"Unindent",
                                    u"Unindent", u"Unindent"},
         Bracketed(Lines{u"Write:NativeAudio::AudioDevice::Initialize::ActivateCompleted",
                         u"Indent", u"Write:NativeAudio::Capture::OnInitializationFinished",
                         u"Indent", u"Write:Access Denied!", u"Write:NativeAudio::Capture::_Cancel",
                         u"Indent", u"Unindent", u"Unindent"} +
                   Destructor(kCaptureDestructor) + Lines{u"Unindent"})},
        {"playout_released_without_cancel",
         [this] { PlayoutReleasedWithoutCancel(); },
         Bracketed(Destructor(kInstanceDestructor)),
         {}},
        {"playout_cancelled",
         [this] { PlayoutCancelled(); },
         Lines{u"Write:NativeAudio::Playout::Cancel", u"Indent"} + Destructor(kInstanceDestructor) +
             Lines{u"Unindent"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        c.scenario();
        // The sink goes before the comparison, so the lists no longer grow and the cleanup in
        // DropEverything is not recorded.
        ASSERT_EQ(environment_->SetTraceSink(nullptr), S_OK);
        EXPECT_EQ(sink_->LinesOn(std::this_thread::get_id()), c.applicationThread);
        Lines other, otherEnd;
        // Each pass overwrites the last, so the final thread in the sink's list is the one
        // compared.
        for (const std::thread::id thread : sink_->Threads()) {
            if (thread == std::this_thread::get_id()) continue;
            other = sink_->LinesOn(thread);
            // With an expected end of 13 lines, a thread that traced 20 keeps its last 13, and one
            // that traced 4 keeps all 4 and fails the comparison. An empty expectation keeps the
            // whole list, so a single line from that thread fails it instead of being cut to
            // nothing.
            const std::size_t n = c.otherThreadEnd.empty()
                                      ? other.size()
                                      : std::min(other.size(), c.otherThreadEnd.size());
            otherEnd.assign(other.end() - static_cast<std::ptrdiff_t>(n), other.end());
        }
        EXPECT_EQ(otherEnd, c.otherThreadEnd) << "all its lines: " << testing::PrintToString(other);
        // Inside the loop, so the next scenario starts without handles, held threads or endpoints
        // from this one.
        DropEverything();
    }
}

}  // namespace
