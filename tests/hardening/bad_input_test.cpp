// Bad input at every public entry of both components, as one table: every
// static of every class (and the activation entry points, and the event
// class's own methods) under a null handle, a handle of another class, an
// application's object, a cancelled handle, a null array, an empty array, a
// count beyond the array and a negative count, where the argument exists.
// Each row gives its result code; after each row nothing may have changed:
// the caller's arrays, the playouts' statistics, the echo cancellers'
// figures, what every simulated endpoint saw, and no listener heard anything. At the end the live
// objects still work as if no row had been made, and both libraries can unload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/echo_diagnostics.h>
#include <tonvel/gravik.h>
#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/endpoint_fixture.h"
#include "tests/support/recording_listener.h"

namespace {

using namespace NativeAudio;
using namespace tonvel::test;
using tonvel::ComPtr;

constexpr char16 kOtherMic[] = u"\\\\?\\SWD#MMDEVAPI#mic2";
constexpr char16 kOtherSpeaker[] = u"\\\\?\\SWD#MMDEVAPI#speaker2";
const char16* const kEndpoints[] = {kMic, kOtherMic, kSpeaker, kOtherSpeaker};

// The application's side of a capture and a render, and a quality listener:
// it counts what it is given and answers with what it was given (capture)
// or with silence of the length asked for (render).
using AppObject = RecordingListener;

std::vector<std::int16_t> Silence(std::int32_t count) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(count));
}

class Handler final : public tonvel::client::Implements<Handler, IInitializationFinishedHandler> {
public:
    HRESULT Invoke(std::int32_t) override { return S_OK; }
};

auto ActivityKey(const EndpointActivity& a) {
    return std::make_tuple(a.activations, a.clientsAlive, a.initializeCalls, a.startCalls,
                           a.stopCalls, a.running, a.muted, a.setMuteCalls, a.volume,
                           a.buffersHandedOut);
}
using TActivityKey = decltype(ActivityKey(EndpointActivity{}));

std::vector<std::uint8_t> Frame(std::uint32_t k) {
    std::vector<std::uint8_t> bytes(80);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37 + k * 11) ^ (i >> 2));
    return bytes;
}

std::vector<std::int16_t> Tone(int index, std::size_t length = 160) {
    std::vector<std::int16_t> frame(length);
    for (std::size_t i = 0; i < length; ++i)
        frame[i] = static_cast<std::int16_t>(
            6000 * std::sin(0.05 * static_cast<double>(index * 160 + static_cast<int>(i))) + 300);
    return frame;
}

// Every endpoint is there, the first microphone and the first speaker the
// defaults for communications.
class BadInputTest : public EndpointComponentTest {
protected:
    void SetUp() override {
        EndpointComponentTest::SetUp();
        for (const char16* id : kEndpoints) {
            const bool mic = id == kMic || id == kOtherMic;
            std::vector<AudioDeviceRole> defaultFor;
            if (id == kMic || id == kSpeaker) defaultFor.push_back(AudioDeviceRole::Communications);
            ASSERT_NO_FATAL_FAILURE(AddEndpoint(
                id, mic ? EndpointFlow::Capture : EndpointFlow::Render,
                tonvel::host::FloatFormat(48000, 2), CaptureSignal::Tone(440.0, 0.5), defaultFor));
        }
    }
};

TEST_F(BadInputTest, EveryEntryRefusesBadInputWithItsCodeAndChangesNothing) {
    auto ipp = StaticsOf<IIppImplementationStatics>(kClassIppImplementation);
    auto captures = StaticsOf<ICaptureStatics>(kClassCapture);
    auto environment = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    auto codecs = StaticsOf<ICCodecsStatics>(kClassCCodecs);
    auto playouts = StaticsOf<IPlayoutStatics>(kClassPlayout);
    auto renders = StaticsOf<IRenderStatics>(kClassRender);
    auto echoes = StaticsOf<IEchoCancellerStatics>(kClassEchoCanceller);
    ComPtr<IEchoCancellerDiagnostics> echoDiagnostics;
    ASSERT_EQ(echoes.As(&echoDiagnostics), S_OK);
    auto gravik = std::make_unique<tonvel::client::Library>(GRAVIK_LIBRARY_PATH);
    auto direct3d = gravik->GetStatics<Gravik::IDirect3DStatics>(Gravik::kClassDirect3D);
    auto app = tonvel::client::Make<AppObject>(renders, Silence);

    // The live objects, and one cancelled object of each class. Capture and
    // render need an endpoint each: a simulated endpoint takes one stream.
    ComPtr<IInspectable> capture, cancelledCapture, render, cancelledRender, echo, cancelledEcho;
    ComPtr<IPlayoutInstance> playout, cancelledPlayout;
    bool started = false;
    ASSERT_EQ(captures->Start(app.Get(), nullptr, capture.Put(), nullptr, 160, &started), S_OK);
    ASSERT_TRUE(started);
    ASSERT_EQ(captures->SetCodec(capture.Get(), 4, 20, 0), S_OK);
    const tonvel::client::String otherMic(kOtherMic), otherSpeaker(kOtherSpeaker);
    ASSERT_EQ(captures->StartWithDeviceId(app.Get(), nullptr, cancelledCapture.Put(), nullptr, 160,
                                          otherMic.Get(), &started),
              S_OK);
    ASSERT_TRUE(started);
    ASSERT_EQ(renders->Start(app.Get(), nullptr, render.Put(), &started), S_OK);
    ASSERT_TRUE(started);
    ASSERT_EQ(renders->StartWithDeviceId(app.Get(), nullptr, cancelledRender.Put(),
                                         otherSpeaker.Get(), &started),
              S_OK);
    ASSERT_TRUE(started);
    ASSERT_EQ(echoes->Start(echo.Put()), S_OK);
    ASSERT_EQ(echoes->Start(cancelledEcho.Put()), S_OK);
    ASSERT_EQ(playouts->Start(app.Get(), 8000, 4, false, 20, nullptr, playout.Put()), S_OK);
    ASSERT_EQ(playouts->Start(nullptr, 8000, 4, false, 20, nullptr, cancelledPlayout.Put()), S_OK);
    // Warm up: the capture delivers, the render is asked, the playout plays,
    // the canceller has had its two warm-up calls on each side.
    tonvel::host::RunVirtualClockFor(200);
    auto warmUp = [&](IInspectable* canceller) {
        for (int i = 0; i < 2; ++i) {
            std::vector<std::int16_t> far(160, 900), near = Tone(i);
            ASSERT_EQ(echoes->AddFarEndSamples(canceller, 160, far.data(), 160), S_OK);
            ASSERT_EQ(echoes->ProcessNearEndFrame(canceller, 160, near.data()), S_OK);
        }
    };
    warmUp(echo.Get());
    warmUp(cancelledEcho.Get());
    for (std::uint16_t s = 0; s < 4; ++s) {
        auto bytes = Frame(s);
        for (IPlayoutInstance* p : {playout.Get(), cancelledPlayout.Get()}) {
            ASSERT_EQ(playouts->PutFrame(p, 80, bytes.data(), 80, s), S_OK);
            std::uint32_t length = 0;
            std::int16_t* samples = nullptr;
            ASSERT_EQ(playouts->GetAudio(p, 160, &length, &samples), S_OK);
            CoTaskMemFree(samples);
        }
        tonvel::host::AdvanceVirtualClock(20);
    }
    ASSERT_EQ(captures->Cancel(cancelledCapture.Get()), S_OK);
    ASSERT_EQ(renders->Cancel(cancelledRender.Get()), S_OK);
    ASSERT_EQ(echoes->Cancel(cancelledEcho.Get()), S_OK);
    ASSERT_EQ(playouts->Cancel(cancelledPlayout.Get()), S_OK);
    tonvel::host::RunVirtualClockFor(50);  // the cancelled threads end
    ASSERT_GT(app->Counts().encoded, 0u) << "the capture encodes";
    ASSERT_GT(app->Counts().requests, 0u) << "the render asks";
    ASSERT_EQ(app->Counts().errors, 0u);

    // Another class's handle: each static is given an object of this
    // component that is not of its class (only its QueryInterface is
    // called, so a render object passes for a playout instance pointer).
    ComPtr<IInspectable> event;
    {
        ComPtr<IActivationFactory> factory;
        ASSERT_EQ(Lib().GetActivationFactory(kClassInitializationFinishedEvent, factory.Put()),
                  S_OK);
        ASSERT_EQ(factory->ActivateInstance(event.Put()), S_OK);
    }
    IInspectable* const foreign = static_cast<ICaptureListener*>(app.Get());
    auto* const renderAsPlayout = reinterpret_cast<IPlayoutInstance*>(render.Get());

    // What every row must leave as it was.
    const auto snapshotStatistics = [&](IPlayoutInstance* p) {
        ComPtr<IPlayoutStatistics> statistics;
        EXPECT_EQ(ComPtr<IPlayoutInstance>(p).As(&statistics), S_OK);
        TPlayoutStatistics figures{};
        EXPECT_EQ(statistics->GetStatistics(&figures), S_OK);
        return figures;
    };
    const auto snapshotEndpoints = [&] {
        std::vector<TActivityKey> keys;
        for (const char16* id : kEndpoints)
            keys.push_back(ActivityKey(*tonvel::host::GetAudioEndpointActivity(id)));
        return keys;
    };
    const auto snapshotEcho = [&](IInspectable* canceller) {
        TEchoStatistics figures{};
        EXPECT_EQ(echoDiagnostics->GetStatistics(canceller, &figures), S_OK);
        return std::make_tuple(figures.fillBytes, figures.deficitBytes, figures.phase,
                               figures.resynchronisations, figures.farEndSamples,
                               figures.nearEndFrames, figures.framesCancelled);
    };
    const auto liveEcho = snapshotEcho(echo.Get());
    const auto deadEcho = snapshotEcho(cancelledEcho.Get());
    const TPlayoutStatistics livePlayout = snapshotStatistics(playout.Get());
    const TPlayoutStatistics deadPlayout = snapshotStatistics(cancelledPlayout.Get());
    const auto endpoints = snapshotEndpoints();
    const auto calls = app->Counts();

    // The caller's memory each row may hand in, restored before each row.
    const std::vector<std::uint8_t> kBytes = Frame(99);
    const std::vector<std::int16_t> kSamples = Tone(7, 320);
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> samples, destination;
    std::uint8_t* const b = nullptr;                               // a null array of bytes
    std::int16_t* const s = nullptr;                               // a null array of samples
    auto* const sentinel = reinterpret_cast<std::int16_t*>(0x10);  // an uncleared out value
    std::uint32_t length = 7;
    std::int16_t* got = sentinel;
    std::int32_t value = 7, phase = 7;
    bool flag = true;
    IInspectable* object = foreign;
    IActivationFactory* factory = reinterpret_cast<IActivationFactory*>(0x10);
    EventRegistrationToken token{7};
    TEchoStatistics echoFigures{};

    // Out values a failing call must have cleared (checked after the row).
    enum class Out { None, Length, Value, Flag, Object, Array, Factory, Token, Phase, EchoFigures };

    struct TRow {
        const char* cls;
        const char* entry;
        const char* kase;
        HRESULT result;
        std::function<HRESULT()> call;
        std::vector<Out> cleared = {};
    };
    const auto S = [&] { return samples.data(); };
    const auto D = [&] { return destination.data(); };
    const auto B = [&] { return bytes.data(); };
    const tonvel::client::String unknownId(u"NativeAudio.Nothing");
    const tonvel::client::String audioId(kClassCapture);
    const TRow rows[] = {
        // Activation entry points, both libraries.
        {"(library)", "DllGetActivationFactory", "null result", E_POINTER,
         [&] { return Lib().GetActivationFactory(kClassCapture, nullptr); }},
        {"(library)", "DllGetActivationFactory", "unknown class id", CLASS_E_CLASSNOTAVAILABLE,
         [&] { return Lib().GetActivationFactory(u"NativeAudio.Nothing", &factory); },
         {Out::Factory}},
        {"(library)", "DllGetActivationFactory", "empty class id", CLASS_E_CLASSNOTAVAILABLE,
         [&] { return Lib().GetActivationFactory(u"", &factory); }, {Out::Factory}},
        {"(Gravik)", "DllGetActivationFactory", "null result", E_POINTER,
         [&] { return gravik->GetActivationFactory(Gravik::kClassDirect3D, nullptr); }},
        {"(Gravik)", "DllGetActivationFactory", "audio class id", CLASS_E_CLASSNOTAVAILABLE,
         [&] { return gravik->GetActivationFactory(kClassCapture, &factory); }, {Out::Factory}},
        {"Gravik.Direct3D", "GetFeatureLevel", "null result", E_POINTER,
         [&] { return direct3d->GetFeatureLevel(nullptr); }},
        {"Gravik.Direct3D", "ActivateInstance", "null result", E_POINTER,
         [&] { return gravik->Factory(Gravik::kClassDirect3D)->ActivateInstance(nullptr); }},

        // InitializationFinishedEvent: activatable, its own two methods.
        {"InitializationFinishedEvent", "ActivateInstance", "null result", E_POINTER,
         [&] {
             return Lib().Factory(kClassInitializationFinishedEvent)->ActivateInstance(nullptr);
         }},
        {"InitializationFinishedEvent", "add_InitializationFinished", "null handler", E_POINTER,
         [&] {
             ComPtr<IInitializationFinishedEvent> e;
             EXPECT_EQ(event.As(&e), S_OK);
             return e->add_InitializationFinished(nullptr, &token);
         },
         {Out::Token}},
        {"InitializationFinishedEvent", "add_InitializationFinished", "null token", E_POINTER,
         [&] {
             ComPtr<IInitializationFinishedEvent> e;
             EXPECT_EQ(event.As(&e), S_OK);
             auto handler = tonvel::client::Make<Handler>();
             const HRESULT hr = e->add_InitializationFinished(handler.Get(), nullptr);
             EXPECT_EQ(handler->References(), 1u) << "not kept";
             return hr;
         }},
        {"InitializationFinishedEvent", "remove_InitializationFinished", "unknown token", S_OK,
         [&] {
             ComPtr<IInitializationFinishedEvent> e;
             EXPECT_EQ(event.As(&e), S_OK);
             return e->remove_InitializationFinished(EventRegistrationToken{12345});
         }},

        // IppImplementation: raw arrays, so no count can be checked against them.
        {"IppImplementation", "MoveSamples", "null source", E_POINTER,
         [&] { return ipp->MoveSamples(s, D(), 3); }},
        {"IppImplementation", "MoveSamples", "null destination", E_POINTER,
         [&] { return ipp->MoveSamples(S(), s, 3); }},
        {"IppImplementation", "MoveSamples", "negative length", E_INVALIDARG,
         [&] { return ipp->MoveSamples(S(), D(), -1); }},
        {"IppImplementation", "MoveSamples", "empty, null arrays", S_OK,
         [&] { return ipp->MoveSamples(s, s, 0); }},
        {"IppImplementation", "CopySamples", "null source", E_POINTER,
         [&] { return ipp->CopySamples(s, D(), 3); }},
        {"IppImplementation", "CopySamples", "null destination", E_POINTER,
         [&] { return ipp->CopySamples(S(), s, 3); }},
        {"IppImplementation", "CopySamples", "negative length", E_INVALIDARG,
         [&] { return ipp->CopySamples(S(), D(), -5); }},
        {"IppImplementation", "CopySamples", "empty, null arrays", S_OK,
         [&] { return ipp->CopySamples(s, s, 0); }},
        {"IppImplementation", "ZeroSamples", "null array", E_POINTER,
         [&] { return ipp->ZeroSamples(s, 1); }},
        {"IppImplementation", "ZeroSamples", "negative length", E_INVALIDARG,
         [&] { return ipp->ZeroSamples(S(), -1); }},
        {"IppImplementation", "ZeroSamples", "empty, null array", S_OK,
         [&] { return ipp->ZeroSamples(s, 0); }},
        {"IppImplementation", "MultiplySamples", "null array", E_POINTER,
         [&] { return ipp->MultiplySamples(2, s, 1); }},
        {"IppImplementation", "MultiplySamples", "negative length", E_INVALIDARG,
         [&] { return ipp->MultiplySamples(2, S(), -3); }},
        {"IppImplementation", "MultiplySamples", "empty, null array", S_OK,
         [&] { return ipp->MultiplySamples(2, s, 0); }},
        {"IppImplementation", "SampleDown", "null source", E_POINTER,
         [&] { return ipp->SampleDown(s, 8, D(), &value, 2, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleDown", "null destination", E_POINTER,
         [&] { return ipp->SampleDown(S(), 8, s, &value, 2, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleDown", "null length", E_POINTER,
         [&] { return ipp->SampleDown(S(), 8, D(), nullptr, 2, &phase); }, {Out::Phase}},
        {"IppImplementation", "SampleDown", "null phase", E_POINTER,
         [&] { return ipp->SampleDown(S(), 8, D(), &value, 2, nullptr); }, {Out::Value}},
        {"IppImplementation", "SampleDown", "negative length", E_INVALIDARG,
         [&] { return ipp->SampleDown(S(), -8, D(), &value, 2, &phase); },
         {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleDown", "factor 0", E_INVALIDARG,
         [&] { return ipp->SampleDown(S(), 8, D(), &value, 0, &phase); },
         {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleDown", "empty, null arrays", S_OK,
         [&] { return ipp->SampleDown(s, 0, s, &value, 2, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleUp", "null source", E_POINTER,
         [&] { return ipp->SampleUp(s, 8, D(), &value, 2, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleUp", "null destination", E_POINTER,
         [&] { return ipp->SampleUp(S(), 8, s, &value, 2, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleUp", "null length", E_POINTER,
         [&] { return ipp->SampleUp(S(), 8, D(), nullptr, 2, &phase); }, {Out::Phase}},
        {"IppImplementation", "SampleUp", "null phase", E_POINTER,
         [&] { return ipp->SampleUp(S(), 8, D(), &value, 2, nullptr); }, {Out::Value}},
        {"IppImplementation", "SampleUp", "negative length", E_INVALIDARG,
         [&] { return ipp->SampleUp(S(), -8, D(), &value, 2, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleUp", "factor -1", E_INVALIDARG,
         [&] { return ipp->SampleUp(S(), 8, D(), &value, -1, &phase); }, {Out::Value, Out::Phase}},
        {"IppImplementation", "SampleUp", "result beyond 32 bits", E_INVALIDARG,
         [&] { return ipp->SampleUp(S(), 0x40000000, D(), &value, 4, &phase); },
         {Out::Value, Out::Phase}},

        // Environment: no sink is a documented success (tracing stops).
        {"Environment", "SetTraceSink", "null sink", S_OK,
         [&] { return environment->SetTraceSink(nullptr); }},

        // CCodecs.
        {"CCodecs", "GetAvailableCodecs", "null length", E_POINTER,
         [&] {
             auto* list = reinterpret_cast<TCodec*>(0x10);
             const HRESULT hr = codecs->GetAvailableCodecs(nullptr, &list);
             EXPECT_EQ(list, nullptr) << "array cleared";
             return hr;
         }},
        {"CCodecs", "GetAvailableCodecs", "null array", E_POINTER,
         [&] { return codecs->GetAvailableCodecs(&length, nullptr); }, {Out::Length}},

        // Capture.
        {"Capture", "ActivateInstance", "made only by Start", E_NOTIMPL,
         [&] { return Lib().Factory(kClassCapture)->ActivateInstance(&object); }, {Out::Object}},
        {"Capture", "Start", "null capture", E_POINTER,
         [&] { return captures->Start(app.Get(), nullptr, nullptr, nullptr, 160, &flag); },
         {Out::Flag}},
        {"Capture", "Start", "null result", E_POINTER,
         [&] { return captures->Start(app.Get(), nullptr, &object, nullptr, 160, nullptr); },
         {Out::Object}},
        {"Capture", "Start", "frame of 0 samples", S_OK,
         [&] { return captures->Start(app.Get(), nullptr, &object, nullptr, 0, &flag); },
         {Out::Object, Out::Flag}},
        {"Capture", "Start", "negative frame", S_OK,
         [&] { return captures->Start(app.Get(), nullptr, &object, nullptr, -160, &flag); },
         {Out::Object, Out::Flag}},
        {"Capture", "StartWithDeviceId", "null capture", E_POINTER,
         [&] {
             return captures->StartWithDeviceId(app.Get(), nullptr, nullptr, nullptr, 160,
                                                otherMic.Get(), &flag);
         },
         {Out::Flag}},
        {"Capture", "StartWithDeviceId", "null result", E_POINTER,
         [&] {
             return captures->StartWithDeviceId(app.Get(), nullptr, &object, nullptr, 160,
                                                otherMic.Get(), nullptr);
         },
         {Out::Object}},
        {"Capture", "StartWithDeviceId", "negative frame", S_OK,
         [&] {
             return captures->StartWithDeviceId(app.Get(), nullptr, &object, nullptr, -1,
                                                otherMic.Get(), &flag);
         },
         {Out::Object, Out::Flag}},
        {"Capture", "SetCodec", "null handle", E_POINTER,
         [&] { return captures->SetCodec(nullptr, 4, 20, 0); }},
        {"Capture", "SetCodec", "another class", E_NOINTERFACE,
         [&] { return captures->SetCodec(echo.Get(), 4, 20, 0); }},
        {"Capture", "SetCodec", "application object", E_NOINTERFACE,
         [&] { return captures->SetCodec(foreign, 4, 20, 0); }},
        {"Capture", "SetCodec", "cancelled handle", S_OK,
         [&] { return captures->SetCodec(cancelledCapture.Get(), 9, 20, 0); }},
        {"Capture", "Cancel", "null handle", E_POINTER, [&] { return captures->Cancel(nullptr); }},
        {"Capture", "Cancel", "another class", E_NOINTERFACE,
         [&] { return captures->Cancel(event.Get()); }},
        {"Capture", "Cancel", "application object", E_NOINTERFACE,
         [&] { return captures->Cancel(foreign); }},
        {"Capture", "Cancel", "cancelled handle", S_OK,
         [&] { return captures->Cancel(cancelledCapture.Get()); }},
        {"Capture", "IsMuted", "null handle", E_POINTER,
         [&] { return captures->IsMuted(nullptr, &flag); }, {Out::Flag}},
        {"Capture", "IsMuted", "another class", E_NOINTERFACE,
         [&] { return captures->IsMuted(render.Get(), &flag); }, {Out::Flag}},
        {"Capture", "IsMuted", "application object", E_NOINTERFACE,
         [&] { return captures->IsMuted(foreign, &flag); }, {Out::Flag}},
        {"Capture", "IsMuted", "null result", E_POINTER,
         [&] { return captures->IsMuted(capture.Get(), nullptr); }},
        {"Capture", "IsMuted", "cancelled handle (false)", S_OK,
         [&] { return captures->IsMuted(cancelledCapture.Get(), &flag); }, {Out::Flag}},
        {"Capture", "SetMuted", "null handle", E_POINTER,
         [&] { return captures->SetMuted(nullptr, true); }},
        {"Capture", "SetMuted", "another class", E_NOINTERFACE,
         [&] { return captures->SetMuted(echo.Get(), true); }},
        {"Capture", "SetMuted", "application object", E_NOINTERFACE,
         [&] { return captures->SetMuted(foreign, true); }},
        {"Capture", "SetMuted", "cancelled handle", S_OK,
         [&] { return captures->SetMuted(cancelledCapture.Get(), true); }},
        {"Capture", "GetLastError", "null handle", E_POINTER,
         [&] { return captures->GetLastError(nullptr, &value); }, {Out::Value}},
        {"Capture", "GetLastError", "another class", E_NOINTERFACE,
         [&] { return captures->GetLastError(playout.Get(), &value); }, {Out::Value}},
        {"Capture", "GetLastError", "application object", E_NOINTERFACE,
         [&] { return captures->GetLastError(foreign, &value); }, {Out::Value}},
        {"Capture", "GetLastError", "null result", E_POINTER,
         [&] { return captures->GetLastError(capture.Get(), nullptr); }},
        {"Capture", "GetLastError", "cancelled handle (0)", S_OK,
         [&] { return captures->GetLastError(cancelledCapture.Get(), &value); }, {Out::Value}},

        // Render.
        {"Render", "ActivateInstance", "made only by Start", E_NOTIMPL,
         [&] { return Lib().Factory(kClassRender)->ActivateInstance(&object); }, {Out::Object}},
        {"Render", "Start", "null render", E_POINTER,
         [&] { return renders->Start(app.Get(), nullptr, nullptr, &flag); }, {Out::Flag}},
        {"Render", "Start", "null result", E_POINTER,
         [&] { return renders->Start(app.Get(), nullptr, &object, nullptr); }, {Out::Object}},
        {"Render", "StartWithDeviceId", "null render", E_POINTER,
         [&] {
             return renders->StartWithDeviceId(app.Get(), nullptr, nullptr, otherSpeaker.Get(),
                                               &flag);
         },
         {Out::Flag}},
        {"Render", "StartWithDeviceId", "null result", E_POINTER,
         [&] {
             return renders->StartWithDeviceId(app.Get(), nullptr, &object, otherSpeaker.Get(),
                                               nullptr);
         },
         {Out::Object}},
        {"Render", "Cancel", "null handle", E_POINTER, [&] { return renders->Cancel(nullptr); }},
        {"Render", "Cancel", "another class", E_NOINTERFACE,
         [&] { return renders->Cancel(capture.Get()); }},
        {"Render", "Cancel", "application object", E_NOINTERFACE,
         [&] { return renders->Cancel(foreign); }},
        {"Render", "Cancel", "cancelled handle", S_OK,
         [&] { return renders->Cancel(cancelledRender.Get()); }},
        {"Render", "WriteData", "null handle", E_POINTER,
         [&] { return renders->WriteData(nullptr, 80, B(), 0, 80, 0); }},
        {"Render", "WriteData", "another class", E_NOINTERFACE,
         [&] { return renders->WriteData(echo.Get(), 80, B(), 0, 80, 0); }},
        {"Render", "WriteData", "application object", E_NOINTERFACE,
         [&] { return renders->WriteData(foreign, 80, B(), 0, 80, 0); }},
        {"Render", "WriteData", "cancelled handle", S_OK,
         [&] { return renders->WriteData(cancelledRender.Get(), 80, B(), 0, 80, 0); }},
        {"Render", "WriteData", "null array", E_POINTER,
         [&] { return renders->WriteData(render.Get(), 80, b, 0, 80, 0); }},
        {"Render", "WriteData", "empty array", E_BOUNDS,
         [&] { return renders->WriteData(render.Get(), 0, B(), 0, 0, 0); }},
        {"Render", "WriteData", "count beyond the array", E_BOUNDS,
         [&] { return renders->WriteData(render.Get(), 80, B(), 0, 81, 0); }},
        {"Render", "WriteData", "negative count", E_BOUNDS,
         [&] { return renders->WriteData(render.Get(), 80, B(), 0, -2, 0); }},

        // Playout.
        {"Playout", "ActivateInstance", "made only by Start", E_NOTIMPL,
         [&] { return Lib().Factory(kClassPlayout)->ActivateInstance(&object); }, {Out::Object}},
        {"Playout", "Start", "null playout", E_POINTER,
         [&] { return playouts->Start(app.Get(), 8000, 4, false, 20, nullptr, nullptr); }},
        {"Playout", "Cancel", "null handle", E_POINTER, [&] { return playouts->Cancel(nullptr); }},
        {"Playout", "Cancel", "another class", E_NOINTERFACE,
         [&] { return playouts->Cancel(renderAsPlayout); }},
        {"Playout", "Cancel", "application object", E_NOINTERFACE,
         [&] { return playouts->Cancel(app.Get()); }},
        {"Playout", "Cancel", "cancelled handle", S_OK,
         [&] { return playouts->Cancel(cancelledPlayout.Get()); }},
        {"Playout", "PutFrame", "null handle", E_POINTER,
         [&] { return playouts->PutFrame(nullptr, 80, B(), 80, 4); }},
        {"Playout", "PutFrame", "another class", E_NOINTERFACE,
         [&] { return playouts->PutFrame(renderAsPlayout, 80, B(), 80, 4); }},
        {"Playout", "PutFrame", "application object", E_NOINTERFACE,
         [&] { return playouts->PutFrame(app.Get(), 80, B(), 80, 4); }},
        {"Playout", "PutFrame", "cancelled handle", S_OK,
         [&] { return playouts->PutFrame(cancelledPlayout.Get(), 80, B(), 80, 4); }},
        {"Playout", "PutFrame", "null array", E_POINTER,
         [&] { return playouts->PutFrame(playout.Get(), 80, b, 80, 4); }},
        {"Playout", "PutFrame", "empty array", E_BOUNDS,
         [&] { return playouts->PutFrame(playout.Get(), 0, B(), 0, 4); }},
        {"Playout", "PutFrame", "length beyond the array", E_BOUNDS,
         [&] { return playouts->PutFrame(playout.Get(), 40, B(), 80, 4); }},
        {"Playout", "PutFrame", "negative length", E_BOUNDS,
         [&] { return playouts->PutFrame(playout.Get(), 80, B(), -1, 4); }},
        {"Playout", "GetAudio", "null handle", E_POINTER,
         [&] { return playouts->GetAudio(nullptr, 160, &length, &got); },
         {Out::Length, Out::Array}},
        {"Playout", "GetAudio", "another class", E_NOINTERFACE,
         [&] { return playouts->GetAudio(renderAsPlayout, 160, &length, &got); },
         {Out::Length, Out::Array}},
        {"Playout", "GetAudio", "application object", E_NOINTERFACE,
         [&] { return playouts->GetAudio(app.Get(), 160, &length, &got); },
         {Out::Length, Out::Array}},
        {"Playout", "GetAudio", "cancelled handle (silence)", S_OK,
         [&] {
             const HRESULT hr = playouts->GetAudio(cancelledPlayout.Get(), 160, &length, &got);
             EXPECT_EQ(std::vector<std::int16_t>(got, got + length),
                       std::vector<std::int16_t>(160, 0));
             CoTaskMemFree(got);
             got = nullptr;
             length = 0;
             return hr;
         },
         {Out::Length, Out::Array}},
        {"Playout", "GetAudio", "null length", E_POINTER,
         [&] { return playouts->GetAudio(playout.Get(), 160, nullptr, &got); }, {Out::Array}},
        {"Playout", "GetAudio", "null array", E_POINTER,
         [&] { return playouts->GetAudio(playout.Get(), 160, &length, nullptr); }, {Out::Length}},
        {"Playout", "GetAudio", "count 0", E_INVALIDARG,
         [&] { return playouts->GetAudio(playout.Get(), 0, &length, &got); },
         {Out::Length, Out::Array}},
        {"Playout", "GetAudio", "negative count", E_INVALIDARG,
         [&] { return playouts->GetAudio(playout.Get(), -160, &length, &got); },
         {Out::Length, Out::Array}},
        {"Playout", "GetAudio", "count over one minute", E_INVALIDARG,
         [&] { return playouts->GetAudio(playout.Get(), 16000 * 60 + 1, &length, &got); },
         {Out::Length, Out::Array}},
        {"Playout", "GetStatistics", "null result", E_POINTER,
         [&] {
             ComPtr<IPlayoutStatistics> statistics;
             EXPECT_EQ(playout.As(&statistics), S_OK);
             return statistics->GetStatistics(nullptr);
         }},

        // EchoCanceller.
        {"EchoCanceller", "ActivateInstance", "made only by Start", E_NOTIMPL,
         [&] { return Lib().Factory(kClassEchoCanceller)->ActivateInstance(&object); },
         {Out::Object}},
        {"EchoCanceller", "Start", "null canceller", E_POINTER,
         [&] { return echoes->Start(nullptr); }},
        {"EchoCanceller", "Cancel", "null handle", E_POINTER,
         [&] { return echoes->Cancel(nullptr); }},
        {"EchoCanceller", "Cancel", "another class", E_NOINTERFACE,
         [&] { return echoes->Cancel(capture.Get()); }},
        {"EchoCanceller", "Cancel", "application object", E_NOINTERFACE,
         [&] { return echoes->Cancel(foreign); }},
        {"EchoCanceller", "Cancel", "cancelled handle", S_OK,
         [&] { return echoes->Cancel(cancelledEcho.Get()); }},
        {"EchoCanceller", "AddFarEndSamples", "null handle", E_POINTER,
         [&] { return echoes->AddFarEndSamples(nullptr, 160, S(), 160); }},
        {"EchoCanceller", "AddFarEndSamples", "another class", E_NOINTERFACE,
         [&] { return echoes->AddFarEndSamples(playout.Get(), 160, S(), 160); }},
        {"EchoCanceller", "AddFarEndSamples", "application object", E_NOINTERFACE,
         [&] { return echoes->AddFarEndSamples(foreign, 160, S(), 160); }},
        {"EchoCanceller", "AddFarEndSamples", "cancelled handle", S_OK,
         [&] { return echoes->AddFarEndSamples(cancelledEcho.Get(), 160, S(), 160); }},
        {"EchoCanceller", "AddFarEndSamples", "null array", E_POINTER,
         [&] { return echoes->AddFarEndSamples(echo.Get(), 160, s, 160); }},
        {"EchoCanceller", "AddFarEndSamples", "empty array", E_BOUNDS,
         [&] { return echoes->AddFarEndSamples(echo.Get(), 0, S(), 0); }},
        {"EchoCanceller", "AddFarEndSamples", "count beyond the array", E_BOUNDS,
         [&] { return echoes->AddFarEndSamples(echo.Get(), 160, S(), 161); }},
        {"EchoCanceller", "AddFarEndSamples", "negative count", E_BOUNDS,
         [&] { return echoes->AddFarEndSamples(echo.Get(), 160, S(), -1); }},
        {"EchoCanceller", "ProcessNearEndFrame", "null handle", E_POINTER,
         [&] { return echoes->ProcessNearEndFrame(nullptr, 160, S()); }},
        {"EchoCanceller", "ProcessNearEndFrame", "another class", E_NOINTERFACE,
         [&] { return echoes->ProcessNearEndFrame(render.Get(), 160, S()); }},
        {"EchoCanceller", "ProcessNearEndFrame", "application object", E_NOINTERFACE,
         [&] { return echoes->ProcessNearEndFrame(foreign, 160, S()); }},
        {"EchoCanceller", "ProcessNearEndFrame", "cancelled handle", S_OK,
         [&] { return echoes->ProcessNearEndFrame(cancelledEcho.Get(), 160, S()); }},
        {"EchoCanceller", "ProcessNearEndFrame", "null array", E_POINTER,
         [&] { return echoes->ProcessNearEndFrame(echo.Get(), 160, s); }},
        {"EchoCanceller", "ProcessNearEndFrame", "empty array", E_BOUNDS,
         [&] { return echoes->ProcessNearEndFrame(echo.Get(), 0, S()); }},
        {"EchoCanceller", "ProcessNearEndFrame", "array shorter than a frame", E_BOUNDS,
         [&] { return echoes->ProcessNearEndFrame(echo.Get(), 159, S()); }},
        {"EchoCanceller", "GetStatistics", "null handle", E_POINTER,
         [&] { return echoDiagnostics->GetStatistics(nullptr, &echoFigures); },
         {Out::EchoFigures}},
        {"EchoCanceller", "GetStatistics", "another class", E_NOINTERFACE,
         [&] { return echoDiagnostics->GetStatistics(capture.Get(), &echoFigures); },
         {Out::EchoFigures}},
        {"EchoCanceller", "GetStatistics", "application object", E_NOINTERFACE,
         [&] { return echoDiagnostics->GetStatistics(foreign, &echoFigures); },
         {Out::EchoFigures}},
        {"EchoCanceller", "GetStatistics", "null result", E_POINTER,
         [&] { return echoDiagnostics->GetStatistics(echo.Get(), nullptr); }},
        {"EchoCanceller", "GetStatistics", "cancelled handle (its last figures)", S_OK,
         [&] {
             const HRESULT hr = echoDiagnostics->GetStatistics(cancelledEcho.Get(), &echoFigures);
             EXPECT_EQ(echoFigures.nearEndFrames, 2u);
             EXPECT_EQ(echoFigures.phase, 3);
             return hr;
         }},
    };

    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.cls) + "." + row.entry + ": " + row.kase);
        bytes = kBytes;
        samples = kSamples;
        destination = kSamples;
        length = 7;
        got = sentinel;
        value = phase = 7;
        flag = true;
        object = foreign;
        factory = reinterpret_cast<IActivationFactory*>(0x10);
        token.value = 7;
        std::memset(&echoFigures, 0xA5, sizeof echoFigures);

        EXPECT_EQ(row.call(), row.result);

        for (const Out out : row.cleared) {
            switch (out) {
                case Out::Length:
                    EXPECT_EQ(length, 0u) << "length cleared";
                    break;
                case Out::Value:
                    EXPECT_EQ(value, 0) << "value cleared";
                    break;
                case Out::Phase:
                    EXPECT_EQ(phase, 0) << "phase cleared";
                    break;
                case Out::Flag:
                    EXPECT_FALSE(flag) << "flag cleared";
                    break;
                case Out::Object:
                    EXPECT_EQ(object, nullptr) << "object cleared";
                    break;
                case Out::Array:
                    EXPECT_EQ(got, nullptr) << "array cleared";
                    break;
                case Out::Factory:
                    EXPECT_EQ(factory, nullptr) << "factory cleared";
                    break;
                case Out::Token:
                    EXPECT_EQ(token.value, 0) << "token cleared";
                    break;
                case Out::EchoFigures: {
                    const TEchoStatistics zero{};
                    EXPECT_EQ(std::memcmp(&echoFigures, &zero, sizeof zero), 0)
                        << "figures cleared";
                    break;
                }
                case Out::None:
                    break;
            }
        }
        if (object && object != foreign) {
            object->Release();
        }
        EXPECT_EQ(bytes, kBytes);
        EXPECT_EQ(samples, kSamples);
        EXPECT_EQ(destination, kSamples);
        const TPlayoutStatistics live = snapshotStatistics(playout.Get());
        const TPlayoutStatistics dead = snapshotStatistics(cancelledPlayout.Get());
        EXPECT_EQ(std::memcmp(&livePlayout, &live, sizeof live), 0) << "live playout changed";
        EXPECT_EQ(std::memcmp(&deadPlayout, &dead, sizeof dead), 0) << "cancelled playout changed";
        EXPECT_EQ(snapshotEcho(echo.Get()), liveEcho) << "live canceller changed";
        EXPECT_EQ(snapshotEcho(cancelledEcho.Get()), deadEcho) << "cancelled canceller changed";
        EXPECT_EQ(snapshotEndpoints(), endpoints);
        EXPECT_EQ(app->Counts(), calls) << "no listener call";
    }

    // The live objects work on as if no row had been made: the capture
    // still delivers and encodes, the render is still asked, the playout
    // still plays, and the canceller's output is that of a twin that saw
    // only the warm-up.
    ComPtr<IInspectable> twin;
    ASSERT_EQ(echoes->Start(twin.Put()), S_OK);
    warmUp(twin.Get());
    std::vector<std::int16_t> near = Tone(2), twinNear = Tone(2);
    ASSERT_EQ(echoes->ProcessNearEndFrame(echo.Get(), 160, near.data()), S_OK);
    ASSERT_EQ(echoes->ProcessNearEndFrame(twin.Get(), 160, twinNear.data()), S_OK);
    EXPECT_NE(near, Tone(2)) << "the third near-end frame is cleaned";
    EXPECT_EQ(near, twinNear);
    bool muted = true;
    ASSERT_EQ(captures->IsMuted(capture.Get(), &muted), S_OK);
    EXPECT_FALSE(muted);
    std::int32_t lastError = -1;
    ASSERT_EQ(captures->GetLastError(capture.Get(), &lastError), S_OK);
    EXPECT_EQ(lastError, 0);
    tonvel::host::RunVirtualClockFor(200);
    const auto later = app->Counts();
    EXPECT_GT(later.encoded, calls.encoded) << "the capture still encodes";
    EXPECT_GT(later.requests, calls.requests) << "the render is still asked";
    EXPECT_EQ(later.errors, 0u) << "no error";
    auto frame = Frame(4);
    ASSERT_EQ(playouts->PutFrame(playout.Get(), 80, frame.data(), 80, 4), S_OK);
    EXPECT_EQ(snapshotStatistics(playout.Get()).framesPut, livePlayout.framesPut + 1);
    const auto mic = tonvel::host::GetAudioEndpointActivity(kMic);
    EXPECT_TRUE(mic->running);
    EXPECT_FALSE(mic->muted);

    EXPECT_EQ(captures->Cancel(capture.Get()), S_OK);
    EXPECT_EQ(renders->Cancel(render.Get()), S_OK);
    EXPECT_EQ(echoes->Cancel(echo.Get()), S_OK);
    EXPECT_EQ(echoes->Cancel(twin.Get()), S_OK);
    EXPECT_EQ(playouts->Cancel(playout.Get()), S_OK);
    Settle();
    for (const char16* id : kEndpoints) {
        ExpectEndpointReleased(id);
        const auto activity = tonvel::host::GetAudioEndpointActivity(id);
        EXPECT_EQ(activity->startCalls, activity->stopCalls);
    }
    direct3d = nullptr;
    ExpectCanUnload(*gravik, "a Gravik object");
}

}  // namespace
