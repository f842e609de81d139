// The call's latency budget: its arithmetic on small fixtures, and on whole
// calls at no network delay, that the two directions of a symmetric call
// agree and that the parts add up to the mouth-to-ear delay measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <tonvel/client.h>

#include "tools/tonvel/call_latency.h"
#include "tools/tonvel/call_simulation.h"

namespace {

using namespace tonvel::tool;

// A frame's capture part is from its first sample's time at the microphone
// to its sending; the frames before it place that sample.
TEST(CallLatencyTest, CaptureCountsFromEachFramesFirstSample) {
    CLatencyRecorder recorder;
    EXPECT_FALSE(recorder.CaptureMs());
    for (int frame = 0; frame < 4; ++frame) {
        recorder.FrameProcessed(1000.0, 20.0);
        recorder.FrameSent(1000 + 20 * frame + 20 + (frame == 3 ? 4 : 0));
    }
    EXPECT_DOUBLE_EQ(*recorder.CaptureMs(), 21.0);  // 20, 20, 20, 24

    CLatencyRecorder live;  // a real microphone: no stream time
    live.FrameProcessed(std::nullopt, 20.0);
    live.FrameSent(50);
    EXPECT_FALSE(live.CaptureMs());
    EXPECT_TRUE(live.CaptureUnknown());
}

// The budget sums its parts; a missing part leaves the sum out and says why,
// and the report's difference is the sum less what was measured.
TEST(CallLatencyTest, TheBudgetSumsItsPartsOrSaysWhatIsMissing) {
    CLatencyRecorder sender, receiver;
    sender.FrameProcessed(0.0, 20.0);
    sender.FrameSent(20);
    receiver.PacketPut(100, 140);
    receiver.PacketPut(120, 170);
    receiver.BlockWritten(80.0);
    receiver.BlockWritten(70.0);
    TLatencyBudget budget = LatencyBudget(sender, receiver, 61.4, 20.0, 2.5);
    AddCodecDelay(budget, 6.5);
    EXPECT_DOUBLE_EQ(*budget.captureMs, 40.0);
    EXPECT_DOUBLE_EQ(*budget.networkMs, 45.0);
    EXPECT_DOUBLE_EQ(*budget.renderQueueMs, 75.0);
    EXPECT_DOUBLE_EQ(budget.convertersMs, 9.0);
    EXPECT_DOUBLE_EQ(*budget.SumMs(), 40.0 + 45.0 + 61.4 + 75.0 + 9.0);
    EXPECT_TRUE(budget.reason.empty());
    const nlohmann::json json = LatencyBudgetJson(budget, 233);
    EXPECT_EQ(json["sum_ms"].get<double>(), 230.4);
    EXPECT_EQ(json["mouth_to_ear_ms"].get<int>(), 233);
    EXPECT_EQ(json["difference_ms"].get<double>(), -2.6);
    EXPECT_TRUE(json["reason"].is_null());
    EXPECT_EQ(LatencyLine(json),
              "latency capture 40 + network 45 + playout 61 + render queue 75 + converters 9 = "
              "230 ms, measured 233 ms");

    CLatencyRecorder silent;
    TLatencyBudget missing = LatencyBudget(sender, silent, std::nullopt, std::nullopt, 0.0);
    EXPECT_FALSE(missing.SumMs());
    EXPECT_NE(missing.reason.find("canceller"), std::string::npos);
    EXPECT_NE(missing.reason.find("no packet arrived"), std::string::npos);
    EXPECT_NE(missing.reason.find("no frame was played"), std::string::npos);
    const nlohmann::json none = LatencyBudgetJson(missing, -1);
    EXPECT_TRUE(none["sum_ms"].is_null());
    EXPECT_TRUE(none["difference_ms"].is_null());
    EXPECT_TRUE(none["mouth_to_ear_ms"].is_null());
    EXPECT_NE(none["reason"].get<std::string>().find("not measured"), std::string::npos);
}

TEST(CallLatencyTest, PlayoutIsTheMeanOfWhatEachPlayedFrameWaited) {
    EXPECT_FALSE(PlayoutHeldMs(0, 0));
    EXPECT_DOUBLE_EQ(*PlayoutHeldMs(4, 250'000), 62.5);
}

// A noise-like signal and a copy of it some samples later.
std::vector<float> Noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

TEST(CallLatencyTest, TheCancellersDelayIsTheLagOfItsOutput) {
    const std::vector<float> raw = Noise(8000, 3);
    for (const std::size_t lag : {0u, 1u, 160u, 200u}) {
        SCOPED_TRACE(lag);
        std::vector<float> clean(raw.size(), 0.0f);
        for (std::size_t i = lag; i < raw.size(); ++i) clean[i] = 0.5f * raw[i - lag];
        EXPECT_DOUBLE_EQ(*CancellerDelayMs(raw, clean, 8000, 40.0), lag / 8.0);
    }
    EXPECT_FALSE(CancellerDelayMs(raw, std::vector<float>(8000, 0.0f), 8000, 40.0));
}

// The encoder's input sent in 20 ms frames, the playout's answers at 20 ms
// requests: the played audio trails the encoded by the network and playout
// times the timestamps give plus the codec's own delay, which is what is
// left.
TEST(CallLatencyTest, TheCodecsDelayIsWhatTheAudioTrailsBeyondTheTimestamps) {
    constexpr std::uint32_t kRate = 8000, kFrame = 160;
    constexpr std::uint64_t kNetworkMs = 30, kHeldMs = 60, kCodecSamples = 52;  // 6.5 ms
    const std::vector<float> said = Noise(kRate * 3, 9);
    CLatencyRecorder sender, receiver;
    sender.SetCodecWindow(0, 2000);
    receiver.SetCodecWindow(0, 2000);
    std::vector<std::int16_t> frame(kFrame);
    for (std::uint64_t n = 0; n < 100; ++n) {
        for (std::uint32_t i = 0; i < kFrame; ++i)
            frame[i] = static_cast<std::int16_t>(10000 * said[n * kFrame + i]);
        sender.EncoderInput(20 * n, frame.data(), kFrame);
        receiver.PacketPut(20 * n, 20 * n + kNetworkMs);
    }
    // The render runs ahead of the call's time: what it asked for before
    // (on the host's clock, later than the call's first times) is not the
    // call's.
    receiver.PlayoutOutput(1900, frame.data(), kFrame);
    receiver.FramesLeft(1900, 1, 500'000);
    for (std::uint64_t n = 0; n < 100; ++n) {
        const std::uint64_t atMs = 20 * n + kNetworkMs + kHeldMs;
        for (std::uint32_t i = 0; i < kFrame; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(n * kFrame + i) - kCodecSamples;
            frame[i] =
                k < 0 ? 0 : static_cast<std::int16_t>(10000 * said[static_cast<std::size_t>(k)]);
        }
        receiver.PlayoutOutput(atMs, frame.data(), kFrame);
        receiver.FramesLeft(atMs, 1, kHeldMs * 1000);
    }
    const auto codec = CodecDelayMs(sender, receiver, kRate, kNetworkMs + kHeldMs);
    ASSERT_TRUE(codec);
    EXPECT_DOUBLE_EQ(*codec, kCodecSamples * 1000.0 / kRate);

    CLatencyRecorder quiet;  // nothing played: not measured
    EXPECT_FALSE(CodecDelayMs(sender, quiet, kRate, kNetworkMs + kHeldMs));
}

// With no network delay, jitter or loss, every codec: A to B and B to A
// take the same time, and the budget's parts add up to the delay measured.
TEST(CallLatencyTest, AtNoNetworkDelayBothWaysAgreeAndTheBudgetAddsUp) {
    const tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    for (const std::int32_t codec : {4, 9, 10, 11}) {
        SCOPED_TRACE(codec);
        TCallOptions options;
        options.codecId = codec;
        options.durationMs = 5000;
        // Both say A's first turn, so that both directions carry speech in
        // five seconds.
        options.talkers[0] = options.talkers[1] =
            std::string(TONVEL_DATA_DIR) + "/talker_a_16k.wav";
        for (TNetworkModel& network : options.network) {
            network.delayMs = 0;
            network.jitterMs = 0;
            network.lossPercent = 0;
        }
        const TCallResult result = RunCall(options, library);
        EXPECT_TRUE(result.canUnload);
        double sums[2] = {};
        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE(d == 0 ? "A to B" : "B to A");
            const TDirectionResult& direction = result.directions[d];
            const TLatencyBudget& budget = direction.latency;
            ASSERT_TRUE(budget.SumMs()) << budget.reason;
            EXPECT_TRUE(budget.reason.empty()) << budget.reason;
            EXPECT_NEAR(*budget.networkMs, 0.0, 0.5);
            ASSERT_GE(direction.mouthToEarMs, 0);
            EXPECT_NEAR(*budget.SumMs(), direction.mouthToEarMs, 5.0);
            sums[d] = *budget.SumMs();
        }
        EXPECT_NEAR(result.directions[0].mouthToEarMs, result.directions[1].mouthToEarMs, 5);
        EXPECT_NEAR(sums[0], sums[1], 5.0);
    }
}

}  // namespace
