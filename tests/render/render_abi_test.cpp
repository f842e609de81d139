// NativeAudio.Render as an application drives it, on simulated endpoints and
// the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/endpoint_fixture.h"
#include "tests/support/recording_listener.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace NativeAudio;
using namespace tonvel::test;
using tonvel::ComPtr;
using Listener = RecordingListener;

// Answers each request with the next `samplesPerAnswer` samples of a tone
// (0 answers nothing). The tone is 997 Hz, not 1000: a 20 ms block is then
// not a whole number of periods, so a lost or repeated block shows as a jump
// in phase.
constexpr double kToneHz = 997.0;
Listener::Answer ToneAnswer(std::uint32_t samplesPerAnswer, std::int16_t amplitude = 8000) {
    return [samplesPerAnswer, amplitude, written = std::uint64_t{0}](std::int32_t) mutable {
        std::vector<std::int16_t> samples;
        for (std::uint32_t i = 0; i < samplesPerAnswer; ++i, ++written) {
            const double phase =
                2.0 * std::numbers::pi * kToneHz * static_cast<double>(written) / 8000.0;
            samples.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase))));
        }
        return samples;
    };
}

class RenderTest : public StreamComponentTest<IRenderStatics, kClassRender> {
protected:
    static void AddSpeaker(WAVEFORMATEXTENSIBLE format) {
        AddEndpoint(kSpeaker, EndpointFlow::Render, format, {}, {AudioDeviceRole::Communications});
    }

    bool Start(std::uint32_t samplesPerAnswer) {
        listener_ = tonvel::client::Make<Listener>(statics_, ToneAnswer(samplesPerAnswer));
        bool started = false;
        EXPECT_EQ(statics_->Start(listener_.Get(), nullptr, stream_.Put(), &started), S_OK);
        return started;
    }
};

TEST_F(RenderTest, TheDefaultCommunicationsSpeakerIsOpenedForCommunications) {
    AddSpeaker(tonvel::host::FloatFormat(48000, 2));
    ASSERT_TRUE(Start(160));
    tonvel::host::RunVirtualClockFor(500);
    const auto activity = tonvel::host::GetAudioEndpointActivity(kSpeaker);
    EXPECT_TRUE(activity->running);
    EXPECT_EQ(activity->category, AudioCategory_Communications);
    EXPECT_EQ(activity->bufferDuration, 2'000'000);
    EXPECT_GT(listener_->Requests().size(), 20u);
    for (const auto& request : listener_->Requests()) EXPECT_EQ(request.samples, 160);
    EXPECT_TRUE(listener_->Errors().empty());
}

TEST_F(RenderTest, AMixFormatTheConverterRefusesIsReportedAndNoLoopRuns) {
    AddSpeaker(tonvel::host::PcmFormat(12000, 2, 16));
    ASSERT_TRUE(Start(160));
    tonvel::host::RunVirtualClockFor(200);
    EXPECT_EQ(listener_->Errors(),
              std::vector<std::u16string>{u"The device stopped working (80004005)"});
    EXPECT_TRUE(listener_->Requests().empty());
    EXPECT_EQ(tonvel::host::GetAudioEndpointActivity(kSpeaker)->startCalls, 0u);
}

// The loop asks only while 80 ms or less is queued: after a 120 ms answer the
// next request waits until 40 ms of it have played.
TEST_F(RenderTest, RequestsComeWhenEightyMillisecondsOrLessIsQueued) {
    AddSpeaker(tonvel::host::PcmFormat(48000, 2, 16));
    ASSERT_TRUE(Start(960));
    tonvel::host::RunVirtualClockFor(15);
    ASSERT_EQ(listener_->Requests().size(), 1u);
    listener_->AnswerWith(nullptr);
    const std::uint64_t first = listener_->Requests()[0].atMs;
    tonvel::host::RunVirtualClockFor(100);
    const auto requests = listener_->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_GE(requests[1].atMs - first, 40u);
    EXPECT_LE(requests[1].atMs - first, 50u);
}

TEST_F(RenderTest, ABlockBeyondTheFreeRoomIsWrittenUpToTheRoom) {
    AddSpeaker(tonvel::host::PcmFormat(48000, 2, 16));
    ASSERT_TRUE(Start(0));
    tonvel::host::RunVirtualClockFor(15);
    auto sink = tonvel::client::Make<RecordingSink>();
    auto environment = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    ASSERT_EQ(environment->SetTraceSink(sink.Get()), S_OK);
    std::vector<std::uint8_t> block(8000 * 2 * 3 / 10, 0x11);  // 300 ms, the buffer holds 200
    ASSERT_EQ(statics_->WriteData(stream_.Get(), static_cast<std::uint32_t>(block.size()),
                                  block.data(), 0, static_cast<std::int32_t>(block.size()), 0),
              S_OK);
    ASSERT_EQ(environment->SetTraceSink(nullptr), S_OK);
    const auto lines = sink->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"Write:No frames to write"), lines.end());
    tonvel::host::TakeRenderedBytes(kSpeaker);
    tonvel::host::RunVirtualClockFor(400);
    const auto played = tonvel::host::TakeRenderedBytes(kSpeaker);
    std::size_t sound = 0;
    for (std::size_t i = 0; i + 4 <= played.size(); i += 4)
        sound += played[i] || played[i + 1] ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(sound), 48000 * 0.2, 48000 * 0.01)
        << "200 ms reached the device";
}

TEST_F(RenderTest, WriteDataChecksItsArgumentsAndDoesNothingOnceCancelled) {
    AddSpeaker(tonvel::host::PcmFormat(44100, 2, 16));
    ASSERT_TRUE(Start(0));
    tonvel::host::RunVirtualClockFor(15);
    std::uint8_t bytes[320] = {1, 2, 3};
    ComPtr<Listener> other = tonvel::client::Make<Listener>();
    struct {
        const char* name;
        IInspectable* render;
        std::uint32_t length;
        std::uint8_t* data;
        std::int32_t count;
        HRESULT result;
    } const cases[] = {
        {"null_render", nullptr, 320, bytes, 320, E_POINTER},
        {"foreign_render", static_cast<IRenderListener*>(other.Get()), 320, bytes, 320,
         E_NOINTERFACE},
        {"null_array", stream_.Get(), 0, nullptr, 0, E_POINTER},
        {"empty_array", stream_.Get(), 0, bytes, 0, E_BOUNDS},
        {"count_beyond_array", stream_.Get(), 320, bytes, 321, E_BOUNDS},
        {"negative_count", stream_.Get(), 320, bytes, -2, E_BOUNDS},
        {"odd_count", stream_.Get(), 320, bytes, 3, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statics_->WriteData(c.render, c.length, c.data, 0, c.count, 0), c.result);
    }
    ASSERT_EQ(statics_->Cancel(stream_.Get()), S_OK);
    const std::uint32_t buffers =
        tonvel::host::GetAudioEndpointActivity(kSpeaker)->buffersHandedOut;
    EXPECT_EQ(statics_->WriteData(stream_.Get(), 320, bytes, 0, 320, 0), S_OK);
    EXPECT_EQ(tonvel::host::GetAudioEndpointActivity(kSpeaker)->buffersHandedOut, buffers);
    tonvel::host::RunVirtualClockFor(20);
    EXPECT_NE(tonvel::host::TakeDebugOutput().find(u"RenderThread ended\n"), std::u16string::npos);
    ExpectEndpointReleased(kSpeaker);
}

// A tone near 1 kHz answered to every request plays at the device's rate without
// a gap or a repeated block: after the start every 10 ms of what the device
// played holds the tone at one level and one phase.
TEST_F(RenderTest, AnAnsweredToneReachesTheDeviceWholeAndTheSameEveryRun) {
    struct {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
    } const cases[] = {
        {"48k_stereo_float", tonvel::host::FloatFormat(48000, 2)},
        {"44k1_stereo_16", tonvel::host::PcmFormat(44100, 2, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> runs[2];
        for (auto& run : runs) {
            tonvel::host::UseVirtualClock(kStartMs);
            tonvel::host::RemoveAllAudioEndpoints();
            AddSpeaker(c.format);
            ASSERT_TRUE(Start(160));
            tonvel::host::RunVirtualClockFor(200);
            const std::uint64_t underrunAtStart =
                tonvel::host::GetAudioEndpointActivity(kSpeaker)->underrunFrames;
            tonvel::host::TakeRenderedBytes(kSpeaker);
            tonvel::host::RunVirtualClockFor(10000);
            EXPECT_EQ(tonvel::host::GetAudioEndpointActivity(kSpeaker)->underrunFrames,
                      underrunAtStart);
            run = tonvel::host::TakeRenderedBytes(kSpeaker);
            Stop();
        }
        EXPECT_EQ(runs[0], runs[1]);

        tonvel::host::RemoveAllAudioEndpoints();
        AddSpeaker(c.format);
        ASSERT_TRUE(Start(160));
        tonvel::host::RunVirtualClockFor(200);
        tonvel::host::TakeRenderedFloat(kSpeaker);
        tonvel::host::RunVirtualClockFor(10000);
        const std::vector<float> played = tonvel::host::TakeRenderedFloat(kSpeaker);
        const std::uint32_t rate = c.format.Format.nSamplesPerSec;
        const std::size_t window = rate / 100;
        ASSERT_GE(played.size() / 2, 990 * window);
        double firstPhase = 0, firstLevel = 0;
        for (std::size_t w = 0; w < 990; ++w) {
            double i = 0, q = 0;
            for (std::size_t k = 0; k < window; ++k) {
                const std::size_t n = w * window + k;
                const double t = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(n) / rate;
                i += played[2 * n] * std::sin(t);
                q += played[2 * n] * std::cos(t);
            }
            const double level = 2.0 * std::hypot(i, q) / static_cast<double>(window);
            const double phase = std::atan2(q, i);
            if (w == 0) {
                firstPhase = phase;
                firstLevel = level;
                // Within the converter's passband ripple and its interpolation's
                // droop at 1 kHz (about 1 dB at 44.1 kHz).
                EXPECT_NEAR(level, 8000.0 / 32768.0, 0.15 * 8000.0 / 32768.0);
            }
            ASSERT_NEAR(level, firstLevel, 0.02 * firstLevel) << "window " << w;
            ASSERT_NEAR(std::remainder(phase - firstPhase, 2.0 * std::numbers::pi), 0.0, 0.05)
                << "window " << w;
        }
        Stop();
    }
}

// A request the application fails ends the loop by that error; the device is
// still stopped and released, and the object goes when its handle does.
TEST_F(RenderTest, AFailedRequestEndsTheLoopWithItsTeardown) {
    AddSpeaker(tonvel::host::PcmFormat(48000, 1, 16));
    ASSERT_TRUE(Start(160));
    tonvel::host::RunVirtualClockFor(100);
    listener_->FailRequestsWith(E_INVALIDARG);
    tonvel::host::RunVirtualClockFor(100);
    const std::size_t requests = listener_->Requests().size();
    tonvel::host::RunVirtualClockFor(100);
    EXPECT_EQ(listener_->Requests().size(), requests) << "no request after the loop ended";
    ExpectEndpointReleased(kSpeaker);
    stream_ = nullptr;
    listener_ = nullptr;
    const std::u16string debug = tonvel::host::TakeDebugOutput();
    EXPECT_NE(debug.find(u"RenderThread ended\n"), std::u16string::npos);
    EXPECT_NE(debug.find(u"Render desctructed\n"), std::u16string::npos);
}

}  // namespace
