// CRateFilter: the coefficient rows, the filter arithmetic, and the fast path
// against the plain per-sample loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "convert/low_pass_table.h"
#include "convert/rate_filter.h"
#include "tests/convert/convert_test_support.h"

namespace {

using NativeAudio::CRateFilter;
using NativeAudio::LowPassTable;
using NativeAudio::QuantiseCoefficient;
using namespace tonvel::test;

// Holds CRateFilter to fixed numbers and to independent calculations of the same arithmetic. The
// coefficient tests compare its five sections with stored integers; the later ones run signals
// through it and judge the samples, the state left in the sections, or a tone fitted to the
// output. Where two paths are compared, the filter is copied before it has seen a sample, so both
// start with equal coefficients and state. That state carries from call to call, so each new
// signal needs a fresh filter. TNarrowCascade repeats the cascade in wrapping 32-bit sums, and
// DesignGain derives the expected gain from the integers alone.
constexpr int32_t kRates[] = {11025, 16000, 22050, 32000,  44100,
                              48000, 88200, 96000, 176400, 192000};

// The integers every selected row must quantise to (k0 k1 k2 k3 k4 per section).
struct TExpectedRow {
    int32_t rateHz;
    // First index the section, second the coefficient, in units of 1/1024. k0 to k2 weigh the
    // input and its two predecessors; k3 and k4 weigh the two previous outputs and are subtracted.
    int32_t k[5][5];
};
// At 0 Hz a section's gain is (k0 + k1 + k2) / (1024 + k3 + k4). In the 11025 row that is
// 463/1816, 2848/2848, 3201/3200, 3316/3316 and 2848/727, a product of about 0.999, so the small
// first section is made up for by the last. The last section of each row has k2 = k4 = 0 and is
// therefore first order.
constexpr TExpectedRow kExpected[] = {
    {11025,
     {{122, 219, 122, 279, 513},
      {810, 1228, 810, 971, 853},
      {948, 1305, 948, 1206, 970},
      {996, 1324, 996, 1280, 1012},
      {1424, 1424, 0, -297, 0}}},
    {16000,
     {{60, 71, 60, -851, 569},
      {611, 256, 611, -377, 831},
      {857, 112, 857, -154, 957},
      {955, 41, 955, -81, 1008},
      {809, 809, 0, -611, 0}}},
    {22050,
     {{39, 19, 39, -1308, 664},
      {523, -232, 523, -1068, 859},
      {811, -577, 811, -943, 964},
      {932, -733, 932, -903, 1010},
      {562, 562, 0, -737, 0}}},
    {32000,
     {{28, -11, 28, -1611, 763},
      {472, -553, 472, -1534, 900},
      {783, -1057, 783, -1493, 979},
      {917, -1279, 917, -1483, 1013},
      {379, 379, 0, -831, 0}}},
    {44100,
     {{24, -24, 24, -1758, 827},
      {453, -696, 453, -1745, 930},
      {773, -1271, 773, -1739, 989},
      {911, -1522, 911, -1741, 1016},
      {276, 276, 0, -883, 0}}},
    {48000,
     {{23, -26, 23, -1788, 843},
      {450, -724, 450, -1786, 938},
      {771, -1312, 771, -1786, 992},
      {910, -1569, 910, -1790, 1016},
      {252, 252, 0, -895, 0}}},
    {88200,
     {{21, -35, 21, -1920, 920},
      {440, -826, 440, -1944, 975},
      {766, -1461, 766, -1959, 1006},
      {906, -1735, 906, -1966, 1020},
      {141, 141, 0, -952, 0}}},
    {96000,
     {{21, -36, 21, -1931, 928},
      {440, -834, 440, -1956, 979},
      {766, -1472, 766, -1971, 1007},
      {906, -1746, 906, -1979, 1020},
      {130, 130, 0, -958, 0}}},
    {176400,
     {{20, -39, 20, -1988, 971},
      {440, -866, 440, -2009, 999},
      {766, -1514, 766, -2021, 1015},
      {905, -1791, 905, -2026, 1022},
      {72, 72, 0, -987, 0}}},
    {192000,
     {{238, -471, 238, -2030, 1022},
      {766, -1517, 766, -2024, 1016},
      {440, -868, 440, -2013, 1001},
      {79, -153, 79, -1994, 975},
      {64, 64, 0, -990, 0}}},
};

// A failed Init is recorded but does not stop the caller, which then goes on with the filter as
// Init left it. The other rate is fixed at 8000, the only one these tests expect to have rows.
CRateFilter MakeFilter(int32_t rateHz, bool fromDevice) {
    CRateFilter f;
    EXPECT_TRUE(f.Init(rateHz, 8000, fromDevice));
    return f;
}

TEST(LowPassTable, EverySelectedRowQuantisesToItsIntegers) {
    // The loop visits only the expected rows, so this size check is what catches a row added to
    // the table without its integers here.
    ASSERT_EQ(LowPassTable.size(), std::size(kExpected));
    for (const auto& expected : kExpected) {
        SCOPED_TRACE(expected.rateHz);
        const auto f = MakeFilter(expected.rateHz, true);
        for (int32_t s = 0; s < 5; ++s) {
            const auto& section = f.Section(s);
            const int32_t got[5] = {section.k0, section.k1, section.k2, section.k3, section.k4};
            for (int32_t j = 0; j < 5; ++j)
                EXPECT_EQ(got[j], expected.k[s][j]) << "section " << s + 1 << " k" << j;
        }
    }
}

// The value is divided by a0, multiplied by 1024 and rounded: 0.058150455 * 1024 = 59.55 gives 60,
// and -0.83063138 * 1024 = -850.57 gives -851. Both results appear in the first section of the
// 16000 row.
TEST(LowPassTable, QuantisationRoundsHalfAwayFromZero) {
    EXPECT_EQ(QuantiseCoefficient(0.058150455f, 1.0f), 60);
    EXPECT_EQ(QuantiseCoefficient(-0.83063138f, 1.0f), -851);
    // Exact ties in both signs. Rounding half to even would give 0 for both, and floor(x + 0.5)
    // would give 0 for the negative one.
    EXPECT_EQ(QuantiseCoefficient(0.5f / 1024.0f, 1.0f), 1);
    EXPECT_EQ(QuantiseCoefficient(-0.5f / 1024.0f, 1.0f), -1);
    EXPECT_EQ(QuantiseCoefficient(1.0f, 2.0f), 512) << "a0 divides";
}

TEST(RateFilterInit, SelectedPairsBuildAndOthersFail) {
    CRateFilter f;
    EXPECT_TRUE(f.Init(88200, 8000, true));
    EXPECT_TRUE(f.Enabled());
    EXPECT_EQ(f.Section(0).k0, 21);

    // Equal rates are a success with nothing to do, so callers must read Enabled() as well as the
    // result of Init.
    CRateFilter same;
    EXPECT_TRUE(same.Init(8000, 8000, true));
    EXPECT_FALSE(same.Enabled()) << "8000 to 8000 needs no filter";

    CRateFilter other;
    EXPECT_FALSE(other.Init(12000, 8000, true));
    EXPECT_FALSE(other.Init(48000, 16000, true)) << "rows for other output rates are not carried";
    EXPECT_FALSE(other.Enabled());

    // From the device a sample goes up 5 bits and comes down 6, so the output has half the input
    // level; to the device 8 up and 8 down keep it. The rounding offset is half of one output
    // step: 32 of 64, 128 of 256.
    const auto from = MakeFilter(48000, true);
    EXPECT_EQ(from.InputShift(), 5);
    EXPECT_EQ(from.OutputShift(), 6);
    EXPECT_EQ(from.RoundingOffset(), 32);
    const auto to = MakeFilter(48000, false);
    EXPECT_EQ(to.InputShift(), 8);
    EXPECT_EQ(to.OutputShift(), 8);
    EXPECT_EQ(to.RoundingOffset(), 128);
}

// A filter that was never initialised must pass samples through, and a count of zero or less must
// touch nothing even when the filter is enabled.
TEST(RateFilter, DisabledOrEmptyLeavesSamplesAlone) {
    std::vector<int16_t> x = {1, -2, 3};
    CRateFilter disabled;
    disabled.FilterInPlace(x.data(), 3);
    EXPECT_EQ(x, (std::vector<int16_t>{1, -2, 3}));
    auto f = MakeFilter(16000, true);
    f.FilterInPlace(x.data(), 0);
    f.FilterInPlace(x.data(), -5);
    EXPECT_EQ(x, (std::vector<int16_t>{1, -2, 3}));
    f.Disable();
    EXPECT_FALSE(f.Enabled());
}

TEST(RateFilter, FullScale100HzAt16kComesOutAtHalfAmplitudeInsideTheClamp) {
    auto f = MakeFilter(16000, true);
    auto x = Sine(100.0, 16000.0, 32767.0, 16000);
    f.FilterInPlace(x.data(), static_cast<int32_t>(x.size()));
    // The fit starts at sample 4000, a quarter of a second in, so the filter's start from zero
    // state does not disturb the amplitude. The limits below are checked over all samples, the
    // start included.
    const auto fit = FitTone(x, 100.0, 16000.0, 4000, x.size());
    EXPECT_NEAR(fit.amplitude / 32767.0, 0.5, 0.06);
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    EXPECT_GE(*lo, -30000);
    EXPECT_LE(*hi, 30000);
}

// Signals that reach every corner of the arithmetic: full-scale noise, a
// full-scale tone at the band edge (the largest internal levels) and square
// waves that clip the output.
std::vector<std::vector<int16_t>> HardSignals(int32_t rateHz, int32_t count) {
    std::vector<std::vector<int16_t>> s;
    s.push_back(Noise(count, 32767, static_cast<uint32_t>(rateHz)));
    s.push_back(Sine(3900.0, rateHz, 32767.0, count));
    std::vector<int16_t> square(static_cast<size_t>(count));
    // Three samples at -32768, then three at 32767, and so on: a period of six samples at every
    // rate.
    for (int32_t i = 0; i < count; ++i)
        square[static_cast<size_t>(i)] = (i / 3) % 2 ? 32767 : -32768;
    s.push_back(square);
    return s;
}

TEST(RateFilterFastPath, MatchesThePlainLoopBitForBitInEveryRowAndScaling) {
    // Call lengths around the pipeline's block size, so whole blocks, tails
    // and calls too short for the pipeline all occur, with state carried.
    const int32_t lengths[] = {1, 15, 16, 17, 63, 64, 65, 100, 480, 1000, 4093, 7, 2048};
    // The thirteen lengths add up to 7969, so 16000 samples take two full rounds (15938) and then
    // calls of 1, 15, 16, 17 and a last one cut to 13.
    for (int32_t rate : kRates) {
        for (bool fromDevice : {true, false}) {
            for (const auto& signal : HardSignals(rate, 16000)) {
                SCOPED_TRACE(testing::Message()
                             << rate << (fromDevice ? " from device" : " to device"));
                auto fast = MakeFilter(rate, fromDevice);
                auto plain = fast;
                size_t at = 0;
                for (size_t call = 0; at < signal.size(); ++call) {
                    const auto n =
                        std::min<size_t>(static_cast<size_t>(lengths[call % std::size(lengths)]),
                                         signal.size() - at);
                    const auto len = static_cast<int32_t>(n);
                    if (fromDevice) {
                        // The filter overwrites its buffer, so each path gets its own copy of the
                        // stretch, and b must be taken before a is filtered.
                        std::vector<int16_t> a(signal.begin() + static_cast<ptrdiff_t>(at),
                                               signal.begin() + static_cast<ptrdiff_t>(at + n));
                        auto b = a;
                        fast.FilterInPlace(a.data(), len);
                        plain.FilterInPlacePlain(b.data(), len);
                        // Stops at the first differing call: both filters carry their state on, so
                        // later differences would only be consequences of this one.
                        ASSERT_EQ(a, b) << "call " << call;
                    } else {
                        // The wide form writes to a separate buffer and only reads the signal, so
                        // both paths can share the input.
                        std::vector<int32_t> a(n), b(n);
                        fast.FilterToWide(signal.data() + at, len, a.data());
                        plain.FilterToWidePlain(signal.data() + at, len, b.data());
                        ASSERT_EQ(a, b) << "call " << call;
                    }
                    at += n;
                }
                // Equal samples do not prove equal state, because the last steps of the output can
                // hide a difference. The state is what the next call starts from, so it is
                // compared too.
                for (int32_t s = 0; s < 5; ++s) {
                    const auto& x = fast.Section(s);
                    const auto& y = plain.Section(s);
                    EXPECT_EQ(std::tie(x.x1, x.x2, x.y1, x.y2, x.lastOutput),
                              std::tie(y.x1, y.x2, y.y1, y.y2, y.lastOutput))
                        << "section " << s + 1;
                }
            }
        }
    }
}

// The arithmetic written with 32-bit accumulators that wrap, and a flag that
// says whether any sum needed more than 32 bits.
struct TNarrowCascade {
    std::array<NativeAudio::CFilterSection, 5> s;
    // Stays set once any section of any sample overflows; Run never clears it.
    bool overflowed = false;

    // Takes a sample already scaled up by the input shift and returns the last section's output,
    // with neither rounding offset nor output shift. In the first section of the 16000 row, from
    // zero state, x = 1024 gives 60 * 1024 >> 10 = 60; a following x = 0 gives (851 * 60 + 71 *
    // 1024) >> 10 = 120.
    int32_t Run(int32_t x) {
        for (auto& c : s) {
            const int64_t exact = int64_t{c.k0} * x - int64_t{c.k4} * c.y2 - int64_t{c.k3} * c.y1 +
                                  int64_t{c.k2} * c.x2 + int64_t{c.k1} * c.x1;
            // Unsigned, because wrapping is defined there while signed overflow is not. Sums are
            // taken modulo 2^32, so partial sums that overflow and come back still give the right
            // total; only a total outside 32 bits sets the flag.
            uint32_t acc = static_cast<uint32_t>(c.k0) * static_cast<uint32_t>(x);
            acc -= static_cast<uint32_t>(c.k4) * static_cast<uint32_t>(c.y2);
            acc -= static_cast<uint32_t>(c.k3) * static_cast<uint32_t>(c.y1);
            acc += static_cast<uint32_t>(c.k2) * static_cast<uint32_t>(c.x2);
            acc += static_cast<uint32_t>(c.k1) * static_cast<uint32_t>(c.x1);
            overflowed |= exact != static_cast<int32_t>(acc);
            // An arithmetic shift, rounding toward minus infinity: -1 >> 10 is -1, not 0. Dividing
            // by 1024 would differ for negative sums.
            const int32_t y = static_cast<int32_t>(acc) >> 10;
            // The older value moves first; in the other order x2 and y2 would receive the new
            // sample and the history would be lost.
            c.x2 = c.x1;
            c.x1 = x;
            c.y2 = c.y1;
            c.y1 = y;
            x = y;
        }
        return x;
    }
};

// Copies coefficients and current state but no shifts, so the caller scales the input itself, and
// the copy must be taken before f runs.
TNarrowCascade NarrowCopyOf(const CRateFilter& f) {
    TNarrowCascade n;
    for (int32_t i = 0; i < 5; ++i) n.s[static_cast<size_t>(i)] = f.Section(i);
    return n;
}

TEST(RateFilterWideAccumulator, EqualsThe32BitPathForSignalsThatStayInRange) {
    for (int32_t rate : kRates) {
        for (bool fromDevice : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << rate << (fromDevice ? " from device" : " to device"));
            // Levels at which no 32-bit sum overflows: to the device the
            // input is scaled by 256 and, as the converter feeds it, zero-stuffed.
            const int32_t amplitude = fromDevice ? 20000 : 4000;
            auto stuffed = Noise(8000, amplitude, 7u);
            // 16000 gives 2, 44100 gives 5 and 192000 gives 24. With 1, as from the device and at
            // 11025, the loop clears nothing.
            const int32_t stuffing = fromDevice ? 1 : std::max(1, rate / 8000);
            for (size_t i = 0; i < stuffed.size(); ++i) {
                if (i % static_cast<size_t>(stuffing) != 0) stuffed[i] = 0;
            }
            for (const auto& signal : {stuffed, Sine(1000.0, rate, amplitude, 8000)}) {
                auto f = MakeFilter(rate, fromDevice);
                auto narrow = NarrowCopyOf(f);
                std::vector<int32_t> wide(signal.size()), narrowOut(signal.size());
                f.FilterToWidePlain(signal.data(), static_cast<int32_t>(signal.size()),
                                    wide.data());
                for (size_t i = 0; i < signal.size(); ++i) {
                    const int32_t y = narrow.Run(signal[i] * (1 << f.InputShift()));
                    // The wide output is expected to hold the offset, with the sign of the value,
                    // but not yet the output shift: from the device 100 becomes 132 and -100
                    // becomes -132.
                    narrowOut[i] = y >= 0 ? y + f.RoundingOffset() : y - f.RoundingOffset();
                }
                ASSERT_FALSE(narrow.overflowed) << "the signal was meant to stay inside 32 bits";
                EXPECT_EQ(wide, narrowOut);
            }
        }
    }
}

// A section's output is its sum shifted down by 10, so a 32-bit sum can only hold outputs below
// 2^21 = 2097152. At a scale of 256 that is a sample level of 8192, a quarter of full scale, which
// this tone passes well beyond.
TEST(RateFilterWideAccumulator, KeepsFullScaleInputWhereThe32BitPathWraps) {
    // To the device the input is scaled by 256: a full-scale tone near the
    // band edge overflows 32-bit sums in the 16000 Hz row.
    const auto tone = Sine(3000.0, 16000.0, 32767.0, 16000);
    auto f = MakeFilter(16000, false);
    auto narrow = NarrowCopyOf(f);
    std::vector<int32_t> wide(tone.size());
    f.FilterToWide(tone.data(), static_cast<int32_t>(tone.size()), wide.data());
    std::vector<double> wrapped(tone.size()), widened(tone.size());
    for (size_t i = 0; i < tone.size(); ++i) {
        wrapped[i] = narrow.Run(tone[i] * 256) / 256.0;
        // The rounding offset of 128 is still in the value, but it is only half a sample unit here
        // and does not matter to the fit.
        widened[i] = wide[i] / 256.0;
    }
    EXPECT_TRUE(narrow.overflowed);
    const double gain = FitTone(widened, 3000.0, 16000.0, 2000, tone.size()).amplitude / 32767.0;
    EXPECT_NEAR(Db(gain), 0.0, 1.5) << "the passband keeps its level";
    const auto wrappedFit = FitTone(wrapped, 3000.0, 16000.0, 2000, tone.size());
    EXPECT_GT(wrappedFit.residualRms, 1000.0) << "32-bit sums turn the tone into noise";
}

TEST(RateFilter, BlockByBlockEqualsOneLongBlock) {
    for (int32_t rate : {16000, 44100, 192000}) {
        auto whole = MakeFilter(rate, true);
        auto pieces = whole;
        auto x = Noise(5000, 20000, 3u);
        auto y = x;
        whole.FilterInPlace(x.data(), static_cast<int32_t>(x.size()));
        size_t at = 0;
        // The sizes must add up to the 5000 samples of the whole block; the assertion after the
        // loop guards this when they are edited.
        for (size_t n : {480u, 1u, 333u, 2000u, 2186u}) {
            pieces.FilterInPlace(y.data() + at, static_cast<int32_t>(n));
            at += n;
        }
        ASSERT_EQ(at, y.size());
        EXPECT_EQ(x, y) << rate;
    }
}

// The quantised cascade's gain at one frequency, from its integer coefficients.
double DesignGain(const CRateFilter& f, double frequencyHz, double rateHz) {
    // One sample of delay at this frequency. k3 and k4 are added in the denominator because the
    // filter subtracts them in its sums, and 1024 stands for the coefficient 1.0 of the current
    // output. Shifts are not included, so callers must apply the scaling themselves.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / rateHz);
    std::complex<double> h = 1.0;
    for (int32_t i = 0; i < 5; ++i) {
        const auto& s = f.Section(i);
        h *= (double(s.k0) + double(s.k1) * z1 + double(s.k2) * z1 * z1) /
             (1024.0 + double(s.k3) * z1 + double(s.k4) * z1 * z1);
    }
    return std::abs(h);
}

TEST(RateFilter, SineResponseFollowsTheQuantisedDesign) {
    for (int32_t rate : kRates) {
        SCOPED_TRACE(rate);
        // At 11025 the 6000 Hz tone lies above half the rate and its samples equal those of an
        // inverted 5025 Hz tone. DesignGain repeats in the same way, so the comparison still
        // holds.
        for (double hz : {300.0, 1000.0, 2500.0, 3500.0, 4500.0, 6000.0}) {
            auto f = MakeFilter(rate, true);
            const double expected = 0.5 * DesignGain(f, hz, rate);
            auto x = Sine(hz, rate, 16000.0, rate / 4);
            f.FilterInPlace(x.data(), static_cast<int32_t>(x.size()));
            const double got = FitTone(x, hz, rate, x.size() / 2, x.size()).amplitude / 16000.0;
            // Below a hundredth of the input, 160 sample units, rounding to whole samples weighs
            // too much for a comparison in decibels, so only an upper bound is checked.
            if (expected > 0.01) {
                EXPECT_NEAR(Db(got), Db(expected), 0.2) << hz << " Hz";
            } else {
                EXPECT_LT(got, 0.01) << hz << " Hz";
            }
        }
    }
}

}  // namespace
