// Building blocks of the G.726 step: each fast form against the plain formula
// over its input range, and hand-worked values for the cases that shape the
// bit stream (zero magnitudes, product rounding and truncation, thresholds).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "codecs/g726/g726.h"
#include "codecs/g726/g726_blocks.h"

namespace {

using NativeAudio::TG726RateRow;
using NativeAudio::TG726SmallFloat;
namespace G726 = NativeAudio::G726;

// The formulas as written, one operation at a time.
int32_t PlainLog2(uint32_t v) {
    int32_t e = 0;
    while (v >>= 1) ++e;
    return e;
}

TG726SmallFloat PlainSmallFloat(int32_t value) {
    const int16_t v = static_cast<int16_t>(value);
    TG726SmallFloat f{};
    f.sign = v < 0 ? 1 : 0;
    const uint16_t m = static_cast<uint16_t>(v < 0 ? -static_cast<int32_t>(v) : v);
    f.exponent = m != 0 ? PlainLog2(m) + 1 : 0;
    f.mantissa = m != 0 ? (m * 64) >> f.exponent : 32;
    return f;
}

int32_t PlainProduct(const TG726SmallFloat& f, const TG726SmallFloat& g) {
    const int32_t e = f.exponent + g.exponent;
    int32_t r = ((f.mantissa * g.mantissa + 48) >> 4) * 128;
    r = e > 26 ? r << (e - 26) : r >> (26 - e);
    if (f.sign != g.sign) r = -r;
    return static_cast<int16_t>(r);
}

bool Same(const TG726SmallFloat& a, const TG726SmallFloat& b) {
    return a.sign == b.sign && a.exponent == b.exponent && a.mantissa == b.mantissa;
}

// Every small float that the conversion can produce from a 16-bit value.
std::vector<TG726SmallFloat> AllSmallFloats() {
    std::vector<TG726SmallFloat> all;
    for (int32_t sign = 0; sign < 2; ++sign) {
        all.push_back({sign, 0, 32});
        for (int32_t exponent = 1; exponent <= 16; ++exponent)
            for (int32_t mantissa = 32; mantissa < 64; ++mantissa)
                all.push_back({sign, exponent, mantissa});
    }
    return all;
}

const TG726RateRow& Row32k() {
    return *NativeAudio::G726SelectRateRow(32000);
}

TEST(G726Log2, TableHoldsFloorLog2OfEachByte) {
    EXPECT_EQ(G726::kLog2Table[0], 0);
    EXPECT_EQ(G726::kLog2Table[1], 0);
    EXPECT_EQ(G726::kLog2Table[2], 1);
    EXPECT_EQ(G726::kLog2Table[127], 6);
    EXPECT_EQ(G726::kLog2Table[128], 7);
    EXPECT_EQ(G726::kLog2Table[255], 7);
    for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(G726::kLog2Table[v], PlainLog2(v)) << v;
}

TEST(G726Log2, IsThePositionOfTheHighestBitAtAnyWidth) {
    for (uint32_t v = 0; v < (1u << 20); ++v) ASSERT_EQ(G726::Log2(v), PlainLog2(v)) << v;
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(G726::Log2Below65536(v), PlainLog2(v)) << v;
    EXPECT_EQ(G726::Log2(0x7FFFFFFFu), 30);
    EXPECT_EQ(G726::Log2(0x80000000u), 31);
}

TEST(G726SmallFloat, HandWorkedValues) {
    struct Case {
        int32_t value;
        TG726SmallFloat expected;
    };
    const Case
        cases[] =
            {
                {0, {0, 0, 32}},  // zero magnitude: exponent 0, mantissa 32
                {1, {0, 1, 32}},         {-1, {1, 1, 32}}, {3, {0, 2, 48}},
                {63, {0, 6, 63}},        {64, {0, 7, 32}}, {32767, {0, 15, 63}},
                {-32768, {1, 16, 32}},    // magnitude 32768 as an unsigned 16-bit value
                {65536 + 5, {0, 3, 40}},  // only the low 16 bits count
                {40000, {1, 15, 49}},     // 40000 is -25536 as a 16-bit value
            };
    for (const Case& c : cases) {
        const TG726SmallFloat f = G726::ToSmallFloat(c.value);
        EXPECT_TRUE(Same(f, c.expected))
            << c.value << " -> " << f.sign << "," << f.exponent << "," << f.mantissa;
    }
}

TEST(G726SmallFloat, MatchesTheFormulaForEverySixteenBitValue) {
    for (int32_t v = -32768; v <= 32767; ++v)
        ASSERT_TRUE(Same(G726::ToSmallFloat(v), PlainSmallFloat(v))) << v;
    for (int32_t m = 0; m < 32768; ++m) {
        TG726SmallFloat expected = PlainSmallFloat(m);
        expected.sign = 1;  // the sign is taken as given, even for a zero magnitude
        ASSERT_TRUE(Same(G726::SmallMagnitudeToSmallFloat(static_cast<uint32_t>(m), 1), expected))
            << m;
    }
}

TEST(G726Product, HandWorkedValues) {
    struct Case {
        TG726SmallFloat f, g;
        int32_t expected;
    };
    const Case cases[] = {
        // (33 * 47 + 48) >> 4 = 99, not 96: the +48 rounds before the shift.
        {{0, 13, 33}, {0, 13, 47}, 99 * 128},
        {{0, 13, 33}, {1, 13, 47}, -99 * 128},
        {{1, 13, 33}, {1, 13, 47}, 99 * 128},
        // Exponent sum below 26 shifts right: 12672 >> 4.
        {{0, 11, 33}, {0, 11, 47}, 792},
        // A zero coefficient still weighs a large history value.
        {{0, 0, 32}, {0, 14, 63}, 4},
        {{0, 0, 32}, {0, 0, 32}, 0},
        // Exponent sum 28: 251 * 128 << 2 = 128512, truncated to 16 bits.
        {{0, 14, 63}, {0, 14, 63}, -2560},
        {{0, 14, 63}, {1, 14, 63}, 2560},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G726::Product(c.f, c.g), c.expected);
        EXPECT_EQ(PlainProduct(c.f, c.g), c.expected);
    }
}

TEST(G726Product, MatchesTheFormulaForEveryPairOfSmallFloats) {
    const std::vector<TG726SmallFloat> all = AllSmallFloats();
    for (const TG726SmallFloat& f : all)
        for (const TG726SmallFloat& g : all)
            ASSERT_EQ(G726::Product(f, g), PlainProduct(f, g))
                << f.sign << "," << f.exponent << "," << f.mantissa << " x " << g.sign << ","
                << g.exponent << "," << g.mantissa;
}

// The step's fused form converts the coefficient itself and takes the history
// value in its working form; over the coefficients' range it must equal the
// product of the small float of coefficient >> 2.
TEST(G726Product, CoefficientFormMatchesForEveryCoefficient) {
    const std::vector<TG726SmallFloat> all = AllSmallFloats();
    std::vector<TG726SmallFloat> someHistory;
    for (const TG726SmallFloat& g : all)
        if ((g.exponent % 5 == 0 || g.exponent >= 13) && g.mantissa % 15 == 2)
            someHistory.push_back(g);
    for (int32_t c = -32768; c <= 32768; ++c)
        for (const TG726SmallFloat& g : someHistory)
            ASSERT_EQ(G726::CoefficientProduct(c, G726::ToHistoryFloat(g)),
                      PlainProduct(PlainSmallFloat(c >> 2), g))
                << c;
    // Every small float a coefficient can have against every history value:
    // magnitudes below 128 give all those with exponent 7 or less, and
    // mantissa << (exponent - 6) one of each larger exponent.
    std::vector<int32_t> magnitudes;
    for (int32_t m = 0; m < 128; ++m) magnitudes.push_back(m);
    for (int32_t exponent = 8; exponent <= 14; ++exponent)
        for (int32_t mantissa = 32; mantissa < 64; ++mantissa)
            if ((mantissa << (exponent - 6)) <= 8192)
                magnitudes.push_back(mantissa << (exponent - 6));
    for (int32_t m : magnitudes)
        for (int32_t c : {m * 4 + 3, -m * 4})
            for (const TG726SmallFloat& g : all)
                ASSERT_EQ(G726::CoefficientProduct(c, G726::ToHistoryFloat(g)),
                          PlainProduct(PlainSmallFloat(c >> 2), g))
                    << c;
}

TEST(G726Quantise, ThresholdEdgesGiveTheirCodes) {
    // |d| = 1024 is 1280 in Q7 log2, so y = 4 * (1280 - dln) puts dln on each
    // threshold and just above it. A value on a threshold is not below it.
    struct Case {
        int32_t dln;
        int32_t index;
    };
    const Case cases[] = {
        {-125, 0}, {-124, 1}, {79, 1},  {80, 2},  {177, 2}, {178, 3}, {245, 3},
        {246, 4},  {299, 4},  {300, 5}, {348, 5}, {349, 6}, {399, 6}, {400, 7},
    };
    for (const Case& c : cases) {
        const int32_t y = 4 * (1280 - c.dln);
        // Non-negative differences give codes 1 to 7, index 0 the all-ones code.
        EXPECT_EQ(G726::Quantise<4>(1024, y, Row32k()), c.index == 0 ? 15 : c.index) << c.dln;
        // Negative differences give 15 - index.
        EXPECT_EQ(G726::Quantise<4>(-1024, y, Row32k()), 15 - c.index) << c.dln;
    }
}

TEST(G726Quantise, SmallAndLargeDifferences) {
    struct Case {
        int32_t d, y, code;
    };
    const Case cases[] = {
        // The all-ones code for a non-negative difference below every threshold.
        {0, 544, 15},
        {1, 544, 15},
        {-1, 544, 15},
        {2, 544, 1},  // dln = 128 - 136
        {-2, 544, 14},
        {3, 0, 3},      // log2 3 in Q7 is 128 + 64, above two thresholds
        {3, 2000, 15},  // 192 - 500 is below the first threshold
        // Beyond 16 bits: log2 70000 = 16, fraction 8, dln = 2056 - 136.
        {70000, 544, 7},
        {-70000, 544, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G726::Quantise<4>(c.d, c.y, Row32k()), c.code) << c.d << " " << c.y;
}

TEST(G726Quantise, NeverProducesCodeZero) {
    for (int32_t y : {544, 1000, 2048, 5120})
        for (int32_t d = -140000; d <= 140000; d += 7)
            ASSERT_NE(G726::Quantise<4>(d, y, Row32k()), 0);
}

TEST(G726InverseQuantise, HandWorkedValues) {
    struct Case {
        int32_t level, y, magnitude;
    };
    const Case cases[] = {
        {4, 544, 2},         // dql 140: (140 * 128) >> 13
        {135, 544, 4},       // dql 271: (143 * 128) >> 12
        {373, 2048, 122},    // dql 885: (245 * 128) >> 8
        {425, 5120, 10816},  // dql 1705: (169 * 128) >> 1
        {-136, 544, 1},      // dql 0 is still magnitude 1
        {-137, 544, 0},      // a negative dql is zero
        {std::numeric_limits<int32_t>::min(), 5120, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G726::InverseQuantise(c.level, c.y), c.magnitude) << c.level << " " << c.y;
}

TEST(G726RateRow, OnlyThe32kRowIsCarried) {
    const TG726RateRow* row = NativeAudio::G726SelectRateRow(32000);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->codeSize, 4);
    EXPECT_EQ(row->thresholds[7], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(row->levels[0], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(row->levels[15], std::numeric_limits<int32_t>::min());
    for (int32_t rate : {16000, 24000, 40000, 0, 32001})
        EXPECT_EQ(NativeAudio::G726SelectRateRow(rate), nullptr) << rate;
}

}  // namespace
