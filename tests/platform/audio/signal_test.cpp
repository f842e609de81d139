// Capture signals from a WAV file and a host callback, and the engine's own
// capture loop (5 ms polling waits on a work item) driven by the
// deterministic runner: the same bytes on every run.
#include <cstring>
#include <vector>

#include <sndfile.h>

#include <gtest/gtest.h>

#include "tests/platform/audio/audio_test_support.h"

namespace {

using tonvel::host::CaptureSignal;
using tonvel::host::EndpointFlow;
using tonvel::test::Open;
using tonvel::test::Spec;
using tonvel::test::Stream;
namespace host = tonvel::host;

class SignalTest : public ::testing::Test {
protected:
    // Tick 5000 is the common starting point. Removing all endpoints lets a test add its own "mic"
    // without meeting one left by an earlier test.
    void SetUp() override {
        host::UseVirtualClock(5000);
        host::RemoveAllAudioEndpoints();
    }
    void TearDown() override {
        // Work items finish first, so no capture loop is still reading a stream when its endpoint
        // is removed or the clock changes under it.
        host::WaitForWorkItems();
        host::RemoveAllAudioEndpoints();
        host::UseRealClock();
    }
};

// Reads `packets` packets, one period of clock apart, as float samples.
std::vector<float> CaptureFloat(Stream& stream, int packets) {
    std::vector<float> samples;
    for (int i = 0; i < packets; ++i) {
        // The clock moves before the read because a packet is due only once its 10 ms period has
        // passed.
        host::AdvanceVirtualClock(10);
        std::uint8_t* data = nullptr;
        std::uint32_t frames = 0;
        DWORD flags = 0;
        // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
        // value. If the call fails and leaves the initial null and zero in place, the insert below
        // adds nothing.
        EXPECT_EQ(stream.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        const auto* at = reinterpret_cast<const float*>(data);
        // Samples are interleaved, so a packet of 480 stereo frames adds 960 floats. They are
        // copied out here because the buffer may not be used after ReleaseBuffer.
        samples.insert(samples.end(), at, at + frames * stream.format->nChannels);
        EXPECT_EQ(stream.capture->ReleaseBuffer(frames), S_OK);
    }
    return samples;
}

TEST_F(SignalTest, WavFilePlaysItsFramesThenSilence) {
    const std::string path = TONVEL_DATA_DIR "/mic_48k_float.wav";
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> expected(static_cast<std::size_t>(info.frames * info.channels));
    ASSERT_EQ(sf_readf_float(file, expected.data(), info.frames), info.frames);
    sf_close(file);
    // The file must end on a packet boundary (480 frames is 10 ms at 48 kHz), or its last packet
    // would mix sound and silence and filePackets would be rounded down.
    ASSERT_EQ(info.frames % 480, 0);
    const int filePackets = static_cast<int>(info.frames / 480);

    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 2),
                                    CaptureSignal::WavFile(path))),
        S_OK);
    Stream stream;
    // A fatal failure inside a helper returns only from that helper; this wrapper ends the test
    // too.
    ASSERT_NO_FATAL_FAILURE(Open(u"mic", stream));
    ASSERT_EQ(stream.client->Start(), S_OK);
    std::vector<float> heard = CaptureFloat(stream, filePackets + 3);
    // Three packets past the end must be pure zeros: 3 * 480 stereo frames, 2880 samples. The
    // comparison is exact, so any gain or rounding on the way fails the test.
    expected.resize(expected.size() + 3 * 480 * 2, 0.0f);
    EXPECT_EQ(heard, expected);
}

TEST_F(SignalTest, CallbackFillsFramesFromTheStreamPosition) {
    std::vector<std::uint64_t> asked;
    auto fill = [&asked](std::uint64_t first, float* frames, std::uint32_t count) {
        asked.push_back(first);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Dividing by a power of two is exact in float for these small positions, which
            // permits the equality checks below. Frame 160 gives 160 / 65536 on the left and its
            // negative on the right, so swapped channels show up.
            frames[2 * i] = static_cast<float>(first + i) / 65536.0f;
            frames[2 * i + 1] = -frames[2 * i];
        }
    };
    ASSERT_EQ(
        host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(16000, 2),
                                    CaptureSignal::Callback(fill))),
        S_OK);
    Stream stream;
    ASSERT_NO_FATAL_FAILURE(Open(u"mic", stream));
    ASSERT_EQ(stream.client->Start(), S_OK);
    std::vector<float> heard = CaptureFloat(stream, 4);
    // One request per packet, each starting where the last ended: 10 ms at 16 kHz is 160 frames,
    // and four packets make the 640 frames checked next.
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 160, 320, 480}));
    ASSERT_EQ(heard.size(), 640u * 2);
    for (std::size_t i = 0; i < 640; ++i) {
        ASSERT_EQ(heard[2 * i], static_cast<float>(i) / 65536.0f);
        ASSERT_EQ(heard[2 * i + 1], -heard[2 * i]);
    }
}

// What one run of the capture loop saw.
struct LoopRun {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over every packet's bytes
    std::vector<std::uint64_t> readTicks;         // tick of each packet, from start
    host::VirtualRunResult result = host::VirtualRunResult::NotVirtual;
};

// Resets the clock and endpoints itself because one test calls it twice, and both runs must start
// from the same tick and a new endpoint.
LoopRun RunCaptureLoop(std::uint64_t runMs) {
    host::UseVirtualClock(5000);
    host::RemoveAllAudioEndpoints();
    EXPECT_EQ(
        host::AddAudioEndpoint(Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 2),
                                    CaptureSignal::Tone(997.0, 0.7))),
        S_OK);
    LoopRun run;
    auto stream = std::make_shared<Stream>();
    Open(u"mic", *stream);
    // Manual reset keeps the event signalled once set, so the loop sees it whenever it next waits.
    HANDLE shutdown = CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS);
    const std::uint64_t startMs = GetTickCount64();
    // The lambda shares ownership of the stream but holds run by reference, so the work item must
    // end before this function returns.
    tonvel::test::RunWorkItem([&run, stream, shutdown, startMs] {
        stream->client->Start();
        // A timeout is the normal case and means "poll now"; the signalled event ends the loop.
        while (WaitForSingleObjectEx(shutdown, 5, false) == WAIT_TIMEOUT) {
            std::uint32_t next = 0;
            stream->capture->GetNextPacketSize(&next);
            // Drains everything due at this poll, so two waiting packets would be read at the same
            // tick instead of one lagging behind.
            while (next != 0) {
                std::uint8_t* data;
                std::uint32_t frames;
                DWORD flags;
                if (FAILED(stream->capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
                    return;
                }
                // A frame is 8 bytes, two channels of 4-byte floats, so a 480-frame packet hashes
                // 3840 bytes.
                for (std::uint32_t i = 0; i < frames * 8; ++i) {
                    run.hash = (run.hash ^ data[i]) * 1099511628211ull;
                }
                run.readTicks.push_back(GetTickCount64() - startMs);
                stream->capture->ReleaseBuffer(frames);
                stream->capture->GetNextPacketSize(&next);
            }
        }
        stream->client->Stop();
    });
    run.result = host::RunVirtualClockUntil(startMs + runMs);
    // Shutdown is signalled only after the clock has run its full span. The handle is closed after
    // the wait below, since the loop still waits on it until then.
    SetEvent(shutdown);
    host::WaitForWorkItems();
    CloseHandle(shutdown);
    return run;
}

TEST_F(SignalTest, TenSecondsOfTheCaptureLoopGiveTheSameBytesOnEveryRun) {
    const LoopRun first = RunCaptureLoop(10'000);
    const LoopRun second = RunCaptureLoop(10'000);
    EXPECT_EQ(first.result, host::VirtualRunResult::Reached);
    // 10,000 ms at one packet per 10 ms, with the packet due on the final tick included.
    ASSERT_EQ(first.readTicks.size(), 1000u);
    // Each packet is read at the first 5 ms poll after it is due: exactly at
    // its period, none late and none lost.
    for (std::size_t k = 0; k < first.readTicks.size(); ++k) {
        ASSERT_EQ(first.readTicks[k], 10 * (k + 1)) << "packet " << k;
    }
    EXPECT_EQ(second.readTicks, first.readTicks);
    EXPECT_EQ(second.hash, first.hash);
    // These describe the second run's endpoint, as each run replaces "mic". Not running shows that
    // the loop reached Stop.
    EXPECT_EQ(host::GetAudioEndpointActivity(u"mic")->packetsLost, 0u);
    EXPECT_FALSE(host::GetAudioEndpointActivity(u"mic")->running);
}

}  // namespace
