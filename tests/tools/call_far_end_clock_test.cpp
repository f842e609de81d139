// The party's far end kept in step with its microphone: fed by two devices'
// positions on clocks of their own, the canceller's far end passes as it is
// while the clocks agree and otherwise comes out at the microphone's pace,
// with no step where the converter takes over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/tonvel/call_far_end_clock.h"

namespace tonvel::tool {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The far end's sample k: a 150 Hz tone at 8 kHz, sampled at any position.
double Tone(double k) {
    return 8000.0 * std::sin(2 * kPi * 150.0 * k / 8000.0);
}

struct TRun {
    std::vector<std::int16_t> in, out;
    std::optional<double> ratioPpm;
    bool passedAsItWas = true;  // every block came back as the same memory
};

// `seconds` of 20 ms blocks asked at the loudspeaker's pace (nominal, for
// the tick), the devices' positions read at each, the microphone's frames
// counted at its own.
TRun Feed(double micPpm, double speakerPpm, double seconds, bool positions) {
    CFarEndClock clock(8000);
    TRun run;
    std::vector<std::int16_t> block(160);
    std::uint64_t captured = 0;
    for (std::uint64_t ms = 20; ms <= static_cast<std::uint64_t>(seconds * 1000); ms += 20) {
        // The microphone's engine frames due by now, at its clock.
        const auto due = static_cast<std::uint64_t>(ms * 8 * (1 + micPpm * 1e-6)) / 160;
        for (; captured < due; ++captured) clock.Captured(ms, 160);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::int16_t>(
                std::lround(Tone(static_cast<double>(run.in.size() + i))));
        run.in.insert(run.in.end(), block.begin(), block.end());
        std::optional<CFarEndClock::TDevicePositions> at;
        if (positions)
            at = CFarEndClock::TDevicePositions{
                static_cast<std::uint64_t>(ms * 16 * (1 + micPpm * 1e-6)),
                static_cast<std::uint64_t>(ms * 48 * (1 + speakerPpm * 1e-6)), 16000, 48000};
        const std::span<std::int16_t> far = clock.ForCanceller(ms, block, at);
        run.passedAsItWas = run.passedAsItWas && far.data() == block.data();
        run.out.insert(run.out.end(), far.begin(), far.end());
    }
    run.ratioPpm = clock.RatioPpm();
    return run;
}

TEST(FarEndClock, KeepsTheFarEndAtTheMicrophonesPaceWithNoStep) {
    struct TCase {
        const char* name;
        double micPpm, speakerPpm;
        bool positions;
        bool converted;
    } const cases[] = {
        {"nominal clocks", 0, 0, true, false},
        {"both devices alike", 1000, 1000, true, false},
        {"microphone fast", 100, 0, true, true},
        {"microphone slow", -100, 0, true, true},
        {"loudspeaker fast", 0, 1000, true, true},
        {"apart both ways", 500, -500, true, true},
        {"nominal clocks, no positions", 0, 0, false, false},
    };
    constexpr double kSeconds = 60;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Feed(c.micPpm, c.speakerPpm, kSeconds, c.positions);
        if (!c.converted) {
            // The far end as it was, the very samples: a call on agreeing
            // clocks gives the bytes it always gave.
            EXPECT_TRUE(run.passedAsItWas);
            EXPECT_FALSE(run.ratioPpm.has_value());
            EXPECT_EQ(run.out, run.in);
            continue;
        }
        const double ratio = (1 + c.micPpm * 1e-6) / (1 + c.speakerPpm * 1e-6);
        ASSERT_TRUE(run.ratioPpm.has_value());
        EXPECT_NEAR(*run.ratioPpm, (ratio - 1) * 1e6, 0.5);
        // Each sample out is the tone where the microphone's clock puts it:
        // the same index until the converter takes over, then on at the
        // ratio from there. The converter starts on a whole sample, so the
        // switch may step by under half a sample (up to 471 of this tone);
        // a whole sample's step, or the filter's delay left in, is off by
        // 940 and more.
        std::size_t switched = 0;
        while (switched < run.out.size() && run.out[switched] == run.in[switched]) ++switched;
        ASSERT_LT(switched, run.out.size());
        // As many samples as the microphone took from the switch on, less
        // what is still in the filter (its delay, 128 to 132 samples).
        const double expected =
            static_cast<double>(switched) + static_cast<double>(run.in.size() - switched) * ratio;
        EXPECT_GT(static_cast<double>(run.out.size()), expected - 140);
        EXPECT_LT(static_cast<double>(run.out.size()), expected - 120);
        double worst = 0;
        for (std::size_t j = switched + 100; j + 100 < run.out.size(); ++j) {
            const double position =
                static_cast<double>(switched) + static_cast<double>(j - switched) / ratio;
            worst = std::max(worst, std::abs(run.out[j] - Tone(position)));
        }
        EXPECT_LT(worst, 520.0) << "switched at sample " << switched;
    }
}

TEST(FarEndClock, APaceLineFindsItsSlopeThroughRoundedMoments) {
    CPaceLine line;
    EXPECT_FALSE(line.Slope().has_value());
    // 16.0016 frames a ms, read as whole frames every 10 ms.
    for (std::uint64_t ms = 0; ms <= 20000; ms += 10)
        line.Add(ms, static_cast<std::uint64_t>(static_cast<double>(ms) * 16.0016));
    ASSERT_TRUE(line.Slope().has_value());
    EXPECT_NEAR(*line.Slope() / 16 - 1, 100e-6, 0.5e-6);
    EXPECT_GT(line.SlopeError(), 0.0);
    EXPECT_LT(line.SlopeError() / 16, 0.5e-6);
}

}  // namespace
}  // namespace tonvel::tool
