// Time-scale modification: lengths chosen by the lag search, periodic signals
// staying periodic, the step limits, and Join.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playout/scheduling/time_scaler.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;
using Samples = std::vector<std::int16_t>;

// A repeating pattern of pseudo-random values: it matches itself only at
// multiples of its period.
Samples Periodic(std::uint32_t period, std::uint32_t count, std::uint32_t seed = 1) {
    Samples pattern(period);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& s : pattern) {
        x = x * 1103515245u + 12345u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>((x >> 16) % 20001) - 10000);
    }
    Samples out(count);
    for (std::uint32_t k = 0; k < count; ++k) out[k] = pattern[k % period];
    return out;
}

Samples Noise(std::uint32_t count, std::uint32_t seed) {
    return Periodic(count, count, seed);
}

struct TScaled {
    Samples output;
    std::uint32_t length;
};

// Scales `frame`; with `previous` the history holds it as the frame before.
TScaled Scale(CTimeScaler& scaler, const Samples& frame, const Samples* previous,
              std::uint32_t target) {
    if (previous) {
        scaler.KeepHistory(previous->data());
    } else {
        scaler.SetHistoryValid(false);
    }
    TScaled r{Samples(4 * frame.size() + 8, 0x5A5A), 0};
    scaler.Scale(frame.data(), r.output.data(), &r.length, target);
    return r;
}

TEST(TimeScalerTest, SilentFramesTakeTheFirstCandidate) {
    const struct {
        std::uint32_t fs;
        bool history;
        std::uint32_t target;
        std::uint32_t length;
    } cases[] = {
        // Stretch with history: span + minimum lag per step.
        {160, true, 161, 245},
        {240, true, 241, 368},
        {320, true, 321, 490},
        // Without history the first candidate is limited by the position.
        {160, false, 161, 213},
        {320, false, 321, 426},
        // Compress: span + minimum lag - 1.
        {160, true, 100, 89},
        {240, false, 100, 133},
        {320, false, 100, 177},
        // Three steps at most with history, two without.
        {160, true, 640, 415},
        {160, false, 640, 298},
        // The second step would overshoot further than the first falls short.
        {160, true, 260, 245},
        {160, true, 300, 330},
        {160, true, 320, 330},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.fs) + (c.history ? " with" : " without") + " history to " +
                     std::to_string(c.target));
        CTimeScaler scaler(c.fs);
        const Samples silence(c.fs, 0);
        const TScaled r = Scale(scaler, silence, c.history ? &silence : nullptr, c.target);
        EXPECT_EQ(r.length, c.length);
        for (std::uint32_t k = 0; k < r.length; ++k) ASSERT_EQ(r.output[k], 0) << k;
    }
}

TEST(TimeScalerTest, PeriodicSignalsStayPeriodic) {
    // Every multiple of the period in the lag range scores the same; the
    // first one tried wins: the largest.
    const struct {
        std::uint32_t period;
        bool history;
        std::uint32_t target;
        std::uint32_t length;
    } cases[] = {
        {20, true, 161, 240},   // stretch lags 33..85: 40, 60, 80
        {40, true, 161, 240},   // 40, 80
        {50, true, 161, 210},   // 50
        {20, false, 161, 200},  // first position 53 limits the lags to 33..53: 40
        {20, true, 100, 100},   // compress lags 71..32: 60, 40
        {40, true, 100, 120},   // 40
        {50, false, 100, 110},  // 50
        {20, true, 400, 400},   // 80 + 80 + 80
    };
    const std::uint32_t fs = 160;
    for (auto c : cases) {
        SCOPED_TRACE("period " + std::to_string(c.period) + " to " + std::to_string(c.target));
        const Samples stream = Periodic(c.period, 3 * fs);
        const Samples previous(stream.begin(), stream.begin() + fs);
        const Samples frame(stream.begin() + fs, stream.begin() + 2 * fs);
        CTimeScaler scaler(fs);
        const TScaled r = Scale(scaler, frame, c.history ? &previous : nullptr, c.target);
        EXPECT_EQ(r.length, c.length);
        // The output is the stream continued from the frame's start.
        for (std::uint32_t k = 0; k < r.length; ++k)
            ASSERT_EQ(r.output[k], stream[fs + k % c.period]) << k;
    }
}

TEST(TimeScalerTest, LongFramesAtFullScaleScoreWithoutOverflow) {
    // 1800-sample frames match over 600 samples: a full-scale square wave's
    // score passes 2^31 there. Multiples of its 200-sample period in the
    // stretch lags 361..960 are 400, 600 and 800; the first tried wins.
    const std::uint32_t fs = 1800;
    Samples stream(3 * fs);
    for (std::uint32_t k = 0; k < stream.size(); ++k) stream[k] = (k % 200) < 100 ? 32767 : -32767;
    const Samples previous(stream.begin(), stream.begin() + fs);
    const Samples frame(stream.begin() + fs, stream.begin() + 2 * fs);
    CTimeScaler scaler(fs);
    const TScaled r = Scale(scaler, frame, &previous, fs + 1);
    EXPECT_EQ(r.length, fs + 800);
    for (std::uint32_t k = 0; k < r.length; ++k) ASSERT_EQ(r.output[k], stream[fs + k % 200]) << k;
}

TEST(TimeScalerTest, ScaledFramesStartAndEndLikeTheFrame) {
    // Whatever the lags found, a scaled frame keeps its first and last
    // samples, so it joins the frames around it; a length cut back to the
    // previous step is that step's output.
    const std::uint32_t targets[] = {161, 200, 208, 240, 260, 320, 368, 100, 136, 104};
    for (std::uint32_t fs : {160u, 240u, 320u}) {
        for (bool history : {true, false}) {
            for (std::uint32_t seed = 1; seed <= 6; ++seed) {
                const Samples previous = Noise(fs, seed + 100);
                const Samples frame = Noise(fs, seed);
                for (std::uint32_t t : targets) {
                    const std::uint32_t target = t * fs / 160;
                    SCOPED_TRACE(std::to_string(fs) + (history ? " with" : " without") +
                                 " history, seed " + std::to_string(seed) + ", target " +
                                 std::to_string(target));
                    CTimeScaler scaler(fs);
                    const TScaled r = Scale(scaler, frame, history ? &previous : nullptr, target);
                    ASSERT_GT(r.length, 0u);
                    EXPECT_EQ(r.output[0], frame[0]);
                    EXPECT_EQ(r.output[r.length - 1], frame[fs - 1]);
                    EXPECT_EQ(r.length > fs, target > fs);

                    // One step's output, then a target one sample past it:
                    // the next step overshoots by more, so the output is cut
                    // back and must be exactly the one-step output.
                    if (target <= fs) continue;
                    CTimeScaler once(fs);
                    const TScaled one = Scale(once, frame, history ? &previous : nullptr, fs + 1);
                    CTimeScaler cut(fs);
                    const TScaled back =
                        Scale(cut, frame, history ? &previous : nullptr, one.length + 1);
                    ASSERT_EQ(back.length, one.length);
                    for (std::uint32_t k = 0; k < one.length; ++k)
                        ASSERT_EQ(back.output[k], one.output[k]) << k;
                }
            }
        }
    }
}

TEST(TimeScalerTest, FindBestLagTriesLagsInOrderAndKeepsTiesWithTheFirst) {
    // The reference at position 160 is one sample of 1000 and then zeros, so
    // a lag's score is set by the single sample at 160 + lag alone.
    const struct {
        const char* name;
        TLagMode mode;
        std::vector<std::int32_t> matches;  // lags scoring 1000 × 1000
        std::int32_t better;                // a lag scoring 1000 × 2000, or 0
        std::int32_t best;
    } cases[] = {
        {"all equal: the first stretch lag", TLagMode::Stretch, {}, 0, -85},
        {"equal matches: the most negative", TLagMode::Stretch, {-70, -40}, 0, -70},
        {"a strictly better later lag wins", TLagMode::Stretch, {-70}, -50, -50},
        {"a strictly better earlier lag stays", TLagMode::Stretch, {-40}, -80, -80},
        {"all equal: the first compress lag", TLagMode::Compress, {}, 0, 71},
        {"equal matches: the largest", TLagMode::Compress, {35, 60}, 0, 60},
        {"a strictly better later lag wins", TLagMode::Compress, {60}, 45, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTimeScaler scaler(160);
        Samples work(320, 0);
        work[160] = 1000;
        for (std::int32_t lag : c.matches) work[static_cast<std::size_t>(160 + lag)] = 1000;
        if (c.better) work[static_cast<std::size_t>(160 + c.better)] = 2000;
        if (c.mode == TLagMode::Stretch) {
            scaler.UseStretchParameters();
        } else {
            scaler.UseCompressParameters();
        }
        EXPECT_EQ(scaler.FindBestLag(work.data(), 160, c.mode), c.best);
    }
}

TEST(TimeScalerTest, TinyFramesPassThroughUnchanged) {
    // Too short for a cross-fade of two samples: copied, length fs.
    for (std::uint32_t fs : {0u, 1u, 2u, 3u, 4u, 5u}) {
        for (std::uint32_t target : {fs * 3, fs / 2}) {
            SCOPED_TRACE(std::to_string(fs) + " to " + std::to_string(target));
            const Samples frame = Noise(fs, fs);
            CTimeScaler scaler(fs);
            const TScaled r = Scale(scaler, frame, &frame, target);
            ASSERT_EQ(r.length, fs);
            for (std::uint32_t k = 0; k < fs; ++k) EXPECT_EQ(r.output[k], frame[k]);
            std::uint32_t total = 0;
            Samples pieces = frame;
            scaler.Join(pieces.data(), fs / 2, fs - fs / 2, &total);
            EXPECT_LE(total, fs);
        }
    }
}

struct TJoinCase {
    const char* name;
    std::uint32_t fs;
    Samples tail;
    Samples fresh;
    std::uint32_t overlap;  // M
};

TEST(TimeScalerTest, JoinOverlapsTheTailWithTheNewSamples) {
    Samples ramp(200);
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<std::int16_t>(100 * k);
    Samples spike(120, -1000);
    spike[0] = 1000;
    const TJoinCase cases[] = {
        // All overlaps score 0 on a silent tail: the longest is tried first.
        {"silent tail of 80", 160, Samples(80, 0), ramp, 80},
        {"the tail limits the overlap", 160, Samples(30, 0), ramp, 30},
        {"half a frame limits the overlap", 160, Samples(120, 0), ramp, 80},
        {"the new part limits the overlap", 160, Samples(80, 0),
         Samples(ramp.begin(), ramp.begin() + 10), 10},
        // Only the one-sample overlap scores above 0.
        {"M = 1 drops one sample without a fade", 160, Samples(80, 1000), spike, 1},
        {"an empty tail is left as it is", 160, Samples{}, ramp, 0},
        {"an empty new part is left as it is", 160, Samples(80, 7), Samples{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto T = static_cast<std::uint32_t>(c.tail.size());
        const auto N = static_cast<std::uint32_t>(c.fresh.size());
        // Sized to the data, so that a read past it is caught.
        Samples exact = c.tail;
        exact.insert(exact.end(), c.fresh.begin(), c.fresh.end());
        CTimeScaler scaler(c.fs);
        std::uint32_t total = 0;
        scaler.Join(exact.data(), T, N, &total);
        const std::uint32_t M = c.overlap;
        ASSERT_EQ(total, T + N - M);
        for (std::uint32_t k = 0; k + M < T; ++k) EXPECT_EQ(exact[k], c.tail[k]) << k;
        for (std::uint32_t j = 0; j < M; ++j) {
            const std::int16_t expected =
                M > 1 ? static_cast<std::int16_t>(
                            (c.tail[T - M + j] * static_cast<std::int32_t>(M - 1 - j) +
                             c.fresh[j] * static_cast<std::int32_t>(j)) /
                            static_cast<std::int32_t>(M - 1))
                      : c.tail[T - 1];
            EXPECT_EQ(exact[T - M + j], expected) << j;
        }
        for (std::uint32_t k = M; k < N; ++k) EXPECT_EQ(exact[T + k - M], c.fresh[k]) << k;
    }
}

}  // namespace
