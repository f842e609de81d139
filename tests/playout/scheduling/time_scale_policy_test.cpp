// The time-scale policy's bands: what target each lead of a frame over its
// chunk start gives, checked against the scaler run directly on that target.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "playout/scheduling/time_scale_policy.h"
#include "playout/scheduling/time_scaler.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;

constexpr std::uint32_t kUnchanged = 0;

struct TCase {
    const char* name;
    std::uint32_t frameSamples;
    std::uint32_t sampleRateHz;
    std::int64_t leadMs;  // frame time minus chunk start
    bool afterLoss;
    double factor;
    std::uint32_t target;  // kUnchanged: the frame is copied as it is
};

std::vector<std::int16_t> Voice(std::uint32_t n) {
    std::vector<std::int16_t> frame(n);
    for (std::uint32_t i = 0; i < n; ++i)
        frame[i] =
            static_cast<std::int16_t>(6000 * std::sin(i * 0.23) + 2500 * std::sin(i * 0.071));
    return frame;
}

TEST(TimeScalePolicyTest, LeadPicksStretchUnchangedOrCompress) {
    const TCase cases[] = {
        {"stretch threshold a = fs", 160, 8000, -40, false, 0.0, 200},
        {"half way up the stretch ramp", 160, 8000, 10, false, 0.0, 284},
        {"end of the stretch ramp", 160, 8000, 60, false, 0.0, 368},
        {"far early is capped at the maximum length", 160, 8000, 5000, false, 0.0, 368},
        {"just below the stretch band", 160, 8000, -41, false, 0.0, kUnchanged},
        {"just above the compress band", 160, 8000, -99, false, 0.0, kUnchanged},
        {"compress start", 160, 8000, -100, false, 0.0, 136},
        {"half way down the compress ramp", 160, 8000, -200, false, 0.0, 120},
        {"end of the compress ramp", 160, 8000, -300, false, 0.0, 104},
        {"far late is held at the minimum length", 160, 8000, -90000, false, 0.0, 104},
        {"after a loss, never compressed", 160, 8000, -300, true, 1.3, 208},
        {"after a loss with factor 1.0, unchanged", 160, 8000, -60, true, 1.0, kUnchanged},
        {"after a loss the factor is a floor", 160, 8000, -40, true, 2.0, 320},
        {"after a loss a larger ramp factor wins", 160, 8000, 60, true, 1.3, 368},
        // At 1000 Hz one ms is one sample: the compress start is -40 samples.
        {"one sample above the compress start", 20, 1000, -99, false, 0.0, kUnchanged},
        {"at the compress start", 20, 1000, -100, false, 0.0, 17},
        {"stretch threshold at 1000 Hz", 20, 1000, -40, false, 0.0, 25},
        {"one sample below the stretch threshold", 20, 1000, -41, false, 0.0, kUnchanged},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = Voice(c.frameSamples);
        CTimeScaler scaler(c.frameSamples);
        CTimeScalePolicy policy(c.frameSamples, c.sampleRateHz, &scaler);
        std::vector<std::int16_t> output(4 * c.frameSamples), expected(4 * c.frameSamples);
        std::uint32_t length = 0;
        const std::uint64_t chunkStartMs = 1'000'000;
        policy.ScaleFrame(
            frame.data(), chunkStartMs,
            static_cast<std::uint64_t>(static_cast<std::int64_t>(chunkStartMs) + c.leadMs),
            output.data(), &length, c.afterLoss, c.factor);
        if (c.target == kUnchanged) {
            ASSERT_EQ(length, c.frameSamples);
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), output.begin()));
            continue;
        }
        CTimeScaler reference(c.frameSamples);
        std::uint32_t expectedLength = 0;
        reference.Scale(frame.data(), expected.data(), &expectedLength, c.target);
        ASSERT_EQ(length, expectedLength);
        EXPECT_NE(length, c.frameSamples);
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.begin() + expectedLength, output.begin()));
    }
}

TEST(TimeScalePolicyTest, SampleValuesOfTheBands) {
    CTimeScaler scaler(160);
    CTimeScalePolicy policy(160, 8000, &scaler);
    EXPECT_EQ(policy.StretchRampSamples(), 800u);
    EXPECT_EQ(policy.MaximumLengthSamples(), 368u);
    EXPECT_EQ(policy.CompressStartSamples(), -320);
    EXPECT_EQ(policy.CompressRampSamples(), 1600u);
    EXPECT_EQ(policy.MinimumLengthSamples(), 104u);
}

}  // namespace
