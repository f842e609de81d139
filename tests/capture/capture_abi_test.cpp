// NativeAudio.Capture as an application drives it: simulated endpoints on the
// virtual clock, so every run gives the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>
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

class CaptureTest : public StreamComponentTest<ICaptureStatics, kClassCapture> {
protected:
    void SetUp() override {
        StreamComponentTest::SetUp();
        listener_ = tonvel::client::Make<Listener>();
    }

    // A microphone, the default for communications and for the console
    // unless `defaultFor` says otherwise.
    static void AddMic(std::u16string_view id, WAVEFORMATEXTENSIBLE format, CaptureSignal signal,
                       const std::vector<AudioDeviceRole>& defaultFor = {
                           AudioDeviceRole::Communications, AudioDeviceRole::Default}) {
        AddEndpoint(id, EndpointFlow::Capture, format, std::move(signal), defaultFor);
    }
    static void AddDefaultMic() {
        AddMic(kMic, tonvel::host::FloatFormat(48000, 2), CaptureSignal::Tone(440.0, 0.5));
    }

    bool Start(std::int32_t frameSamples = 160) {
        bool started = false;
        EXPECT_EQ(statics_->Start(listener_.Get(), nullptr, stream_.Put(), nullptr, frameSamples,
                                  &started),
                  S_OK);
        return started;
    }
    std::int32_t LastError() {
        std::int32_t value = -1;
        EXPECT_EQ(statics_->GetLastError(stream_.Get(), &value), S_OK);
        return value;
    }
};

TEST_F(CaptureTest, FramesLeaveAtTheDevicesRhythmEncodedBehindTheHeader) {
    struct {
        const char* name;
        std::int32_t codec;  // 0: no SetCodec
        std::int32_t headerBytes;
        std::uint32_t cutTo;
        bool encoded;
        std::size_t fixedLength;  // 0: variable
    } const cases[] = {
        {"g726_behind_12", 4, 12, 0, true, 92},
        {"silk8k_no_header", 9, 0, 0, true, 0},
        {"no_codec", 0, 0, 0, false, 0},
        {"silk16k_needs_320", 11, 0, 0, false, 0},
        {"wrong_length_result", 4, 0, 159, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tonvel::host::RemoveAllAudioEndpoints();
        AddDefaultMic();
        listener_ = tonvel::client::Make<Listener>();
        if (c.cutTo) listener_->CutTo(c.cutTo);
        ASSERT_TRUE(Start());
        if (c.codec) {
            ASSERT_EQ(statics_->SetCodec(stream_.Get(), c.codec, 20, c.headerBytes), S_OK);
        }
        tonvel::host::RunVirtualClockFor(1000);
        // 48 kHz stereo float in 10 ms packets: one 160-sample frame every two.
        EXPECT_NEAR(static_cast<double>(listener_->Processed()), 50.0, 2.0);
        const auto frames = listener_->Encoded();
        EXPECT_EQ(!frames.empty(), c.encoded);
        if (c.encoded) {
            EXPECT_NEAR(static_cast<double>(frames.size()), 50.0, 2.0);
        }
        for (const auto& frame : frames) {
            if (c.fixedLength) {
                EXPECT_EQ(frame.size(), c.fixedLength);
            }
            for (std::int32_t i = 0; i < c.headerBytes; ++i)
                EXPECT_EQ(frame[i], 0) << "header byte " << i;
        }
        EXPECT_FALSE(listener_->MismatchedLength());
        EXPECT_TRUE(listener_->Errors().empty());
        Stop();
    }
}

TEST_F(CaptureTest, TheSameRunGivesTheSameFramesByteForByte) {
    std::vector<std::vector<std::uint8_t>> runs[2];
    for (auto& run : runs) {
        tonvel::host::UseVirtualClock(kStartMs);
        tonvel::host::RemoveAllAudioEndpoints();
        AddMic(kMic, tonvel::host::PcmFormat(44100, 2, 16), CaptureSignal::Tone(700.0, 0.3));
        listener_ = tonvel::client::Make<Listener>();
        ASSERT_TRUE(Start());
        ASSERT_EQ(statics_->SetCodec(stream_.Get(), 9, 20, 0), S_OK);
        tonvel::host::RunVirtualClockFor(2000);
        Stop();
        run = listener_->Encoded();
    }
    ASSERT_GT(runs[0].size(), 90u);
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(CaptureTest, WithoutACommunicationsMicrophoneTheDefaultOneIsUsed) {
    AddMic(kMic, tonvel::host::PcmFormat(16000, 1, 16), CaptureSignal::Tone(300.0, 0.5),
           {AudioDeviceRole::Default});
    ASSERT_TRUE(Start());
    tonvel::host::RunVirtualClockFor(200);
    EXPECT_GT(listener_->Processed(), 5u);
    EXPECT_EQ(tonvel::host::GetAudioEndpointActivity(kMic)->activations, 1u);
}

TEST_F(CaptureTest, NoMicrophoneForEitherRoleRefusesTheStart) {
    EXPECT_FALSE(Start());
    EXPECT_FALSE(stream_);
    Settle();
    EXPECT_EQ(listener_->Processed(), 0u);
    EXPECT_TRUE(listener_->Errors().empty());
}

TEST_F(CaptureTest, ActivationFailuresReachTheListenerOnceWithTheirText) {
    struct {
        const char* name;
        EndpointFaults faults;
        const char16* message;
        std::int32_t lastError;
    } const cases[] = {
        {"refused", Fault(&EndpointFaults::activation, E_ACCESSDENIED),
         u"Microphone access was not allowed", 1},
        {"refused_at_initialise", Fault(&EndpointFaults::initialize, E_ACCESSDENIED),
         u"Microphone access was not allowed", 1},
        {"mix_format", Fault(&EndpointFaults::mixFormat, E_FAIL), u"Error starting microphone", 0},
        {"initialise", Fault(&EndpointFaults::initialize, AUDCLNT_E_UNSUPPORTED_FORMAT),
         u"Error starting microphone", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tonvel::host::RemoveAllAudioEndpoints();
        AddDefaultMic();
        tonvel::host::SetAudioEndpointFaults(kMic, c.faults);
        listener_ = tonvel::client::Make<Listener>();
        ASSERT_TRUE(Start());
        Settle();
        EXPECT_EQ(listener_->Errors(), std::vector<std::u16string>{c.message});
        EXPECT_EQ(LastError(), c.lastError);
        EXPECT_EQ(listener_->Processed(), 0u);
        EXPECT_FALSE(tonvel::host::GetAudioEndpointActivity(kMic)->running);
        stream_ = nullptr;
    }
}

TEST_F(CaptureTest, AFailedDeviceStartEndsTheThreadWithItsCode) {
    AddDefaultMic();
    tonvel::host::SetAudioEndpointFaults(kMic, Fault(&EndpointFaults::start, E_FAIL));
    ASSERT_TRUE(Start());
    Settle();
    EXPECT_EQ(listener_->Errors(),
              std::vector<std::u16string>{u"Something went wrong with the audio (80004005)"});
    EXPECT_EQ(LastError(), 0);
}

TEST_F(CaptureTest, RemovingTheMicrophoneWhileCapturingReportsItOnce) {
    AddDefaultMic();
    EndpointFaults faults;
    faults.invalidateAtMs = 1500;
    tonvel::host::SetAudioEndpointFaults(kMic, faults);
    ASSERT_TRUE(Start());
    tonvel::host::RunVirtualClockFor(1000);
    EXPECT_EQ(listener_->Errors(),
              std::vector<std::u16string>{u"Something went wrong with the audio (88890004)"});
    EXPECT_EQ(LastError(), 3);
    ExpectEndpointReleased(kMic);
}

TEST_F(CaptureTest, CancelStopsTheDeviceWithNoListenerCallAfterIt) {
    AddDefaultMic();
    ASSERT_TRUE(Start());
    ASSERT_EQ(statics_->SetCodec(stream_.Get(), 4, 20, 0), S_OK);
    tonvel::host::RunVirtualClockFor(300);
    ASSERT_TRUE(tonvel::host::GetAudioEndpointActivity(kMic)->running);
    ASSERT_EQ(statics_->Cancel(stream_.Get()), S_OK);
    const std::size_t processed = listener_->Processed();
    const std::size_t encoded = listener_->Encoded().size();
    Settle();
    EXPECT_EQ(listener_->Processed(), processed);
    EXPECT_EQ(listener_->Encoded().size(), encoded);
    EXPECT_TRUE(listener_->Errors().empty());
    const std::u16string debug = tonvel::host::TakeDebugOutput();
    EXPECT_NE(debug.find(u"CaptureThread Stopping\n"), std::u16string::npos);
    EXPECT_NE(debug.find(u"CaptureThread ended\n"), std::u16string::npos);
    ExpectEndpointReleased(kMic);
    EXPECT_EQ(statics_->Cancel(stream_.Get()), S_OK) << "a second cancel is harmless";
}

TEST_F(CaptureTest, MuteActsOnTheStreamsVolumeControl) {
    AddDefaultMic();
    ASSERT_TRUE(Start());
    tonvel::host::RunVirtualClockFor(50);
    bool muted = true;
    ASSERT_EQ(statics_->IsMuted(stream_.Get(), &muted), S_OK);
    EXPECT_FALSE(muted);
    ASSERT_EQ(statics_->SetMuted(stream_.Get(), true), S_OK);
    ASSERT_EQ(statics_->IsMuted(stream_.Get(), &muted), S_OK);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(tonvel::host::GetAudioEndpointActivity(kMic)->muted);
}

TEST_F(CaptureTest, StaticsRefuseAHandleThatIsNotACapture) {
    ComPtr<Listener> other = tonvel::client::Make<Listener>();
    IInspectable* foreign = static_cast<ICaptureListener*>(other.Get());
    bool muted = true;
    std::int32_t error = -1;
    EXPECT_EQ(statics_->SetCodec(nullptr, 4, 20, 0), E_POINTER);
    EXPECT_EQ(statics_->Cancel(foreign), E_NOINTERFACE);
    EXPECT_EQ(statics_->IsMuted(foreign, &muted), E_NOINTERFACE);
    EXPECT_FALSE(muted);
    EXPECT_EQ(statics_->GetLastError(nullptr, &error), E_POINTER);
    EXPECT_EQ(error, 0);
    bool started = true;
    EXPECT_EQ(statics_->Start(listener_.Get(), nullptr, stream_.Put(), nullptr, 0, &started), S_OK);
    EXPECT_FALSE(started) << "a frame needs at least one sample";
    EXPECT_FALSE(stream_);
}

// The lines an application's sink sees, in order (trace lines only, with the
// tick values cut off), and the debugger-only lines.
TEST_F(CaptureTest, TheSinkSeesTheStartThreadAndEndLines) {
    AddDefaultMic();
    auto sink = tonvel::client::Make<RecordingSink>();
    auto environment = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    ASSERT_EQ(environment->SetTraceSink(sink.Get()), S_OK);
    ASSERT_TRUE(Start());
    tonvel::host::RunVirtualClockFor(100);
    ASSERT_EQ(statics_->Cancel(stream_.Get()), S_OK);
    Settle();
    stream_ = nullptr;
    ASSERT_EQ(environment->SetTraceSink(nullptr), S_OK);

    std::vector<std::u16string> writes;
    for (std::u16string line : sink->Lines()) {
        if (line.rfind(u"Write:", 0) != 0) continue;
        line = line.substr(6);
        for (const char16* stamped : {u"(Capture) Started at ", u"First data at "}) {
            if (line.rfind(stamped, 0) == 0) line = stamped;
        }
        writes.push_back(line);
    }
    const std::vector<std::u16string> expected = {
        u"NativeAudio::Capture::Start",
        u"NativeAudio::Capture::Start",
        u"NativeAudio::CCodecHandling::CCodecHandling",
        u"NativeAudio::Capture::_Start",
        u"(Capture) Started at ",
        u"CaptureDevice Start(\\\\?\\SWD#MMDEVAPI#mic)",
        u"Initializing: (\\\\?\\SWD#MMDEVAPI#mic)",
        u"NativeAudio::AudioDevice::Initialize::ActivateCompleted",
        u"NativeAudio::Capture::OnInitializationFinished",
        u"GetService(Captureclient)",
        u"GetService(AudioVolume)",
        u"NativeAudio::Capture::_SetMuted",
        u"NativeAudio::Capture::StartAudioThread",
        u"RunAsync\n",
        u"NativeAudio::Capture::CaptureThread",
        u"CaptureThread started",
        u"NativeAudio::Capture::CaptureThread",
        u"Starting CaptureDevice",
        u"NativeAudio::Capture::CaptureThread",
        u"Capture Device Started(0)",
        u"NativeAudio::Capture::_SetMuted",
        u"First data at ",
        u"NativeAudio::Capture::Cancel",
        u"NativeAudio::Capture::_Cancel",
        u"NativeAudio::Capture::CaptureThread",
        u"ShutdownEvent",
        u"NativeAudio::Capture::CaptureThread",
        u"NativeAudio::Capture::~Capture",
        u"NativeAudio::CCodecHandling::Stop",
    };
    EXPECT_EQ(writes, expected);
    const std::u16string debug = tonvel::host::TakeDebugOutput();
    for (const char16* line : {u"RunAsync\n", u"CaptureThread Stopping\n", u"CaptureThread ended\n",
                               u"Capture destructed\n"}) {
        EXPECT_NE(debug.find(line), std::u16string::npos) << std::string(line, line + 10);
    }
}

// A sink that fails inside the capture thread ends it by that error: no
// listener is told, but the device is stopped and released all the same.
TEST_F(CaptureTest, AFailingSinkEndsTheThreadWithoutLeavingTheDeviceStarted) {
    AddDefaultMic();
    auto sink = tonvel::client::Make<RecordingSink>();
    auto environment = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    ASSERT_TRUE(Start());
    tonvel::host::RunVirtualClockFor(100);
    ASSERT_TRUE(tonvel::host::GetAudioEndpointActivity(kMic)->running);
    sink->FailOn(RecordingSink::Call::EnterThread, E_INVALIDARG);
    ASSERT_EQ(environment->SetTraceSink(sink.Get()), S_OK);
    tonvel::host::RunVirtualClockFor(100);
    ASSERT_EQ(environment->SetTraceSink(nullptr), S_OK);
    ExpectEndpointReleased(kMic);
    EXPECT_TRUE(listener_->Errors().empty());
}

// G.726 frames behind a 12-byte header: the payloads, put back to back, are a
// stream the file tool decodes to one 20 ms frame each.
TEST_F(CaptureTest, EncodedPayloadsDecodeWithTheFileTool) {
    AddMic(kMic, tonvel::host::FloatFormat(48000, 2), CaptureSignal::Tone(440.0, 0.5));
    ASSERT_TRUE(Start());
    ASSERT_EQ(statics_->SetCodec(stream_.Get(), 4, 20, 12), S_OK);
    tonvel::host::RunVirtualClockFor(1000);
    ASSERT_EQ(statics_->Cancel(stream_.Get()), S_OK);
    const auto frames = listener_->Encoded();
    ASSERT_GT(frames.size(), 40u);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tonvel-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream stream(folder / "mic.g726", std::ios::binary);
        for (const auto& frame : frames)
            stream.write(reinterpret_cast<const char*>(frame.data() + 12), 80);
    }
    const std::string command = std::string(TONVEL_FILES_TOOL) + " decode 4 " +
                                (folder / "mic.g726").string() + " " +
                                (folder / "mic.raw").string() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(folder / "mic.raw"), frames.size() * 160 * 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
