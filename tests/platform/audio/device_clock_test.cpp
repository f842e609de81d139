// Simulated endpoints on clocks of their own, through the audio contract on the
// virtual tick source: the frames an hour holds at a rate error, late capture
// packets and late render drains that keep order and rate, stalls with and
// without overrun both ways, and the clocks a device cannot have.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/audio/audio_test_support.h"

namespace {

using tonvel::audio::EndpointClock;
using tonvel::audio::EndpointStall;
using tonvel::host::EndpointFlow;
using tonvel::test::Open;
using tonvel::test::Spec;
using tonvel::test::Stream;
namespace host = tonvel::host;

constexpr std::uint64_t kStartMs = 1000;
constexpr REFERENCE_TIME kBuffer2s = 20'000'000;

// Starts at kStartMs.
class DeviceClockTest : public tonvel::test::VirtualEndpointsTest {};

void AddClocked(const std::u16string& id, EndpointFlow flow, WAVEFORMATEXTENSIBLE format,
                EndpointClock clock) {
    host::EndpointSpec spec = Spec(id, flow, format);
    spec.clock = std::move(clock);
    ASSERT_EQ(host::AddAudioEndpoint(spec), S_OK);
}

EndpointClock Clock(double ppm, std::uint32_t jitterMs = 0, std::uint32_t seed = 0,
                    std::vector<EndpointStall> stalls = {}) {
    EndpointClock clock;
    clock.ratePpm = ppm;
    clock.jitterMs = jitterMs;
    clock.jitterSeed = seed;
    clock.stalls = std::move(stalls);
    return clock;
}

struct Delivery {
    std::uint64_t position = 0;
    DWORD flags = 0;
    std::uint64_t atMs = 0;
};

// Reads every packet delivered by now.
void ReadAll(Stream& stream, std::vector<Delivery>& out) {
    for (;;) {
        std::uint8_t* data = nullptr;
        std::uint32_t frames = 0;
        DWORD flags = 0;
        std::uint64_t position = 0;
        const HRESULT hr = stream.capture->GetBuffer(&data, &frames, &flags, &position, nullptr);
        if (hr == AUDCLNT_S_BUFFER_EMPTY) return;
        ASSERT_EQ(hr, S_OK);
        out.push_back({position, flags, host::ClockNowMs()});
        ASSERT_EQ(stream.capture->ReleaseBuffer(frames), S_OK);
    }
}

std::uint32_t Padding(Stream& stream) {
    std::uint32_t padding = 0;
    EXPECT_EQ(stream.client->GetCurrentPadding(&padding), S_OK);
    return padding;
}

// Writes 16-bit mono samples numbered on from `next` (never 0, so they differ
// from silence) until the queue holds `level` frames.
void TopUp(Stream& stream, std::uint32_t level, std::int16_t& next) {
    const std::uint32_t padding = Padding(stream);
    if (padding >= level) return;
    const std::uint32_t frames = level - padding;
    std::uint8_t* data = nullptr;
    ASSERT_EQ(stream.render->GetBuffer(frames, &data), S_OK);
    auto* samples = reinterpret_cast<std::int16_t*>(data);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[i] = next;
        next = static_cast<std::int16_t>(next == 30000 ? 1 : next + 1);
    }
    ASSERT_EQ(stream.render->ReleaseBuffer(frames, 0), S_OK);
}

std::vector<std::int16_t> TakeSamples(const std::u16string& id) {
    const std::vector<std::uint8_t> bytes = host::TakeRenderedBytes(id);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// What the queue played from the first frame: samples numbered 1, 2, ...,
// with `gap` frames of silence from frame `gapAt`.
std::vector<std::int16_t> Numbered(std::size_t frames, std::size_t gapAt, std::size_t gap) {
    std::vector<std::int16_t> samples;
    std::int16_t next = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i >= gapAt && i < gapAt + gap) {
            samples.push_back(0);
            continue;
        }
        samples.push_back(next);
        next = static_cast<std::int16_t>(next == 30000 ? 1 : next + 1);
    }
    return samples;
}

// Frames counted exactly as floor(t rate (10^9 + ppb) / 10^12) from the start
// of the hour to its end; a device that rounded each reading would fall
// behind by the fraction it dropped every time it was asked.
TEST_F(DeviceClockTest, AnHourHoldsTheFramesOfTheDevicesRateError) {
    struct Case {
        const char* name;
        EndpointFlow flow;
        std::uint32_t rateHz;
        double ppm;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"capture +100", EndpointFlow::Capture, 48000, 100, 172'817'280},
        {"capture -100", EndpointFlow::Capture, 48000, -100, 172'782'720},
        {"capture 0", EndpointFlow::Capture, 48000, 0, 172'800'000},
        {"capture +12.3456", EndpointFlow::Capture, 44100, 12.3456, 158'761'960},
        {"render +100", EndpointFlow::Render, 8000, 100, 28'802'880},
        {"render -100", EndpointFlow::Render, 8000, -100, 28'797'120},
        {"render 0", EndpointFlow::Render, 16000, 0, 57'600'000},
        {"render -3.7", EndpointFlow::Render, 44100, -3.7, 158'759'413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::UseVirtualClock(kStartMs);
        host::RemoveAllAudioEndpoints();
        const bool capture = c.flow == EndpointFlow::Capture;
        ASSERT_NO_FATAL_FAILURE(
            AddClocked(u"dev", c.flow,
                       capture ? host::FloatFormat(c.rateHz, 1) : host::PcmFormat(c.rateHz, 1, 16),
                       Clock(c.ppm)));
        Stream stream;
        ASSERT_NO_FATAL_FAILURE(Open(u"dev", stream, kBuffer2s));
        const std::uint64_t period = c.rateHz / 100;
        const std::uint64_t clockAtStart =
            host::GetAudioEndpointActivity(u"dev")->framesAtDeviceClock;
        ASSERT_EQ(stream.client->Start(), S_OK);
        std::uint64_t packets = 0, played = 0;
        std::vector<Delivery> delivered;
        for (int second = 0; second < 3600; ++second) {
            Advance(1000);
            if (capture) {
                delivered.clear();
                ASSERT_NO_FATAL_FAILURE(ReadAll(stream, delivered));
                for (const Delivery& d : delivered) {
                    ASSERT_EQ(d.position, packets * period);
                    ++packets;
                }
            } else {
                played += host::TakeRenderedBytes(u"dev").size() / 2;
            }
        }
        const auto activity = host::GetAudioEndpointActivity(u"dev");
        EXPECT_EQ(activity->runStartDeviceFrame, clockAtStart);
        EXPECT_EQ(activity->framesAtDeviceClock - clockAtStart, c.frames);
        if (capture) {
            EXPECT_EQ(packets, c.frames / period);
            EXPECT_EQ(activity->packetsLost, 0u);
        } else {
            EXPECT_EQ(played, c.frames);
            EXPECT_EQ(activity->underrunFrames, c.frames);
        }
        EXPECT_EQ(activity->latePackets, 0u);
    }
}

// Each packet of a jittered device comes at or after the tick the same
// device without jitter delivers it, by at most the jitter, never before the
// packet before it (so a jitter longer than the period delivers some at once):
// in order, none lost, at the same long-run rate, and the same seed gives the
// same ticks.
TEST_F(DeviceClockTest, LateCapturePacketsComeInOrderAtTheSameRate) {
    struct Case {
        const char* name;
        double ppm;
        std::uint32_t jitterMs;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"7 ms", 0, 7, 42},
        {"25 ms at -100 ppm", -100, 25, 9},
        {"3 ms at +250 ppm", 250, 3, 1},
    };
    constexpr std::uint64_t kRunMs = 20'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Delivery> runs[2];
        std::vector<Delivery> reference;
        for (std::vector<Delivery>& late : runs) {
            host::UseVirtualClock(kStartMs);
            host::RemoveAllAudioEndpoints();
            ASSERT_NO_FATAL_FAILURE(AddClocked(u"ref", EndpointFlow::Capture,
                                               host::FloatFormat(48000, 1), Clock(c.ppm)));
            ASSERT_NO_FATAL_FAILURE(AddClocked(u"late", EndpointFlow::Capture,
                                               host::FloatFormat(48000, 1),
                                               Clock(c.ppm, c.jitterMs, c.seed)));
            Stream ref, jittered;
            ASSERT_NO_FATAL_FAILURE(Open(u"ref", ref));
            ASSERT_NO_FATAL_FAILURE(Open(u"late", jittered));
            ASSERT_EQ(ref.client->Start(), S_OK);
            ASSERT_EQ(jittered.client->Start(), S_OK);
            reference.clear();
            for (std::uint64_t ms = 0; ms < kRunMs; ++ms) {
                Advance(1);
                ASSERT_NO_FATAL_FAILURE(ReadAll(ref, reference));
                ASSERT_NO_FATAL_FAILURE(ReadAll(jittered, late));
            }
        }
        const std::vector<Delivery>& late = runs[0];
        std::uint64_t lateMs = 0, latePackets = 0, catchUps = 0;
        for (std::size_t k = 0; k < late.size(); ++k) {
            ASSERT_LT(k, reference.size());
            ASSERT_EQ(late[k].position, k * 480);
            EXPECT_EQ(late[k].flags, 0u);
            EXPECT_GE(late[k].atMs, reference[k].atMs);
            EXPECT_LE(late[k].atMs, reference[k].atMs + c.jitterMs);
            lateMs += late[k].atMs - reference[k].atMs;
            latePackets += late[k].atMs > reference[k].atMs;
            if (k > 0) {
                EXPECT_GE(late[k].atMs, late[k - 1].atMs);
                catchUps += late[k].atMs == late[k - 1].atMs;
            }
        }
        // Every packet the reference delivered a jitter before the end has come.
        const std::uint64_t endMs = kStartMs + kRunMs;
        std::size_t dueBefore = 0;
        while (dueBefore < reference.size() && reference[dueBefore].atMs + c.jitterMs <= endMs)
            ++dueBefore;
        EXPECT_GE(late.size(), dueBefore);
        EXPECT_LE(late.size(), reference.size());
        EXPECT_GT(latePackets, late.size() / 2);
        // Packets bunch only when the jitter exceeds the period.
        EXPECT_EQ(catchUps > 0, c.jitterMs > 10);
        const auto activity = host::GetAudioEndpointActivity(u"late");
        EXPECT_EQ(activity->packetsLost, 0u);
        // The device's count includes packets recorded and not yet delivered.
        EXPECT_GE(activity->latePackets, latePackets);
        EXPECT_GE(activity->lateMs, lateMs);
        EXPECT_EQ(host::GetAudioEndpointActivity(u"ref")->latePackets, 0u);
        ASSERT_EQ(runs[1].size(), late.size());
        for (std::size_t k = 0; k < late.size(); ++k) EXPECT_EQ(runs[1][k].atMs, late[k].atMs);
    }
}

// A jittered render device takes whole periods from the queue at irregular
// ticks, never ahead of the same device without jitter and at most a jitter
// and a period behind it, and sounds every written frame in order.
TEST_F(DeviceClockTest, LateRenderDrainsTakeWholePeriodsAndPlayEverythingInOrder) {
    struct Case {
        const char* name;
        double ppm;
        std::uint32_t jitterMs;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"5 ms", 0, 5, 3},
        {"20 ms at +80 ppm", 80, 20, 77},
    };
    constexpr std::uint64_t kRunMs = 5000;
    constexpr std::uint32_t kLevel = 800, kPeriod = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::UseVirtualClock(kStartMs);
        host::RemoveAllAudioEndpoints();
        ASSERT_NO_FATAL_FAILURE(
            AddClocked(u"ref", EndpointFlow::Render, host::PcmFormat(8000, 1, 16), Clock(c.ppm)));
        ASSERT_NO_FATAL_FAILURE(AddClocked(u"late", EndpointFlow::Render,
                                           host::PcmFormat(8000, 1, 16),
                                           Clock(c.ppm, c.jitterMs, c.seed)));
        Stream ref, jittered;
        ASSERT_NO_FATAL_FAILURE(Open(u"ref", ref));
        ASSERT_NO_FATAL_FAILURE(Open(u"late", jittered));
        std::int16_t nextRef = 1, nextLate = 1;
        ASSERT_NO_FATAL_FAILURE(TopUp(ref, kLevel, nextRef));
        ASSERT_NO_FATAL_FAILURE(TopUp(jittered, kLevel, nextLate));
        ASSERT_EQ(ref.client->Start(), S_OK);
        ASSERT_EQ(jittered.client->Start(), S_OK);
        std::vector<std::uint64_t> drainedRef;  // frames drained by each tick
        std::uint64_t drained = 0, drainedLate = 0, irregular = 0, lastGap = 0, lastDrainMs = 0;
        for (std::uint64_t ms = 1; ms <= kRunMs; ++ms) {
            Advance(1);
            drained += kLevel - Padding(ref);
            drainedRef.push_back(drained);
            const std::uint32_t fell = kLevel - Padding(jittered);
            ASSERT_EQ(fell % kPeriod, 0u) << "at " << ms;
            if (fell > 0) {
                if (lastDrainMs != 0 && ms - lastDrainMs != lastGap) ++irregular;
                lastGap = ms - lastDrainMs;
                lastDrainMs = ms;
            }
            drainedLate += fell;
            ASSERT_LE(drainedLate, drained) << "at " << ms;
            const std::uint64_t behindMs = c.jitterMs + 10;
            if (ms > behindMs) {
                ASSERT_GE(drainedLate, drainedRef[ms - behindMs - 1]) << "at " << ms;
            }
            ASSERT_NO_FATAL_FAILURE(TopUp(ref, kLevel, nextRef));
            ASSERT_NO_FATAL_FAILURE(TopUp(jittered, kLevel, nextLate));
        }
        EXPECT_GT(irregular, 0u);
        const std::vector<std::int16_t> played = TakeSamples(u"late");
        EXPECT_EQ(played.size(), drainedLate);
        EXPECT_EQ(played, Numbered(played.size(), 0, 0));
        const auto activity = host::GetAudioEndpointActivity(u"late");
        EXPECT_EQ(activity->underrunFrames, 0u);
        EXPECT_EQ(activity->glitchFrames, 0u);
        EXPECT_GT(activity->latePackets, 0u);
        EXPECT_EQ(host::GetAudioEndpointActivity(u"ref")->latePackets, 0u);
    }
}

// A stall from 200 ms into the run: nothing is delivered in it; afterwards
// what the buffer held comes at once, what did not fit is lost as an overrun
// of the full buffer; with overrun the packets due in the stall are dropped.
// Either loss marks the next packet a discontinuity.
TEST_F(DeviceClockTest, CaptureStallsDeliverWhatTheBufferHeldOrDropIt) {
    struct Case {
        const char* name;
        std::uint32_t forMs;
        bool overrun;
        std::size_t deliveredAtEnd;      // at once when the stall ends
        std::uint64_t lostFrom, lostTo;  // packet numbers
        std::uint64_t packetsLost, overrunPackets, latePackets;
    };
    // Packet k is due at 10 (k + 1) ms; 19 is the first due in the stall. The
    // buffer holds 20; at the end of a long stall the packet due then finds
    // it still full.
    const Case cases[] = {
        {"100 ms", 100, false, 11, 0, 0, 0, 0, 10},
        {"300 ms past the buffer", 300, false, 20, 39, 50, 11, 0, 20},
        {"100 ms with overrun", 100, true, 1, 19, 29, 0, 10, 0},
    };
    constexpr std::uint64_t kStallAt = kStartMs + 200, kRunMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::UseVirtualClock(kStartMs);
        host::RemoveAllAudioEndpoints();
        ASSERT_NO_FATAL_FAILURE(AddClocked(u"mic", EndpointFlow::Capture,
                                           host::FloatFormat(48000, 1),
                                           Clock(0, 0, 0, {{kStallAt, c.forMs, c.overrun}})));
        Stream stream;
        ASSERT_NO_FATAL_FAILURE(Open(u"mic", stream));
        ASSERT_EQ(stream.client->Start(), S_OK);
        std::vector<Delivery> delivered;
        for (std::uint64_t ms = 0; ms < kRunMs; ++ms) {
            Advance(1);
            ASSERT_NO_FATAL_FAILURE(ReadAll(stream, delivered));
        }
        const std::uint64_t stallEnd = kStallAt + c.forMs;
        std::size_t atEnd = 0;
        std::uint64_t expected = 0;
        for (const Delivery& d : delivered) {
            EXPECT_FALSE(d.atMs >= kStallAt && d.atMs < stallEnd) << "at " << d.atMs;
            atEnd += d.atMs == stallEnd;
            if (expected == c.lostFrom && c.lostTo > c.lostFrom) expected = c.lostTo;
            ASSERT_EQ(d.position, expected * 480);
            const bool first = c.lostTo > c.lostFrom && expected == c.lostTo;
            EXPECT_EQ(d.flags, first ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0u)
                << "packet " << expected;
            ++expected;
        }
        EXPECT_EQ(expected, kRunMs / 10);  // every packet due was delivered or lost
        EXPECT_EQ(atEnd, c.deliveredAtEnd);
        const auto activity = host::GetAudioEndpointActivity(u"mic");
        EXPECT_EQ(activity->packetsLost, c.packetsLost);
        EXPECT_EQ(activity->overrunPackets, c.overrunPackets);
        EXPECT_EQ(activity->stalledMs, c.forMs);
        EXPECT_EQ(activity->latePackets, c.latePackets);
    }
}

// A render stall from 200 ms for 100 ms: the queue waits through it and plays
// on afterwards, late; the 800 frames the device would have played sound as
// silence and count as a glitch, not an underrun. Jitter moves the drains,
// not the sound.
TEST_F(DeviceClockTest, RenderStallsHoldTheQueueAndCountTheGlitch) {
    struct Case {
        const char* name;
        std::uint32_t jitterMs;
    };
    constexpr std::uint64_t kStallAt = kStartMs + 200, kRunMs = 1000;
    constexpr std::uint32_t kLevel = 800;
    for (const Case& c : {Case{"steady", 0}, Case{"jittered", 3}}) {
        SCOPED_TRACE(c.name);
        host::UseVirtualClock(kStartMs);
        host::RemoveAllAudioEndpoints();
        ASSERT_NO_FATAL_FAILURE(AddClocked(u"spk", EndpointFlow::Render,
                                           host::PcmFormat(8000, 1, 16),
                                           Clock(0, c.jitterMs, 5, {{kStallAt, 100, false}})));
        Stream stream;
        ASSERT_NO_FATAL_FAILURE(Open(u"spk", stream));
        std::int16_t next = 1;
        ASSERT_NO_FATAL_FAILURE(TopUp(stream, kLevel, next));
        ASSERT_EQ(stream.client->Start(), S_OK);
        for (std::uint64_t ms = 1; ms <= kRunMs; ++ms) {
            Advance(1);
            const std::uint64_t now = kStartMs + ms;
            if (now > kStallAt && now < kStallAt + 100) {
                ASSERT_EQ(Padding(stream), kLevel) << "at " << now;
            }
            ASSERT_NO_FATAL_FAILURE(TopUp(stream, kLevel, next));
        }
        const std::vector<std::int16_t> played = TakeSamples(u"spk");
        EXPECT_GE(played.size(), 8000u - (c.jitterMs + 10) * 8);
        EXPECT_LE(played.size(), 8000u);
        EXPECT_EQ(played, Numbered(played.size(), 1600, 800));
        const auto activity = host::GetAudioEndpointActivity(u"spk");
        EXPECT_EQ(activity->glitchFrames, 800u);
        EXPECT_EQ(activity->underrunFrames, 0u);
        EXPECT_EQ(activity->stalledMs, 100u);
    }
}

// A microphone at +300 ppm hears a loudspeaker at -200 ppm 20 ms late: each
// frame it captures meets the frame the loudspeaker sounded at that instant,
// less the delay, however far the two clocks have parted (500 ppm is 1440
// frames after a minute). The loudspeaker sounds a ramp that names its own
// frame, modulo 1000.
TEST_F(DeviceClockTest, AnEchoPathMeetsTheLoudspeakerAtTheSameInstantAcrossClocks) {
    constexpr double kSpeakerPpm = -200, kMicPpm = 300;
    constexpr std::uint64_t kRunMs = 60'000;
    ASSERT_NO_FATAL_FAILURE(
        AddClocked(u"spk", EndpointFlow::Render, host::FloatFormat(48000, 1), Clock(kSpeakerPpm)));
    host::EndpointSpec mic = Spec(u"mic", EndpointFlow::Capture, host::FloatFormat(48000, 1),
                                  host::CaptureSignal::Echo(u"spk", 20, 1.0f));
    mic.clock = Clock(kMicPpm);
    ASSERT_EQ(host::AddAudioEndpoint(mic), S_OK);
    Stream speaker, microphone;
    ASSERT_NO_FATAL_FAILURE(Open(u"spk", speaker));
    ASSERT_NO_FATAL_FAILURE(Open(u"mic", microphone));
    const std::uint64_t speakerStart = host::GetAudioEndpointActivity(u"spk")->framesAtDeviceClock;
    const std::uint64_t micStart = host::GetAudioEndpointActivity(u"mic")->framesAtDeviceClock;
    std::uint64_t written = 0;
    auto topUp = [&] {
        const std::uint32_t frames = 4800 - Padding(speaker);
        std::uint8_t* data = nullptr;
        ASSERT_EQ(speaker.render->GetBuffer(frames, &data), S_OK);
        auto* samples = reinterpret_cast<float*>(data);
        for (std::uint32_t i = 0; i < frames; ++i, ++written) {
            samples[i] = static_cast<float>((speakerStart + written) % 1000) / 1000.0f;
        }
        ASSERT_EQ(speaker.render->ReleaseBuffer(frames, 0), S_OK);
    };
    ASSERT_NO_FATAL_FAILURE(topUp());
    ASSERT_EQ(speaker.client->Start(), S_OK);
    ASSERT_EQ(microphone.client->Start(), S_OK);
    std::uint64_t checked = 0;
    for (std::uint64_t ms = 10; ms <= kRunMs; ms += 10) {
        Advance(10);
        ASSERT_NO_FATAL_FAILURE(topUp());
        for (;;) {
            std::uint8_t* data = nullptr;
            std::uint32_t frames = 0;
            DWORD flags = 0;
            std::uint64_t position = 0;
            const HRESULT hr =
                microphone.capture->GetBuffer(&data, &frames, &flags, &position, nullptr);
            if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
            ASSERT_EQ(hr, S_OK);
            const auto* heard = reinterpret_cast<const float*>(data);
            for (std::uint32_t i = 0; ms > 1000 && i < frames; i += 97, ++checked) {
                // The instant of the microphone's frame, on the loudspeaker's clock.
                const double micFrame = static_cast<double>(micStart + position + i);
                const double speakerFrame =
                    micFrame * (1 + kSpeakerPpm * 1e-6) / (1 + kMicPpm * 1e-6) -
                    20 * 48 * (1 + kSpeakerPpm * 1e-6);
                const auto named = static_cast<std::int64_t>(std::lround(heard[i] * 1000.0f));
                const std::int64_t off =
                    (named - static_cast<std::int64_t>(std::floor(speakerFrame)) % 1000 + 1500) %
                        1000 -
                    500;
                ASSERT_LE(std::abs(off), 1) << "at " << ms << " ms, frame " << position + i;
            }
            ASSERT_EQ(microphone.capture->ReleaseBuffer(frames), S_OK);
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(DeviceClockTest, RefusesClocksADeviceCannotHave) {
    struct Case {
        const char* name;
        EndpointClock clock;
        HRESULT result;
    };
    const Case cases[] = {
        {"not a number", Clock(std::numeric_limits<double>::quiet_NaN()), E_INVALIDARG},
        {"infinite", Clock(std::numeric_limits<double>::infinity()), E_INVALIDARG},
        {"stopped", Clock(-1e6), E_INVALIDARG},
        {"twice as fast", Clock(1e6), E_INVALIDARG},
        {"overlapping stalls", Clock(0, 0, 0, {{2000, 100, false}, {2050, 10, true}}),
         E_INVALIDARG},
        {"stalls out of order, touching", Clock(0, 0, 0, {{2100, 10, true}, {2000, 100, false}}),
         S_OK},
        {"a stall of no length inside another", Clock(0, 0, 0, {{2000, 100}, {2050, 0}}), S_OK},
        {"fast and late", Clock(999'999, 1000, 1), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::RemoveAllAudioEndpoints();
        host::EndpointSpec spec = Spec(u"dev", EndpointFlow::Capture, host::FloatFormat(48000, 1));
        spec.clock = c.clock;
        EXPECT_EQ(host::AddAudioEndpoint(spec), c.result);
    }
}

}  // namespace
