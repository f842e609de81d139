// Every scripted endpoint fault under capture and under render, on the
// virtual clock, as one table: what Start answered, exactly which listener
// calls came, the capture's last error, whether data flowed, the device's
// start and stop calls, and that after Cancel the device is stopped, every
// client released and the component can unload.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "device/audio_services.h"
#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/endpoint_fixture.h"
#include "tests/support/recording_listener.h"

namespace {

using namespace NativeAudio;
using namespace tonvel::test;
using tonvel::ComPtr;
using Listener = RecordingListener;

constexpr char16 kDevice[] = u"\\\\?\\SWD#MMDEVAPI#faulty";

// What a render request is answered with: the samples it asks for, of a
// tone (a square wave, so that every block is loud).
std::vector<std::int16_t> SquareTone(std::int32_t count) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i % 16 < 8) ? 4000 : -4000);
    return samples;
}

EndpointFaults GetBufferFailsAfter(std::uint32_t buffers) {
    EndpointFaults faults = Fault(&EndpointFaults::getBuffer, AUDCLNT_E_BUFFER_ERROR);
    faults.getBufferFailsAfter = buffers;
    return faults;
}
EndpointFaults InvalidatedAt(std::uint64_t ms) {
    EndpointFaults faults;
    faults.invalidateAtMs = ms;
    return faults;
}
EndpointFaults SilentPackets() {
    EndpointFaults faults;
    faults.silentPackets = true;
    return faults;
}

enum class Device { Default, ById, None, UnknownId };

using FaultMatrixTest = EndpointComponentTest;

TEST_F(FaultMatrixTest, EveryScriptedFaultUnderCaptureAndRender) {
    const std::u16string capturePrefix = u"Something went wrong with the audio ";
    const std::u16string renderPrefix = u"The device stopped working ";
    struct {
        const char* name;
        EndpointFlow flow;
        Device device;
        EndpointFaults faults;
        bool started;                        // Start's answer
        std::vector<std::u16string> errors;  // every ErrorOccurred, in order
        std::int32_t lastError;              // capture only
        bool flows;                          // frames encoded, or requests answered
        bool loud;                           // capture: a frame that is not silence
        bool runningAtEnd;                   // still started before Cancel
        std::uint32_t startCalls, stopCalls;
    } const cases[] = {
        // Capture.
        {"capture_no_fault",
         EndpointFlow::Capture,
         Device::Default,
         {},
         true,
         {},
         0,
         true,
         true,
         true,
         1,
         1},
        {"capture_no_device",
         EndpointFlow::Capture,
         Device::None,
         {},
         false,
         {},
         0,
         false,
         false,
         false,
         0,
         0},
        {"capture_unknown_id",
         EndpointFlow::Capture,
         Device::UnknownId,
         {},
         true,
         {u"Error starting microphone"},
         0,
         false,
         false,
         false,
         0,
         0},
        {"capture_access_refused",
         EndpointFlow::Capture,
         Device::Default,
         Fault(&EndpointFaults::activation, E_ACCESSDENIED),
         true,
         {u"Microphone access was not allowed"},
         1,
         false,
         false,
         false,
         0,
         0},
        {"capture_access_refused_by_id",
         EndpointFlow::Capture,
         Device::ById,
         Fault(&EndpointFaults::activation, E_ACCESSDENIED),
         true,
         {u"Microphone access was not allowed"},
         1,
         false,
         false,
         false,
         0,
         0},
        {"capture_mix_format",
         EndpointFlow::Capture,
         Device::Default,
         Fault(&EndpointFaults::mixFormat, E_FAIL),
         true,
         {u"Error starting microphone"},
         0,
         false,
         false,
         false,
         0,
         0},
        // The capture leaves the stream category alone: it never sets properties.
        {"capture_client_properties",
         EndpointFlow::Capture,
         Device::Default,
         Fault(&EndpointFaults::clientProperties, E_FAIL),
         true,
         {},
         0,
         true,
         true,
         true,
         1,
         1},
        {"capture_initialise",
         EndpointFlow::Capture,
         Device::Default,
         Fault(&EndpointFaults::initialize, AUDCLNT_E_UNSUPPORTED_FORMAT),
         true,
         {u"Error starting microphone"},
         0,
         false,
         false,
         false,
         0,
         0},
        {"capture_start",
         EndpointFlow::Capture,
         Device::Default,
         Fault(&EndpointFaults::start, E_FAIL),
         true,
         {capturePrefix + u"(80004005)"},
         0,
         false,
         false,
         false,
         1,
         1},
        {"capture_get_buffer",
         EndpointFlow::Capture,
         Device::Default,
         GetBufferFailsAfter(20),
         true,
         {capturePrefix + u"(88890018)"},
         0,
         true,
         true,
         false,
         1,
         1},
        {"capture_invalidated_while_running",
         EndpointFlow::Capture,
         Device::Default,
         InvalidatedAt(kStartMs + 500),
         true,
         {capturePrefix + u"(88890004)"},
         3,
         true,
         true,
         false,
         1,
         1},
        {"capture_silent_packets",
         EndpointFlow::Capture,
         Device::Default,
         SilentPackets(),
         true,
         {},
         0,
         true,
         false,
         true,
         1,
         1},
        // Render.
        {"render_no_fault",
         EndpointFlow::Render,
         Device::Default,
         {},
         true,
         {},
         -1,
         true,
         false,
         true,
         1,
         1},
        {"render_no_device",
         EndpointFlow::Render,
         Device::None,
         {},
         true,
         {renderPrefix + u"(80070490)"},
         -1,
         false,
         false,
         false,
         0,
         0},
        {"render_unknown_id",
         EndpointFlow::Render,
         Device::UnknownId,
         {},
         true,
         {renderPrefix + u"(80070490)"},
         -1,
         false,
         false,
         false,
         0,
         0},
        {"render_access_refused",
         EndpointFlow::Render,
         Device::Default,
         Fault(&EndpointFaults::activation, E_ACCESSDENIED),
         true,
         {renderPrefix + u"(80070005)"},
         -1,
         false,
         false,
         false,
         0,
         0},
        {"render_mix_format",
         EndpointFlow::Render,
         Device::Default,
         Fault(&EndpointFaults::mixFormat, E_FAIL),
         true,
         {renderPrefix + u"(80004005)"},
         -1,
         false,
         false,
         false,
         0,
         0},
        {"render_client_properties",
         EndpointFlow::Render,
         Device::Default,
         Fault(&EndpointFaults::clientProperties, E_FAIL),
         true,
         {renderPrefix + u"(80004005)"},
         -1,
         false,
         false,
         false,
         0,
         0},
        {"render_initialise",
         EndpointFlow::Render,
         Device::ById,
         Fault(&EndpointFaults::initialize, AUDCLNT_E_UNSUPPORTED_FORMAT),
         true,
         {renderPrefix + u"(88890008)"},
         -1,
         false,
         false,
         false,
         0,
         0},
        {"render_start",
         EndpointFlow::Render,
         Device::Default,
         Fault(&EndpointFaults::start, E_FAIL),
         true,
         {renderPrefix + u"(80004005)"},
         -1,
         false,
         false,
         false,
         1,
         1},
        // A block the device cannot take is dropped ("Unable to get Buffer"):
        // the loop goes on asking and the device plays silence.
        {"render_get_buffer",
         EndpointFlow::Render,
         Device::Default,
         GetBufferFailsAfter(3),
         true,
         {},
         -1,
         true,
         false,
         true,
         1,
         1},
        {"render_invalidated_while_running",
         EndpointFlow::Render,
         Device::Default,
         InvalidatedAt(kStartMs + 500),
         true,
         {renderPrefix + u"(88890004)"},
         -1,
         true,
         false,
         false,
         1,
         1},
        // Silent packets are a capture fault: a render plays on.
        {"render_silent_packets",
         EndpointFlow::Render,
         Device::Default,
         SilentPackets(),
         true,
         {},
         -1,
         true,
         false,
         true,
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool capture = c.flow == EndpointFlow::Capture;
        tonvel::host::UseVirtualClock(kStartMs);
        tonvel::host::RemoveAllAudioEndpoints();
        if (c.device != Device::None) {
            ASSERT_NO_FATAL_FAILURE(
                AddEndpoint(kDevice, c.flow, tonvel::host::FloatFormat(48000, 2),
                            CaptureSignal::Tone(440.0, 0.5),
                            {AudioDeviceRole::Communications, AudioDeviceRole::Default}));
            ASSERT_TRUE(tonvel::host::SetAudioEndpointFaults(kDevice, c.faults));
        }
        auto captures = StaticsOf<ICaptureStatics>(kClassCapture);
        auto renders = StaticsOf<IRenderStatics>(kClassRender);
        auto listener = tonvel::client::Make<Listener>(renders, SquareTone);
        ComPtr<IInspectable> object;
        bool started = !c.started;
        const tonvel::client::String id(c.device == Device::UnknownId ? u"\\\\?\\SWD#MMDEVAPI#none"
                                                                      : kDevice);
        const bool byId = c.device == Device::ById || c.device == Device::UnknownId;
        if (capture) {
            ASSERT_EQ(byId ? captures->StartWithDeviceId(listener.Get(), nullptr, object.Put(),
                                                         nullptr, 160, id.Get(), &started)
                           : captures->Start(listener.Get(), nullptr, object.Put(), nullptr, 160,
                                             &started),
                      S_OK);
        } else {
            ASSERT_EQ(byId ? renders->StartWithDeviceId(listener.Get(), nullptr, object.Put(),
                                                        id.Get(), &started)
                           : renders->Start(listener.Get(), nullptr, object.Put(), &started),
                      S_OK);
        }
        ASSERT_EQ(started, c.started);
        ASSERT_EQ(static_cast<bool>(object), c.started);
        if (object && capture) {
            ASSERT_EQ(captures->SetCodec(object.Get(), 4, 20, 0), S_OK);
        }

        EXPECT_EQ(tonvel::host::RunVirtualClockFor(1000), tonvel::host::VirtualRunResult::Reached);
        const auto seen = listener->Counts();
        EXPECT_EQ(listener->Errors(), c.errors);
        EXPECT_EQ(capture ? seen.encoded > 0 : seen.requests > 0, c.flows);
        EXPECT_EQ(listener->Loud(), c.loud);
        if (capture && object) {
            std::int32_t lastError = -1;
            ASSERT_EQ(captures->GetLastError(object.Get(), &lastError), S_OK);
            EXPECT_EQ(lastError, c.lastError);
        }
        const auto device = tonvel::host::GetAudioEndpointActivity(kDevice);
        if (device) {
            EXPECT_EQ(device->running, c.runningAtEnd);
        }

        // Whatever happened, Cancel leaves the device stopped and released,
        // and no listener call follows it.
        if (object) {
            ASSERT_EQ(capture ? captures->Cancel(object.Get()) : renders->Cancel(object.Get()),
                      S_OK);
        }
        tonvel::host::RunVirtualClockFor(100);
        tonvel::host::WaitForWorkItems();
        const auto after = listener->Counts();
        EXPECT_EQ(listener->Errors(), c.errors);
        EXPECT_EQ(after.frames, seen.frames);
        EXPECT_EQ(after.encoded, seen.encoded);
        EXPECT_EQ(after.requests, seen.requests);
        if (device) {
            ExpectEndpointReleased(kDevice);
            const auto end = tonvel::host::GetAudioEndpointActivity(kDevice);
            EXPECT_EQ(end->startCalls, c.startCalls);
            EXPECT_EQ(end->stopCalls, c.stopCalls);
        }
        object = nullptr;
        listener = nullptr;
        captures = nullptr;
        renders = nullptr;
        ExpectCanUnload(Lib(), "an object of the cell");
    }
}

}  // namespace
