// A call's RTP path per packet: the sending session's PackFrame (the header,
// then SRTP's protect when keyed) and the receiving session's UnpackFrame
// (unprotect, the header's checks, the statistics, the copy of the frame), on
// 80-byte frames (20 ms of G.726-32), secured and plain. Beside them, in the
// same run: libsrtp's protect and unprotect alone, through the SRTP library's
// sender and receiver, and the encode of one 160-sample G.726 frame, what
// the capture spends on the frame the packet carries.
//
// A receiver takes each sequence number once (the replay window), so the
// unpacking benchmarks walk a stream packed before the timing and start a
// fresh session, untimed, when it runs out.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/g726/g726.h"
#include "tests/support/speech_data.h"
#include "tools/srtp/srtp_session.h"
#include "tools/tonvel/call_rtp.h"

namespace {

using namespace tonvel::tool;

constexpr std::uint32_t kSsrcA = 0xA0A0A0A1, kSsrcB = 0xB0B0B0B2;
constexpr std::size_t kFrameBytes = 80;
constexpr std::size_t kStreamPackets = 1 << 15;

CSrtpMasterKey BenchKey(std::uint8_t seed) {
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return CSrtpMasterKey::FromBytes(bytes);
}

TRtpSessionConfig Config(bool sender, bool keyed) {
    TRtpSessionConfig config;
    config.localSsrc = sender ? kSsrcA : kSsrcB;
    config.remoteSsrc = sender ? kSsrcB : kSsrcA;
    config.codecId = 4;
    if (keyed) {
        config.sendKey = BenchKey(sender ? 1 : 2);
        config.receiveKey = BenchKey(sender ? 2 : 1);
    }
    return config;
}

std::vector<std::uint8_t> Frame() {
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
    return frame;
}

void PerPacket(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
}

void PackFrame(benchmark::State& state) {
    const bool keyed = state.range(0) != 0;
    CRtpSession session(Config(true, keyed));
    const std::vector<std::uint8_t> frame = Frame();
    std::uint16_t sequence = 0;
    for (auto _ : state) {
        const auto datagram = session.PackFrame(sequence++, frame);
        benchmark::DoNotOptimize(datagram.data());
    }
    PerPacket(state);
}
BENCHMARK(PackFrame)->ArgName("srtp")->Arg(1)->Arg(0);

// What the sending session sent, one datagram after another.
std::vector<std::vector<std::uint8_t>> Stream(bool keyed) {
    CRtpSession session(Config(true, keyed));
    const std::vector<std::uint8_t> frame = Frame();
    std::vector<std::vector<std::uint8_t>> stream;
    stream.reserve(kStreamPackets);
    for (std::size_t i = 0; i < kStreamPackets; ++i) {
        const auto datagram = session.PackFrame(static_cast<std::uint16_t>(i), frame);
        stream.emplace_back(datagram.begin(), datagram.end());
    }
    return stream;
}

void UnpackFrame(benchmark::State& state) {
    const bool keyed = state.range(0) != 0;
    const auto stream = Stream(keyed);
    auto session = std::make_unique<CRtpSession>(Config(false, keyed));
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == stream.size()) {
            state.PauseTiming();
            session = std::make_unique<CRtpSession>(Config(false, keyed));
            next = 0;
            state.ResumeTiming();
        }
        auto frame = session->UnpackFrame(20 * next, stream[next]);
        benchmark::DoNotOptimize(frame);
        ++next;
    }
    if (session->Figures().drops.Total() != 0) state.SkipWithError("a packet was dropped");
    PerPacket(state);
}
BENCHMARK(UnpackFrame)->ArgName("srtp")->Arg(1)->Arg(0);

// The RTP packet of frame `i`, as the session builds it, not yet protected.
std::vector<std::uint8_t> PlainPacket(std::uint16_t sequence) {
    CRtpSession session(Config(true, false));
    const auto datagram = session.PackFrame(sequence, Frame());
    return {datagram.begin(), datagram.end()};
}

void SrtpProtect(benchmark::State& state) {
    CSrtpSender sender(BenchKey(1), kSsrcA);
    std::vector<std::uint8_t> packet = PlainPacket(0);
    std::vector<std::uint8_t> out(packet.size() + kSrtpProtectHeadroom);
    std::uint16_t sequence = 0;
    for (auto _ : state) {
        packet[2] = static_cast<std::uint8_t>(sequence >> 8);
        packet[3] = static_cast<std::uint8_t>(sequence);
        ++sequence;
        auto length = sender.ProtectRtp(packet, out);
        benchmark::DoNotOptimize(length);
    }
    PerPacket(state);
}
BENCHMARK(SrtpProtect);

void SrtpUnprotect(benchmark::State& state) {
    const auto stream = Stream(true);
    auto receiver = std::make_unique<CSrtpReceiver>(BenchKey(1), kSsrcA);
    std::vector<std::uint8_t> out(stream.front().size());
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == stream.size()) {
            state.PauseTiming();
            receiver = std::make_unique<CSrtpReceiver>(BenchKey(1), kSsrcA);
            next = 0;
            state.ResumeTiming();
        }
        auto length = receiver->UnprotectRtp(stream[next], out);
        benchmark::DoNotOptimize(length);
        ++next;
    }
    if (receiver->Drops().Total() != 0) state.SkipWithError("a packet was dropped");
    PerPacket(state);
}
BENCHMARK(SrtpUnprotect);

void G726EncodeFrame(benchmark::State& state) {
    constexpr std::int32_t kSamples = 160;
    std::vector<std::int16_t> speech = tonvel::test::Speech8k();
    speech.resize(speech.size() / kSamples * kSamples);
    const std::size_t frames = speech.size() / kSamples;
    NativeAudio::TG726State codec;
    NativeAudio::G726Initialise(codec);
    std::uint8_t out[kFrameBytes];
    std::size_t frame = 0;
    for (auto _ : state) {
        std::int32_t length = 0;
        NativeAudio::G726Encode(codec.encoder, &speech[frame * kSamples], kSamples, out, &length);
        benchmark::DoNotOptimize(out);
        frame = frame + 1 == frames ? 0 : frame + 1;
    }
    PerPacket(state);
}
BENCHMARK(G726EncodeFrame);

}  // namespace

BENCHMARK_MAIN();
