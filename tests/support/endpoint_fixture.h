// Tests of the capture and the render through the ABI: simulated endpoints on
// the virtual clock, so that every run gives the same frames. Each test starts
// with no endpoint and its debug output captured; at its end the engine's
// threads run out before the endpoints go, so that the component's check that
// it can unload sees only what the test itself left alive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <tonvel/client.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/component_fixture.h"
#include "tests/support/recording_listener.h"

namespace tonvel::test {

// The endpoint vocabulary these tests speak.
using audio::CaptureSignal;
using audio::EndpointActivity;
using audio::EndpointFaults;
using audio::EndpointFlow;
using host::AudioDeviceRole;

inline constexpr char16 kMic[] = u"\\\\?\\SWD#MMDEVAPI#mic";
inline constexpr char16 kSpeaker[] = u"\\\\?\\SWD#MMDEVAPI#speaker";

// The tick the virtual clock starts at in every test.
inline constexpr std::uint64_t kStartMs = 1000;

// One scripted fault: `field` fails with `code`.
inline EndpointFaults Fault(HRESULT EndpointFaults::*field, HRESULT code) {
    EndpointFaults faults;
    faults.*field = code;
    return faults;
}

// A simulated endpoint, made the default of `flow` for each of `defaultFor`.
inline void AddEndpoint(std::u16string_view id, EndpointFlow flow, WAVEFORMATEXTENSIBLE format,
                        CaptureSignal signal, const std::vector<AudioDeviceRole>& defaultFor) {
    audio::EndpointSpec spec;
    spec.id = id;
    spec.flow = flow;
    spec.format = format;
    spec.signal = std::move(signal);
    ASSERT_EQ(host::AddAudioEndpoint(spec), S_OK);
    for (const AudioDeviceRole role : defaultFor)
        ASSERT_TRUE(host::SetDefaultAudioEndpoint(flow, role, id));
}

// After a stream's end: the device is stopped and no client of it is alive.
inline void ExpectEndpointReleased(std::u16string_view id) {
    const auto activity = host::GetAudioEndpointActivity(id);
    ASSERT_TRUE(activity);
    EXPECT_FALSE(activity->running);
    EXPECT_EQ(activity->clientsAlive, 0u);
}

class EndpointComponentTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        host::UseVirtualClock(kStartMs);
        host::RemoveAllAudioEndpoints();
        host::CaptureDebugOutput(true);
        host::TakeDebugOutput();
    }
    // A fixture that holds streams cancels them first and drops its handles
    // after Settle, then calls this.
    void TearDown() override {
        Settle();
        host::RemoveAllAudioEndpoints();
        host::CaptureDebugOutput(false);
        host::UseRealClock();
        ComponentTest::TearDown();
    }

    // The engine's threads and activations run to their ends.
    static void Settle() {
        host::RunVirtualClockFor(50);
        host::WaitForWorkItems();
    }
};

// A fixture around one capture or one render: its class's statics, the
// application's listener and the stream's handle, which the end of each test
// cancels and drops.
template <class Statics, const char16* ClassId>
class StreamComponentTest : public EndpointComponentTest {
protected:
    void SetUp() override {
        EndpointComponentTest::SetUp();
        statics_ = StaticsOf<Statics>(ClassId);
    }
    void TearDown() override {
        Stop();
        listener_ = nullptr;
        statics_ = nullptr;
        EndpointComponentTest::TearDown();
    }

    // The stream, if any, is cancelled, its thread has ended and its handle
    // is dropped.
    void Stop() {
        if (stream_) statics_->Cancel(stream_.Get());
        Settle();
        stream_ = nullptr;
    }

    ComPtr<Statics> statics_;
    ComPtr<RecordingListener> listener_;
    ComPtr<IInspectable> stream_;
};

}  // namespace tonvel::test
