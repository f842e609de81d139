// Simulated endpoints through the audio contract, as the engine uses them, on
// the virtual tick source: capture packets and their samples, render draining
// and what it played, the echo path, scripted faults, defaults per role,
// activation and what the host sees of a client's doings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/hstring.h"
#include "tests/platform/audio/audio_test_support.h"

namespace {

using tonvel::ComPtr;
using tonvel::host::AudioDeviceRole;
using tonvel::host::CaptureSignal;
using tonvel::host::EndpointFaults;
using tonvel::host::EndpointFlow;
using tonvel::test::Open;
using tonvel::test::Spec;
using tonvel::test::Stream;
namespace host = tonvel::host;

constexpr std::uint64_t kStartMs = 1000;

// Starts at kStartMs.
class EndpointTest : public tonvel::test::VirtualEndpointsTest {};

// Reads one sample of any endpoint format independently of the platform.
double DecodeSample(const std::uint8_t* at, unsigned containerBytes, bool isFloat) {
    if (isFloat) {
        float value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    std::int64_t value = 0;
    for (unsigned b = 0; b < containerBytes; ++b) value |= std::int64_t{at[b]} << (8 * b);
    const std::int64_t full = std::int64_t{1} << (8 * containerBytes);
    if (containerBytes == 1) return (static_cast<double>(value) - 128.0) / 128.0;
    if (value >= full / 2) value -= full;
    return static_cast<double>(value) / static_cast<double>(full / 2);
}

double Tone(double hz, double amplitude, std::uint64_t frame, double rate) {
    return amplitude * std::sin(2.0 * std::numbers::pi * std::fmod(hz * frame, rate) / rate);
}

TEST_F(EndpointTest, CapturePacketsArriveAtThePeriodWithTheToneInEveryFormat) {
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        unsigned validBits;
        bool isFloat;
    };
    const Case cases[] = {
        {"float 48000 stereo", host::FloatFormat(48000, 2), 32, true},
        {"pcm8 8000 mono", host::PcmFormat(8000, 1, 8), 8, false},
        {"pcm16 16000 mono", host::PcmFormat(16000, 1, 16), 16, false},
        {"pcm24 44100 stereo", host::PcmFormat(44100, 2, 24), 24, false},
        {"pcm32 22050 mono", host::PcmFormat(22050, 1, 32), 32, false},
        {"24 in 32 96000 6ch", host::ExtensibleFormat(96000, 6, 32, 24, false), 24, false},
        {"float ext 192000 stereo", host::ExtensibleFormat(192000, 2, 32, 32, true), 32, true},
    };
    constexpr double kHz = 1000.0, kAmplitude = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::RemoveAllAudioEndpoints();
        ASSERT_EQ(host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, c.format,
                                              CaptureSignal::Tone(kHz, kAmplitude))),
                  S_OK);
        Stream stream;
        ASSERT_NO_FATAL_FAILURE(Open(u"mic", stream));
        // The mix format comes in task memory, as long as its record says.
        const std::size_t recordBytes = sizeof(WAVEFORMATEX) + stream.format->cbSize;
        EXPECT_EQ(std::memcmp(stream.format, &c.format, recordBytes), 0);

        const std::uint32_t rate = c.format.Format.nSamplesPerSec;
        const unsigned channels = c.format.Format.nChannels;
        const unsigned container = c.format.Format.wBitsPerSample / 8;
        const std::uint32_t period = rate / 100;
        ASSERT_EQ(stream.client->Start(), S_OK);
        std::uint32_t next = 99;
        Advance(9);
        ASSERT_EQ(stream.capture->GetNextPacketSize(&next), S_OK);
        EXPECT_EQ(next, 0u);  // not due before the period is over
        Advance(1);
        ASSERT_EQ(stream.capture->GetNextPacketSize(&next), S_OK);
        EXPECT_EQ(next, period);
        Advance(20);
        // Samples are made in float, then quantised to the valid bits.
        const double tolerance = std::max(1e-6, 1.0 / std::ldexp(1.0, c.validBits - 2));
        for (std::uint64_t packet = 0; packet < 3; ++packet) {
            std::uint8_t* data = nullptr;
            std::uint32_t frames = 0;
            DWORD flags = 99;
            std::uint64_t position = 0;
            ASSERT_EQ(stream.capture->GetBuffer(&data, &frames, &flags, &position, nullptr), S_OK);
            ASSERT_EQ(frames, period);
            EXPECT_EQ(flags, 0u);
            EXPECT_EQ(position, packet * period);
            for (std::uint32_t i = 0; i < frames; i += 7) {
                for (unsigned ch = 0; ch < channels; ++ch) {
                    const double got =
                        DecodeSample(data + (i * channels + ch) * container, container, c.isFloat);
                    ASSERT_NEAR(got, Tone(kHz, kAmplitude, position + i, rate), tolerance)
                        << "frame " << position + i;
                }
            }
            ASSERT_EQ(stream.capture->ReleaseBuffer(frames), S_OK);
        }
        ASSERT_EQ(stream.capture->GetNextPacketSize(&next), S_OK);
        EXPECT_EQ(next, 0u);
        EXPECT_EQ(stream.client->Stop(), S_OK);
    }
}

TEST_F(EndpointTest, CaptureBufferOverrunsLikeADevice) {
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 1),
                                    CaptureSignal::Tone(440, 0.25))),
        S_OK);
    Stream stream;
    ASSERT_NO_FATAL_FAILURE(Open(u"mic", stream));
    std::uint32_t bufferFrames = 0;
    ASSERT_EQ(stream.client->GetBufferSize(&bufferFrames), S_OK);
    EXPECT_EQ(bufferFrames, 9600u);  // 200 ms
    ASSERT_EQ(stream.client->Start(), S_OK);
    Advance(300);  // 30 packets due, room for 20
    std::uint32_t padding = 0;
    ASSERT_EQ(stream.client->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, 9600u);
    std::uint64_t position = 0;
    for (int i = 0; i < 20; ++i) {
        std::uint8_t* data;
        std::uint32_t frames;
        DWORD flags;
        ASSERT_EQ(stream.capture->GetBuffer(&data, &frames, &flags, &position, nullptr), S_OK);
        EXPECT_EQ(position, i * 480u);  // the oldest are kept, the newest were lost
        ASSERT_EQ(stream.capture->ReleaseBuffer(frames), S_OK);
    }
    std::uint8_t* data;
    std::uint32_t frames;
    DWORD flags;
    EXPECT_EQ(stream.capture->GetBuffer(&data, &frames, &flags, &position, nullptr),
              AUDCLNT_S_BUFFER_EMPTY);
    Advance(10);
    ASSERT_EQ(stream.capture->GetBuffer(&data, &frames, &flags, &position, nullptr), S_OK);
    EXPECT_EQ(position, 30 * 480u);
    EXPECT_EQ(flags, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    EXPECT_EQ(host::GetAudioEndpointActivity(u"mic")->packetsLost, 10u);
}

TEST_F(EndpointTest, RenderDrainsAtItsRateAndKeepsWhatItPlayedInOrder) {
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"spk", EndpointFlow::Render, host::PcmFormat(48000, 2, 16))),
        S_OK);
    Stream stream;
    ASSERT_NO_FATAL_FAILURE(Open(u"spk", stream));
    std::vector<std::uint8_t> written;
    for (int block = 0; block < 2; ++block) {
        std::uint8_t* data = nullptr;
        ASSERT_EQ(stream.render->GetBuffer(2400, &data), S_OK);
        for (std::uint32_t i = 0; i < 2400 * 4; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + block);
        written.insert(written.end(), data, data + 2400 * 4);
        ASSERT_EQ(stream.render->ReleaseBuffer(2400, 0), S_OK);
    }
    std::uint8_t* refused = nullptr;
    EXPECT_EQ(stream.render->GetBuffer(4801, &refused), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(stream.client->Start(), S_OK);
    struct Step {
        std::uint64_t advanceMs;
        std::uint32_t padding;
    };
    const std::uint64_t startFrame = host::ClockNowMs() * 48;
    for (const Step& step : {Step{0, 4800}, Step{25, 3600}, Step{50, 1200}, Step{25, 0}}) {
        Advance(step.advanceMs);
        std::uint32_t padding = 99;
        ASSERT_EQ(stream.client->GetCurrentPadding(&padding), S_OK);
        EXPECT_EQ(padding, step.padding);
        // The host reads the same queue, and where the run began.
        const auto activity = host::GetAudioEndpointActivity(u"spk");
        EXPECT_EQ(activity->queuedFrames, step.padding);
        EXPECT_EQ(activity->runStartFrame, startFrame);
    }
    Advance(10);
    written.resize(written.size() + 480 * 4, 0);  // nothing queued: the device plays silence
    EXPECT_EQ(host::TakeRenderedBytes(u"spk"), written);
    EXPECT_EQ(host::GetAudioEndpointActivity(u"spk")->underrunFrames, 480u);
}

TEST_F(EndpointTest, RenderedAudioComesBackAsBytesOrFloat) {
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"spk", EndpointFlow::Render, host::PcmFormat(8000, 1, 16))),
        S_OK);
    Stream stream;
    ASSERT_NO_FATAL_FAILURE(Open(u"spk", stream));
    const std::int16_t samples[4] = {0, 16384, -32768, 32767};
    std::uint8_t* data = nullptr;
    ASSERT_EQ(stream.render->GetBuffer(80, &data), S_OK);
    for (int i = 0; i < 80; ++i) std::memcpy(data + 2 * i, &samples[i % 4], 2);
    ASSERT_EQ(stream.render->ReleaseBuffer(80, 0), S_OK);
    ASSERT_EQ(stream.render->GetBuffer(80, &data), S_OK);
    ASSERT_EQ(stream.render->ReleaseBuffer(80, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    ASSERT_EQ(stream.client->Start(), S_OK);
    Advance(10);
    std::vector<float> first = host::TakeRenderedFloat(u"spk");
    ASSERT_EQ(first.size(), 80u);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(first[i], samples[i % 4] / 32768.0f) << i;
    Advance(10);
    std::vector<std::uint8_t> second = host::TakeRenderedBytes(u"spk");
    EXPECT_EQ(second, std::vector<std::uint8_t>(160, 0));  // the buffer released as silent
    EXPECT_TRUE(host::TakeRenderedBytes(u"spk").empty());
    auto activity = host::GetAudioEndpointActivity(u"spk");
    EXPECT_EQ(activity->underrunFrames, 0u);
}

TEST_F(EndpointTest, EchoPathCarriesWhatTheRenderPlayedWithDelayAndGain) {
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"spk", EndpointFlow::Render, host::FloatFormat(48000, 1))),
        S_OK);
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 2),
                                    CaptureSignal::Echo(u"spk", 20, 0.5f))),
        S_OK);
    Stream speaker, microphone;
    ASSERT_NO_FATAL_FAILURE(Open(u"spk", speaker));
    ASSERT_NO_FATAL_FAILURE(Open(u"mic", microphone));
    std::vector<float> played(4800);
    for (std::size_t i = 0; i < played.size(); ++i)
        played[i] = static_cast<float>(i % 1000) / 1000.0f;
    std::uint8_t* data = nullptr;
    ASSERT_EQ(speaker.render->GetBuffer(4800, &data), S_OK);
    std::memcpy(data, played.data(), played.size() * sizeof(float));
    ASSERT_EQ(speaker.render->ReleaseBuffer(4800, 0), S_OK);
    ASSERT_EQ(speaker.client->Start(), S_OK);
    ASSERT_EQ(microphone.client->Start(), S_OK);
    Advance(100);
    std::vector<float> heard;
    for (int i = 0; i < 10; ++i) {
        DWORD flags;
        std::uint32_t frames;
        ASSERT_EQ(microphone.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        const auto* samples = reinterpret_cast<const float*>(data);
        heard.insert(heard.end(), samples, samples + 2 * frames);
        ASSERT_EQ(microphone.capture->ReleaseBuffer(frames), S_OK);
    }
    ASSERT_EQ(heard.size(), 2u * 4800);
    for (std::size_t i = 0; i < 4800; ++i) {
        const float expected = i < 960 ? 0.0f : 0.5f * played[i - 960];
        ASSERT_EQ(heard[2 * i], expected) << "frame " << i;
        ASSERT_EQ(heard[2 * i + 1], expected) << "frame " << i;
    }
}

// Runs the engine's sequence and reports the first call that did not give
// S_OK, what it gave, and the flags of the packets it read.
struct Outcome {
    std::string call;
    HRESULT result = S_OK;
    DWORD flags = 0;
};

Outcome RunEngineSequence(const std::u16string& id) {
    tonvel::test::Activation activation = tonvel::test::Activate(id);
    if (activation.result != S_OK || !activation.client) return {"activation", activation.result};
    ComPtr<IAudioClient2> client = std::move(activation.client);
    WAVEFORMATEX* format = nullptr;
    if (HRESULT hr = client->GetMixFormat(&format); hr != S_OK) return {"mix format", hr};
    struct FreeFormat {
        WAVEFORMATEX* format;
        ~FreeFormat() { CoTaskMemFree(format); }
    } freeFormat{format};
    const AudioClientProperties properties{sizeof(AudioClientProperties), 0,
                                           AudioCategory_Communications};
    if (HRESULT hr = client->SetClientProperties(&properties); hr != S_OK) {
        return {"client properties", hr};
    }
    if (HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, tonvel::test::kBuffer200Ms, 0,
                                        format, nullptr);
        hr != S_OK) {
        return {"initialize", hr};
    }
    ComPtr<IAudioCaptureClient> capture;
    if (HRESULT hr = client->GetService(IAudioCaptureClient::Iid, capture.PutVoid()); hr != S_OK) {
        return {"service", hr};
    }
    if (HRESULT hr = client->Start(); hr != S_OK) return {"start", hr};
    Outcome outcome;
    for (int packet = 0; packet < 3; ++packet) {
        host::AdvanceVirtualClock(10);
        std::uint32_t next = 0;
        if (HRESULT hr = capture->GetNextPacketSize(&next); hr != S_OK) return {"next packet", hr};
        std::uint8_t* data;
        std::uint32_t frames;
        DWORD flags;
        if (HRESULT hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr); hr != S_OK) {
            return {"get buffer " + std::to_string(packet), hr, outcome.flags};
        }
        outcome.flags |= flags;
        if (HRESULT hr = capture->ReleaseBuffer(frames); hr != S_OK) return {"release", hr};
    }
    if (HRESULT hr = client->Stop(); hr != S_OK) return {"stop", hr, outcome.flags};
    return outcome;
}

TEST_F(EndpointTest, EachScriptedFaultGivesItsResultAtItsCall) {
    constexpr HRESULT kOdd = static_cast<HRESULT>(0x8889ABCDu);
    struct Case {
        const char* name;
        EndpointFaults faults;
        const char* call;
        HRESULT result;
        DWORD flags;
    };
    auto faults = [](auto set) {
        EndpointFaults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"none", {}, "", S_OK, 0},
        {"access refused", faults([](auto& f) { f.activation = E_ACCESSDENIED; }), "activation",
         E_ACCESSDENIED, 0},
        {"mix format", faults([&](auto& f) { f.mixFormat = kOdd; }), "mix format", kOdd, 0},
        {"client properties", faults([&](auto& f) { f.clientProperties = E_INVALIDARG; }),
         "client properties", E_INVALIDARG, 0},
        {"initialize", faults([&](auto& f) { f.initialize = E_ACCESSDENIED; }), "initialize",
         E_ACCESSDENIED, 0},
        {"start", faults([&](auto& f) { f.start = kOdd; }), "start", kOdd, 0},
        {"get buffer after two", faults([&](auto& f) {
             f.getBuffer = AUDCLNT_E_BUFFER_ERROR;
             f.getBufferFailsAfter = 2;
         }),
         "get buffer 2", AUDCLNT_E_BUFFER_ERROR, 0},
        {"silent packets", faults([](auto& f) { f.silentPackets = true; }), "", S_OK,
         AUDCLNT_BUFFERFLAGS_SILENT},
        {"invalidated at 25 ms", faults([](auto& f) { f.invalidateAtMs = kStartMs + 25; }),
         "next packet", AUDCLNT_E_DEVICE_INVALIDATED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::UseVirtualClock(kStartMs);
        host::RemoveAllAudioEndpoints();
        ASSERT_EQ(
            host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 2),
                                        CaptureSignal::Tone(300, 0.5))),
            S_OK);
        ASSERT_TRUE(host::SetAudioEndpointFaults(u"mic", c.faults));
        Outcome outcome = RunEngineSequence(u"mic");
        EXPECT_EQ(outcome.call, c.call);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.flags, c.flags);
        auto activity = host::GetAudioEndpointActivity(u"mic");
        EXPECT_EQ(activity->clientsAlive, 0u);
        EXPECT_FALSE(activity->running);
    }
}

TEST_F(EndpointTest, AnInvalidatedDeviceFailsEveryLaterCall) {
    struct Case {
        const char* name;
        bool removeEndpoint;
    };
    for (const Case& c : {Case{"invalidated", false}, Case{"removed", true}}) {
        SCOPED_TRACE(c.name);
        host::RemoveAllAudioEndpoints();
        ASSERT_EQ(host::AddAudioEndpoint(
                      Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 2))),
                  S_OK);
        Stream stream;
        ASSERT_NO_FATAL_FAILURE(Open(u"mic", stream));
        ASSERT_EQ(stream.client->Start(), S_OK);
        if (c.removeEndpoint) {
            ASSERT_TRUE(host::RemoveAudioEndpoint(u"mic"));
        } else {
            EndpointFaults faults;
            faults.invalidateAtMs = host::IsVirtualClock() ? GetTickCount64() + 5 : 0;
            ASSERT_TRUE(host::SetAudioEndpointFaults(u"mic", faults));
            Advance(5);
        }
        std::uint32_t frames;
        std::uint8_t* data;
        DWORD flags;
        WAVEFORMATEX* format = nullptr;
        bool muted;
        const HRESULT results[] = {
            stream.capture->GetNextPacketSize(&frames),
            stream.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
            stream.client->GetCurrentPadding(&frames),
            stream.client->GetBufferSize(&frames),
            stream.client->GetMixFormat(&format),
            stream.client->Start(),
            stream.volume->SetMute(true, nullptr),
            stream.volume->GetMute(&muted),
            stream.client->Stop(),
        };
        for (HRESULT result : results) EXPECT_EQ(result, AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(format, nullptr);
        EXPECT_EQ(tonvel::test::Activate(u"mic").result,
                  c.removeEndpoint ? E_NOTFOUND : AUDCLNT_E_DEVICE_INVALIDATED);
    }
}

std::u16string DefaultId(EndpointFlow flow, AudioDeviceRole role) {
    tonvel::rt::HString id;
    HRESULT hr = flow == EndpointFlow::Capture ? GetDefaultAudioCaptureId(role, id.Put())
                                               : GetDefaultAudioRenderId(role, id.Put());
    EXPECT_EQ(hr, S_OK);
    return std::u16string(id.View());
}

TEST_F(EndpointTest, DefaultsPerRoleIncludingNone) {
    for (const char16_t* id : {u"mic-a", u"mic-b"}) {
        ASSERT_EQ(
            host::AddAudioEndpoint(Spec(id, EndpointFlow::Capture, host::FloatFormat(48000, 2))),
            S_OK);
    }
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"spk", EndpointFlow::Render, host::FloatFormat(48000, 2))),
        S_OK);
    // Nothing is a default until the host says so.
    for (EndpointFlow flow : {EndpointFlow::Capture, EndpointFlow::Render}) {
        for (AudioDeviceRole role : {AudioDeviceRole::Default, AudioDeviceRole::Communications}) {
            EXPECT_EQ(DefaultId(flow, role), u"");
        }
    }
    EXPECT_TRUE(
        host::SetDefaultAudioEndpoint(EndpointFlow::Capture, AudioDeviceRole::Default, u"mic-a"));
    EXPECT_TRUE(host::SetDefaultAudioEndpoint(EndpointFlow::Capture,
                                              AudioDeviceRole::Communications, u"mic-b"));
    EXPECT_TRUE(host::SetDefaultAudioEndpoint(EndpointFlow::Render, AudioDeviceRole::Communications,
                                              u"spk"));
    EXPECT_FALSE(
        host::SetDefaultAudioEndpoint(EndpointFlow::Render, AudioDeviceRole::Default, u"mic-a"));
    EXPECT_FALSE(
        host::SetDefaultAudioEndpoint(EndpointFlow::Render, AudioDeviceRole::Default, u"nope"));
    EXPECT_EQ(DefaultId(EndpointFlow::Capture, AudioDeviceRole::Default), u"mic-a");
    EXPECT_EQ(DefaultId(EndpointFlow::Capture, AudioDeviceRole::Communications), u"mic-b");
    EXPECT_EQ(DefaultId(EndpointFlow::Render, AudioDeviceRole::Communications), u"spk");
    EXPECT_EQ(DefaultId(EndpointFlow::Render, AudioDeviceRole::Default), u"");

    // None for a role, by choice or because its endpoint went away.
    EXPECT_TRUE(
        host::SetDefaultAudioEndpoint(EndpointFlow::Capture, AudioDeviceRole::Default, u""));
    EXPECT_TRUE(host::RemoveAudioEndpoint(u"spk"));
    EXPECT_EQ(DefaultId(EndpointFlow::Capture, AudioDeviceRole::Default), u"");
    EXPECT_EQ(DefaultId(EndpointFlow::Capture, AudioDeviceRole::Communications), u"mic-b");
    EXPECT_EQ(DefaultId(EndpointFlow::Render, AudioDeviceRole::Communications), u"");

    HSTRING id = nullptr;
    EXPECT_EQ(GetDefaultAudioCaptureId(AudioDeviceRole{2}, &id), E_INVALIDARG);
    EXPECT_EQ(GetDefaultAudioRenderId(AudioDeviceRole::Default, nullptr), E_POINTER);
}

TEST_F(EndpointTest, ActivationCompletesOnceOnAPlatformThreadHoldingTheHandler) {
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 2))),
        S_OK);
    struct Case {
        const char* name;
        const char16_t* path;
        IID iid;
        HRESULT result;
    };
    const Case cases[] = {
        {"client", u"mic", IAudioClient2::Iid, S_OK},
        {"first version", u"mic", IAudioClient::Iid, S_OK},
        {"unknown path", u"nowhere", IAudioClient2::Iid, E_NOTFOUND},
        {"not an audio client", u"mic", IAudioCaptureClient::Iid, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tonvel::test::CompletionHandler handler;
        ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
        ASSERT_EQ(ActivateAudioInterfaceAsync(c.path, c.iid, nullptr, &handler, operation.Put()),
                  S_OK);
        ASSERT_TRUE(operation);
        host::WaitForWorkItems();
        EXPECT_EQ(handler.Calls(), 1);
        EXPECT_NE(handler.Thread(), std::this_thread::get_id());
        EXPECT_GE(handler.ReferencesDuringCall(), 2u);
        EXPECT_EQ(handler.References(), 1u);  // let go once ActivateCompleted returned
        EXPECT_EQ(handler.GetResult(), S_OK);
        EXPECT_EQ(handler.ActivateResult(), c.result);
        EXPECT_EQ(static_cast<bool>(handler.TakeClient()), c.result == S_OK);
        // The operation answers the same afterwards.
        HRESULT result = E_FAIL;
        IUnknown* activated = nullptr;
        ASSERT_EQ(operation->GetActivateResult(&result, &activated), S_OK);
        EXPECT_EQ(result, c.result);
        if (activated) activated->Release();
    }
    EXPECT_EQ(host::GetAudioEndpointActivity(u"mic")->clientsAlive, 0u);

    tonvel::test::CompletionHandler handler;
    IActivateAudioInterfaceAsyncOperation* operation = nullptr;
    auto* params = reinterpret_cast<PROPVARIANT*>(&handler);
    EXPECT_EQ(ActivateAudioInterfaceAsync(u"mic", IAudioClient2::Iid, nullptr, nullptr, &operation),
              E_POINTER);
    EXPECT_EQ(ActivateAudioInterfaceAsync(u"mic", IAudioClient2::Iid, params, &handler, &operation),
              E_INVALIDARG);
    EXPECT_EQ(ActivateAudioInterfaceAsync(u"mic", IAudioClient2::Iid, nullptr, &handler, nullptr),
              E_POINTER);
    host::WaitForWorkItems();
    EXPECT_EQ(handler.Calls(), 0);
    EXPECT_EQ(operation, nullptr);
}

TEST_F(EndpointTest, TheHostSeesWhatTheClientDid) {
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"spk", EndpointFlow::Render, host::FloatFormat(44100, 2))),
        S_OK);
    {
        tonvel::test::Activation activation = tonvel::test::Activate(u"spk");
        ComPtr<IAudioClient2> client = std::move(activation.client);
        ASSERT_TRUE(client);
        WAVEFORMATEX* format = nullptr;
        ASSERT_EQ(client->GetMixFormat(&format), S_OK);
        const AudioClientProperties properties{12, 0, AudioCategory_Communications};
        ASSERT_EQ(client->SetClientProperties(&properties), S_OK);
        // Only shared, polled streams with the mix format are offered.
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, 0, 2'000'000, 0, format, nullptr),
                  AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     2'000'000, 0, format, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
        ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2'000'000, 0, format, nullptr),
                  S_OK);
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2'000'000, 0, format, nullptr),
                  AUDCLNT_E_ALREADY_INITIALIZED);
        CoTaskMemFree(format);
        ComPtr<ISimpleAudioVolume> volume;
        ASSERT_EQ(client->GetService(ISimpleAudioVolume::Iid, volume.PutVoid()), S_OK);
        ComPtr<IAudioCaptureClient> wrong;
        EXPECT_EQ(client->GetService(IAudioCaptureClient::Iid, wrong.PutVoid()),
                  AUDCLNT_E_WRONG_ENDPOINT_TYPE);
        ASSERT_EQ(volume->SetMute(true, nullptr), S_OK);
        ASSERT_EQ(client->Start(), S_OK);
        EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);

        auto activity = host::GetAudioEndpointActivity(u"spk");
        EXPECT_EQ(activity->activations, 1u);
        EXPECT_EQ(activity->clientsAlive, 1u);
        EXPECT_TRUE(activity->initialized);
        EXPECT_EQ(activity->shareMode, AUDCLNT_SHAREMODE_SHARED);
        EXPECT_EQ(activity->streamFlags, 0u);
        EXPECT_EQ(activity->bufferDuration, 2'000'000);
        EXPECT_EQ(activity->periodicity, 0);
        EXPECT_EQ(activity->bufferFrames, 8820u);
        EXPECT_EQ(activity->category, AudioCategory_Communications);
        EXPECT_TRUE(activity->muted);
        EXPECT_EQ(activity->startCalls, 3u);
        EXPECT_TRUE(activity->running);
        // A client released while started leaves the device stopped: the
        // volume service still holds it, so it runs until both are gone.
        client = nullptr;
        EXPECT_TRUE(host::GetAudioEndpointActivity(u"spk")->running);
    }
    auto activity = host::GetAudioEndpointActivity(u"spk");
    EXPECT_EQ(activity->clientsAlive, 0u);
    EXPECT_FALSE(activity->running);
    EXPECT_FALSE(activity->initialized);
    EXPECT_EQ(activity->stopCalls, 0u);
}

TEST_F(EndpointTest, RefusesEndpointsItCannotRun) {
    WAVEFORMATEXTENSIBLE badAlign = host::PcmFormat(48000, 2, 16);
    badAlign.Format.nBlockAlign = 3;
    const WAVEFORMATEXTENSIBLE cases[] = {
        host::PcmFormat(7999, 1, 16),
        host::PcmFormat(192001, 1, 16),
        host::PcmFormat(48000, 0, 16),
        host::PcmFormat(48000, 1, 12),
        host::ExtensibleFormat(48000, 2, 16, 24, false),
        badAlign,
    };
    for (const WAVEFORMATEXTENSIBLE& format : cases) {
        EXPECT_EQ(host::AddAudioEndpoint(Spec(u"x", EndpointFlow::Capture, format)), E_INVALIDARG);
    }
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"x", EndpointFlow::Capture, host::FloatFormat(48000, 1))),
        S_OK);
    EXPECT_EQ(host::AddAudioEndpoint(Spec(u"x", EndpointFlow::Render, host::FloatFormat(48000, 1))),
              E_INVALIDARG);
    EXPECT_EQ(host::AddAudioEndpoint(Spec(u"w", EndpointFlow::Capture, host::FloatFormat(48000, 1),
                                          CaptureSignal::WavFile("/nonexistent.wav"))),
              E_FAIL);
}

}  // namespace
