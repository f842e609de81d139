// The call's sample-rate converter: what it passes and what it keeps out,
// per pair of rates. Picking the nearest sample, as the call once did,
// passes a tone above the new Nyquist frequency at full level, folded to a
// lower one; the filter must stop it and pass the speech band unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <vector>

#include "tools/tonvel/call_resampler.h"

namespace tonvel::tool {
namespace {

std::vector<float> Tone(std::uint32_t rateHz, double hz, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rateHz));
    return out;
}

// Mean square, past the filter's start.
template <class T>
double Level(const std::vector<T>& samples, double scale) {
    double sum = 0;
    const std::size_t from = samples.size() / 4;
    for (std::size_t i = from; i < samples.size(); ++i)
        sum += (samples[i] / scale) * (samples[i] / scale);
    return sum / static_cast<double>(samples.size() - from);
}

double Db(double ratio) {
    return 10 * std::log10(ratio + 1e-30);
}

struct TToneCase {
    std::uint32_t fromHz, toHz;
    double toneHz;
    bool passes;  // false: kept out
};

void PrintTo(const TToneCase& c, std::ostream* out) {
    *out << c.fromHz << " Hz to " << c.toHz << " Hz, a " << c.toneHz << " Hz tone";
}

class ResamplerToneTest : public ::testing::TestWithParam<TToneCase> {};

TEST_P(ResamplerToneTest, PassesTheBandAndKeepsOutWhatWouldFold) {
    const TToneCase& c = GetParam();
    const std::vector<float> in = Tone(c.fromHz, c.toneHz, c.fromHz);  // a second
    const double inLevel = Level(in, 1.0);

    // Streamed in 20 ms blocks, as the call's render and room do.
    CResampler resampler(c.fromHz, c.toHz);
    std::vector<float> streamed;
    const std::size_t block = c.fromHz / 50;
    for (std::size_t at = 0; at < in.size(); at += block)
        resampler.Process(&in[at], block, 1, streamed);
    EXPECT_NEAR(static_cast<double>(streamed.size()), c.toHz, 2) << "the rates' ratio";

    // Whole, in time with the input, at 16 bits too.
    const std::vector<float> whole = Resample(in.data(), in.size(), 1, c.fromHz, c.toHz, c.toHz);
    ASSERT_EQ(whole.size(), c.toHz);
    std::vector<std::int16_t> in16(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        in16[i] = static_cast<std::int16_t>(std::lround(in[i] * 32767));
    CResampler resampler16(c.fromHz, c.toHz);
    std::vector<std::int16_t> out16;
    resampler16.Process(in16.data(), in16.size(), out16);

    for (const double level : {Level(streamed, 1.0), Level(whole, 1.0), Level(out16, 32767.0)}) {
        if (c.passes)
            EXPECT_NEAR(Db(level / inLevel), 0.0, 0.5);
        else
            EXPECT_LT(Db(level / inLevel), -50.0) << "a tone beyond the new band folds in";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ResamplerToneTest,
    ::testing::Values(TToneCase{16000, 8000, 1000, true}, TToneCase{16000, 8000, 6000, false},
                      TToneCase{12000, 8000, 1000, true}, TToneCase{12000, 8000, 5000, false},
                      TToneCase{48000, 16000, 3000, true}, TToneCase{48000, 16000, 11000, false},
                      TToneCase{48000, 8000, 9000, false}, TToneCase{8000, 16000, 1000, true}));

// The same rate is no filter at all: the samples pass as they are, channel
// 0 of interleaved input included.
TEST(ResamplerTest, TheSameRatePassesTheSamplesAsTheyAre) {
    const std::vector<float> stereo = {0.1f, -1.0f, 0.2f, -1.0f, 0.3f, -1.0f};
    CResampler resampler(8000, 8000);
    EXPECT_EQ(resampler.OutputLatency(), 0u);
    std::vector<float> out;
    resampler.Process(stereo.data(), 3, 2, out);
    EXPECT_EQ(out, std::vector<float>({0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(Resample(stereo.data(), 3, 2, 8000, 8000, 5),
              std::vector<float>({0.1f, 0.2f, 0.3f, 0.0f, 0.0f}));
}

// A whole signal comes out in time with its input: a click stays where it
// was, on the new rate's clock.
TEST(ResamplerTest, AWholeSignalKeepsItsTiming) {
    std::vector<float> in(16000, 0.0f);
    in[4000] = 1.0f;  // at 250 ms
    const std::vector<float> out = Resample(in.data(), in.size(), 1, 16000, 8000, 8000);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    EXPECT_NEAR(static_cast<double>(peak), 2000, 1);
}

}  // namespace
}  // namespace tonvel::tool
