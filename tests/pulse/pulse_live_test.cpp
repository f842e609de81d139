// Capture and render through a real PulseAudio server: the engine renders
// into a null sink and captures that sink's monitor, on the real clock.
//
// The shared server's address comes from TONVEL_TEST_PULSE_SERVER (the test
// script starts one); tests that kill a server start a private one of their
// own with scripts/pulse_server.sh. Without PulseAudio the tests skip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/component_fixture.h"
#include "tests/support/error_texts.h"
#include "tests/support/pulse_sinks.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 8000.0;

std::string SharedServer() {
    const char* address = std::getenv("TONVEL_TEST_PULSE_SERVER");
    return address ? address : "";
}

// A server of the test's own, for the tests that kill it.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/tonvel-pulse-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        const std::string command =
            std::string(TONVEL_SOURCE_DIR "/scripts/pulse_server.sh start ") + dir_;
        FILE* out = popen(command.c_str(), "r");
        if (!out) return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, out)) address_ = line;
        if (pclose(out) != 0) address_.clear();
        while (!address_.empty() && (address_.back() == '\n')) address_.pop_back();
    }
    ~PrivateServer() {
        if (dir_.empty()) return;
        const std::string command =
            std::string(TONVEL_SOURCE_DIR "/scripts/pulse_server.sh stop ") + dir_;
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not stop %s\n", dir_.c_str());
        std::filesystem::remove_all(dir_);
    }
    const std::string& Address() const { return address_; }
    // pactl against this server alone; its exit code.
    int Pactl(const std::string& arguments) const {
        const std::string command =
            "pactl --server=" + address_ + " " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    // The null sink unloaded, as a device unplugged is (its monitor goes
    // with it), and another one loaded and made the default.
    bool ReplaceNullSink(const std::string& name) const {
        return tonvel::test::ReplaceNullSinkOn(address_, name);
    }
    // Gone at once, as a crashed server is: no goodbye on the socket.
    void Kill() const {
        FILE* pidFile = std::fopen((dir_ + "/pid").c_str(), "r");
        long pid = 0;
        if (pidFile && std::fscanf(pidFile, "%ld", &pid) == 1 && pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (pidFile) std::fclose(pidFile);
    }

private:
    std::string dir_;
    std::string address_;
};

// Answers each render request with the next samples of `signal(n)`, noting
// when each sample was handed over.
class RenderListener final
    : public tonvel::client::InspectableImplements<RenderListener, IRenderListener> {
public:
    using Signal = double (*)(std::uint64_t n);
    RenderListener(ComPtr<IRenderStatics> statics, Signal signal)
        : statics_(std::move(statics)), signal_(signal) {}

    HRESULT DataRequested(IInspectable* render, IInspectable*, std::int32_t sampleCount) override {
        std::vector<std::int16_t> block(static_cast<std::size_t>(sampleCount));
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(written_, Clock::now());
            for (auto& s : block)
                s = static_cast<std::int16_t>(std::lround(32767.0 * signal_(written_++)));
        }
        return statics_->WriteData(render, static_cast<std::uint32_t>(block.size() * 2),
                                   reinterpret_cast<std::uint8_t*>(block.data()), 0,
                                   static_cast<std::int32_t>(block.size() * 2), 0);
    }
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override {
        return errors_.Add(message);
    }
    std::vector<std::u16string> Errors() { return errors_.Texts(); }
    // When sample n was handed to the engine.
    Clock::time_point HandedAt(std::uint64_t n) {
        std::lock_guard lock(mutex_);
        Clock::time_point at{};
        for (const auto& [first, time] : requests_)
            if (first <= n) at = time;
        return at;
    }

private:
    ComPtr<IRenderStatics> statics_;
    Signal signal_;
    std::mutex mutex_;
    std::uint64_t written_ = 0;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> requests_;
    tonvel::test::ErrorTexts errors_;
};

class CaptureListener final
    : public tonvel::client::InspectableImplements<CaptureListener, ICaptureListener> {
public:
    HRESULT ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length, std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) override {
        std::lock_guard lock(mutex_);
        frames_.emplace_back(samples_.size(), Clock::now());
        samples_.insert(samples_.end(), frame, frame + length);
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
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override {
        return errors_.Add(message);
    }
    std::vector<std::int16_t> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    std::vector<std::u16string> Errors() { return errors_.Texts(); }
    Clock::time_point ArrivedAt(std::uint64_t n) {
        std::lock_guard lock(mutex_);
        Clock::time_point at{};
        for (const auto& [first, time] : frames_)
            if (first <= n) at = time;
        return at;
    }

private:
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> frames_;
    tonvel::test::ErrorTexts errors_;
};

double Tone(std::uint64_t n) {
    return 0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / kRate);
}

// Band-limited enough to survive the resamplers, and never periodic within a
// call: a hash of the sample number, smoothed over three samples.
double Noise(std::uint64_t n) {
    auto white = [](std::uint64_t k) {
        std::uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        return static_cast<double>(x >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    return 0.1 * (white(n) + white(n + 1) + white(n + 2));
}

// Power of `x` at `hz` (Goertzel), per sample.
double PowerAt(const std::vector<double>& x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    return power / static_cast<double>(x.size() * x.size());
}

template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PulseTest : public tonvel::test::ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        capture_ = StaticsOf<ICaptureStatics>(kClassCapture);
        render_ = StaticsOf<IRenderStatics>(kClassRender);
    }
    void TearDown() override {
        if (captureObject_) capture_->Cancel(captureObject_.Get());
        if (renderObject_) render_->Cancel(renderObject_.Get());
        tonvel::host::WaitForWorkItems();
        captureObject_ = nullptr;
        renderObject_ = nullptr;
        renderListener_ = nullptr;  // it holds the render statics
        captureListener_ = nullptr;
        capture_ = nullptr;
        render_ = nullptr;
        tonvel::host::UseAudioBackend(tonvel::host::AudioBackendKind::Simulated);
        ComponentTest::TearDown();
    }

    // False (with the test skipped) when there is no server to use.
    bool Use(const std::string& address) {
        if (address.empty()) return false;
        return tonvel::host::UseAudioBackend(tonvel::host::AudioBackendKind::PulseAudio, address) ==
               S_OK;
    }

    void StartRender(RenderListener::Signal signal) {
        renderListener_ = tonvel::client::Make<RenderListener>(render_, signal);
        bool started = false;
        ASSERT_EQ(render_->Start(renderListener_.Get(), nullptr, renderObject_.Put(), &started),
                  S_OK);
        ASSERT_TRUE(started);
    }
    void StartCapture() {
        captureListener_ = tonvel::client::Make<CaptureListener>();
        bool started = false;
        ASSERT_EQ(capture_->Start(captureListener_.Get(), nullptr, captureObject_.Put(), nullptr,
                                  160, &started),
                  S_OK);
        ASSERT_TRUE(started);
    }
    // The last `count` captured samples once that many more have come.
    std::vector<double> NextCaptured(std::size_t count) {
        const std::size_t from = captureListener_->Count();
        EXPECT_TRUE(WaitFor([&] { return captureListener_->Count() >= from + count; },
                            std::chrono::seconds(10)));
        const auto samples = captureListener_->Samples();
        std::vector<double> out;
        for (std::size_t i = samples.size() - std::min(count, samples.size()); i < samples.size();
             ++i)
            out.push_back(samples[i] / 32768.0);
        return out;
    }

    ComPtr<ICaptureStatics> capture_;
    ComPtr<IRenderStatics> render_;
    ComPtr<IInspectable> captureObject_, renderObject_;
    ComPtr<RenderListener> renderListener_;
    ComPtr<CaptureListener> captureListener_;
};

#define SKIP_WITHOUT(address)                                                               \
    if (!Use(address))                                                                      \
    GTEST_SKIP() << "no PulseAudio server: the test script starts one and sets "            \
                    "TONVEL_TEST_PULSE_SERVER (scripts/pulse_server.sh); without it these " \
                    "tests cannot run"

TEST_F(PulseTest, ARenderedToneComesBackThroughTheMonitorAtItsFrequencyAndLevel) {
    SKIP_WITHOUT(SharedServer());
    StartRender(&Tone);
    StartCapture();
    NextCaptured(4000);  // the streams settle
    const std::vector<double> heard = NextCaptured(4000);
    const double tone = PowerAt(heard, 1000.0);
    double rms = 0;
    for (double v : heard) rms += v * v;
    rms = std::sqrt(rms / static_cast<double>(heard.size()));
    // 0.25 peak is 0.177 RMS as rendered; the capture's low-pass takes about
    // half of it on the way down to 8 kHz, and nothing may add to it.
    EXPECT_GT(rms, 0.177 / 4);
    EXPECT_LT(rms, 0.177 * 1.2);
    // The tone, not noise: its bin holds most of the power, its neighbours none.
    EXPECT_GT(2.0 * tone, 0.5 * rms * rms);
    for (double other : {500.0, 1500.0, 2500.0}) EXPECT_LT(PowerAt(heard, other), tone / 100);
    EXPECT_TRUE(captureListener_->Errors().empty());
    EXPECT_TRUE(renderListener_->Errors().empty());
}

// What was rendered is found in what was captured at one lag; the time from
// the render call that handed a sample over to the capture frame that
// brought it back is the round trip through the server.
TEST_F(PulseTest, RenderedNoiseIsFoundInTheCaptureAtOneLag) {
    SKIP_WITHOUT(SharedServer());
    StartRender(&Noise);
    StartCapture();
    NextCaptured(8000);
    const auto captured = captureListener_->Samples();
    const std::size_t window = 4000;
    const std::size_t start = captured.size() - window;
    // The capture sample at `start` corresponds to render sample `start + offset`
    // for some offset: the two counts began at different times.
    double best = 0;
    long bestOffset = 0;
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i)
        energy += captured[start + i] * 1.0 * captured[start + i];
    for (long offset = -8000; offset <= 8000; ++offset) {
        double sum = 0, reference = 0;
        for (std::size_t i = 0; i < window; i += 2) {
            const long n = static_cast<long>(start + i) + offset;
            if (n < 0) continue;
            const double r = Noise(static_cast<std::uint64_t>(n));
            sum += r * captured[start + i] / 32768.0;
            reference += r * r;
        }
        const double score = reference > 0 && energy > 0
                                 ? sum / std::sqrt(reference * energy / 32768.0 / 32768.0 / 2)
                                 : 0;
        if (score > best) {
            best = score;
            bestOffset = offset;
        }
    }
    EXPECT_GT(best, 0.7) << "the rendered noise is not in the capture";
    const std::uint64_t renderSample =
        static_cast<std::uint64_t>(static_cast<long>(start) + bestOffset);
    const auto latency = std::chrono::duration<double, std::milli>(
        captureListener_->ArrivedAt(start) - renderListener_->HandedAt(renderSample));
    RecordProperty("round_trip_ms", std::to_string(latency.count()));
    std::printf(
        "round trip from the render call to the capture frame: %.1f ms (correlation %.2f)\n",
        latency.count(), best);
}

TEST_F(PulseTest, MutingTheCaptureSilencesItsStreamAndUnmutingBringsTheToneBack) {
    SKIP_WITHOUT(SharedServer());
    StartRender(&Tone);
    StartCapture();
    NextCaptured(2400);
    bool muted = true;
    ASSERT_EQ(capture_->IsMuted(captureObject_.Get(), &muted), S_OK);
    EXPECT_FALSE(muted);
    ASSERT_EQ(capture_->SetMuted(captureObject_.Get(), true), S_OK);
    ASSERT_EQ(capture_->IsMuted(captureObject_.Get(), &muted), S_OK);
    EXPECT_TRUE(muted);
    NextCaptured(4000);  // what was recorded before the mute drains
    double peak = 0;
    for (double v : NextCaptured(1600)) peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak, 1e-3);
    ASSERT_EQ(capture_->SetMuted(captureObject_.Get(), false), S_OK);
    NextCaptured(4000);
    EXPECT_GT(PowerAt(NextCaptured(1600), 1000.0), 0.001);  // the tone is back (0.003 when whole)
}

TEST_F(PulseTest, AServerKilledDuringCaptureEndsItOnceWithTheInvalidatedDevice) {
    PrivateServer server;
    SKIP_WITHOUT(server.Address());
    StartCapture();
    NextCaptured(800);
    server.Kill();
    ASSERT_TRUE(
        WaitFor([&] { return !captureListener_->Errors().empty(); }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no second report follows
    EXPECT_EQ(captureListener_->Errors(),
              std::vector<std::u16string>{u"Something went wrong with the audio (88890004)"});
    std::int32_t lastError = 0;
    ASSERT_EQ(capture_->GetLastError(captureObject_.Get(), &lastError), S_OK);
    EXPECT_EQ(lastError, 3);
}

TEST_F(PulseTest, AServerKilledDuringRenderEndsItWithTheDeviceErrorOrCleanly) {
    PrivateServer server;
    SKIP_WITHOUT(server.Address());
    StartRender(&Tone);
    ASSERT_TRUE(WaitFor([&] { return renderListener_->HandedAt(1600) != Clock::time_point{}; },
                        std::chrono::seconds(10)));
    server.Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto errors = renderListener_->Errors();
    EXPECT_LE(errors.size(), 1u);
    if (!errors.empty()) {
        EXPECT_EQ(errors[0], u"The device stopped working (88890004)");
    }
    // The loop has ended: no request comes any more.
    const auto handed = renderListener_->HandedAt(~0ull);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(renderListener_->HandedAt(~0ull), handed);
}

// A device the server removes ends both streams on it with the invalidated
// device, once each; the defaults then name the new device, and a render and
// capture started again on them carry the tone through it.
TEST_F(PulseTest, ARemovedSinkEndsItsStreamsAndTheNewDefaultCarriesTheCallOn) {
    PrivateServer server;
    SKIP_WITHOUT(server.Address());
    if (server.Pactl("info") != 0) GTEST_SKIP() << "pactl is not installed to remove the null sink";
    StartRender(&Tone);
    StartCapture();
    NextCaptured(800);
    ASSERT_TRUE(server.ReplaceNullSink("tonvel_null_2"));
    ASSERT_TRUE(WaitFor(
        [&] { return !captureListener_->Errors().empty() && !renderListener_->Errors().empty(); },
        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no second report follows
    EXPECT_EQ(captureListener_->Errors(),
              std::vector<std::u16string>{u"Something went wrong with the audio (88890004)"});
    EXPECT_EQ(renderListener_->Errors(),
              std::vector<std::u16string>{u"The device stopped working (88890004)"});
    std::int32_t lastError = 0;
    ASSERT_EQ(capture_->GetLastError(captureObject_.Get(), &lastError), S_OK);
    EXPECT_EQ(lastError, 3);

    // What the application does: cancel, and start again on the defaults.
    for (const auto& [flow, id] :
         {std::pair{tonvel::host::EndpointFlow::Capture, u"pulse:source:tonvel_null_2.monitor"},
          std::pair{tonvel::host::EndpointFlow::Render, u"pulse:sink:tonvel_null_2"}}) {
        std::vector<tonvel::host::EndpointDescription> endpoints;
        ASSERT_EQ(tonvel::host::ListAudioEndpoints(&endpoints), S_OK);
        bool found = false;
        for (const auto& e : endpoints)
            if (e.flow == flow && e.isDefault) found = e.id == std::u16string(id);
        EXPECT_TRUE(found) << "the default is not the new device";
    }
    capture_->Cancel(captureObject_.Get());
    render_->Cancel(renderObject_.Get());
    tonvel::host::WaitForWorkItems();
    captureObject_ = nullptr;
    renderObject_ = nullptr;
    StartRender(&Tone);
    StartCapture();
    NextCaptured(4000);  // the new streams settle
    EXPECT_GT(PowerAt(NextCaptured(1600), 1000.0), 0.001);
    EXPECT_TRUE(captureListener_->Errors().empty());
    EXPECT_TRUE(renderListener_->Errors().empty());
}

// A backend that cannot connect leaves the choice as it was.
TEST_F(PulseTest, NoServerIsARefusedConnectionAndTheSimulatedBackendStays) {
    EXPECT_EQ(tonvel::host::UseAudioBackend(tonvel::host::AudioBackendKind::PulseAudio,
                                            "unix:/nonexistent/native"),
              E_ACCESSDENIED);
    EXPECT_EQ(tonvel::host::CurrentAudioBackend(), tonvel::host::AudioBackendKind::Simulated);
}

}  // namespace
