// SampleDown, SampleUp, the three-point interpolation and InterpolateBlock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/block_interpolation.h"
#include "convert/sample_down_up.h"
#include "convert/sample_saturation.h"
#include "convert/three_point_formula.h"
#include "convert/three_point_kernel.h"

#include <random>

namespace {

using namespace NativeAudio;

// Checks the sample-rate steps on inputs small enough to work out by hand, and the vector kernel
// against the scalar formula bit by bit. SampleDown hands its phase on through a reference, and
// InterpolateBlock keeps its place in a TBlockInterpolation, so both can cut one stream into
// blocks. The tests of carried state reuse one state object through the stream; the others start
// with a new one. Lengths mostly start at -1, so a call that forgets to set its result is noticed.
TEST(SampleDown, KeepsEveryFactorthSampleFromThePhaseAndReturnsTheNextPhase) {
    // Each value is its own index, so the expected lists read as the positions kept.
    const std::vector<int16_t> source = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct {
        int32_t phase;
        std::vector<int16_t> expected;
        int32_t nextPhase;
    } cases[] = {{0, {0, 4, 8}, 2}, {2, {2, 6}, 0}, {3, {3, 7}, 1}};
    // The next phase is the first position not reached, counted from the end of the block: from 0
    // the step after 8 is 12, and 12 - 10 = 2; from 2 it is 10, giving 0; from 3 it is 11, giving
    // 1.
    for (const auto& c : cases) {
        std::vector<int16_t> out(4, -1);
        int32_t length = -1, phase = c.phase;
        SampleDown(source.data(), 10, out.data(), length, 4, phase);
        out.resize(static_cast<size_t>(length));
        EXPECT_EQ(out, c.expected) << "phase " << c.phase;
        EXPECT_EQ(phase, c.nextPhase) << "phase " << c.phase;
    }
}

// A factor of zero or less, or a negative phase, must set the length to 0 rather than leave it,
// and must not write to the output.
TEST(SampleDown, OutOfContractArgumentsProduceNothing) {
    const int16_t source[3] = {1, 2, 3};
    int16_t out[3] = {9, 9, 9};
    for (int32_t factor : {0, -2}) {
        int32_t length = -1, phase = 0;
        SampleDown(source, 3, out, length, factor, phase);
        EXPECT_EQ(length, 0);
    }
    int32_t length = -1, phase = -1;
    SampleDown(source, 3, out, length, 2, phase);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(out[0], 9);
}

TEST(SampleUp, PutsEachSampleAtThePhaseOfItsGroup) {
    const int16_t source[2] = {1, 2};
    std::vector<int16_t> out(6, -1);
    int32_t length = -1;
    SampleUp(source, 2, out.data(), length, 3, 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 0, 0, 2, 0, 0}));
    // The buffer still holds the first result, so this also proves that the zeros are written and
    // not assumed: the old 1 and 2 at indexes 0 and 3 must go.
    SampleUp(source, 2, out.data(), length, 3, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 1, 0, 0, 2}));
    SampleUp(source, 0, out.data(), length, 3, 0);
    EXPECT_EQ(length, 0);
}

TEST(ThreePointInterpolation, IsTheQuadraticThroughItsPoints) {
    // At integer positions the point itself; between them the parabola.
    EXPECT_EQ(InterpolateThreePoint(2.0, 10.0f, 20.0f, 30.0f), 30.0f);
    EXPECT_FLOAT_EQ(InterpolateThreePoint(1.5, 10.0f, 20.0f, 30.0f), 25.0f);
    // y = x^2 through (0,0) (1,1) (2,4), evaluated at 1.5.
    EXPECT_FLOAT_EQ(InterpolateThreePoint(1.5, 0.0f, 1.0f, 4.0f), 2.25f);
    EXPECT_EQ(SaturateToSample(40000.0f), 32767);
    EXPECT_EQ(SaturateToSample(-40000.0f), -32768);
    // Truncation gives -1, where rounding down or to nearest would give -2.
    EXPECT_EQ(SaturateToSample(-1.9f), -1) << "toward zero";
}

TEST(ThreePointInterpolation, TheVectorKernelGivesTheScalarFormulasBits) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failure can be
    // repeated.
    std::mt19937 random(11);
    std::vector<int16_t> s(4096);
    for (auto& v : s) v = static_cast<int16_t>(random());
    // Both extremes lie among the points of the first position, so the largest possible difference
    // between neighbours is covered.
    s[0] = -32768;
    s[1] = 32767;
    std::vector<double> x;
    std::vector<int32_t> at;
    // Starts before the first sample, as a position carried over from an earlier block does; its
    // ceiling is 0, so the index stays valid.
    double p = -0.75;
    // Three points are read from the ceiling on, so the ceiling plus 2 must still be inside s.
    while (CeilToInt(p) + 2 < static_cast<int32_t>(s.size())) {
        x.push_back(p);
        at.push_back(CeilToInt(p));
        p += 1.0884353741496597 + (random() % 7) * 0.37;
    }
    std::vector<float> v(x.size());
    InterpolateAtPositions(s.data(), x.data(), at.data(), static_cast<int32_t>(x.size()), v.data());
    for (size_t k = 0; k < x.size(); ++k) {
        const float expected = InterpolateThreePoint(x[k], s[static_cast<size_t>(at[k])],
                                                     s[static_cast<size_t>(at[k]) + 1],
                                                     s[static_cast<size_t>(at[k]) + 2]);
        // Compares bits, since == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&v[k], &expected, sizeof(float)), 0) << "position " << x[k];
    }
    EXPECT_EQ(CeilToInt(-0.5), 0);
    EXPECT_EQ(CeilToInt(-1.5), -1);
    EXPECT_EQ(CeilToInt(2.0), 2);
    // Needs a double: as a float, 2.0000001 would round to 2.0 and the result would be 2.
    EXPECT_EQ(CeilToInt(2.0000001), 3);
}

// Positions 0 and 2 fall on samples and return them unchanged; position 4 belongs to the next
// block.
TEST(InterpolateBlock, RatioTwoTakesTheSamplesAtEvenPoints) {
    TBlockInterpolation state;
    const int16_t block[4] = {10, 20, 30, 40};
    int16_t out[4] = {};
    int32_t length = 0;
    InterpolateBlock(state, block, 4, out, length, 2.0);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 30);
}

TEST(InterpolateBlock, AFirstBlockYieldsCeilOfLengthOverRatioOrOneThatWaits) {
    // 221 samples at 2.75625: the 81st position, 220.5, waits for point 221.
    struct {
        int32_t length;
        double ratio;
        // A position comes out only if its ceiling is an index in the block. With 2 samples at 1.5
        // the positions are 0 and 1.5; the second needs index 2, so one sample comes out although
        // 2 / 1.5 rounds up to 2.
        int32_t expected;
    } cases[] = {{441, 5.5125, 80}, {220, 2.75625, 80}, {221, 2.75625, 80}, {1764, 22.05, 80},
                 {882, 11.025, 80}, {1, 5.5125, 1},     {0, 2.75625, 0},    {2, 1.5, 1}};
    for (const auto& c : cases) {
        TBlockInterpolation state;
        std::vector<int16_t> block(static_cast<size_t>(c.length), 100), out(200);
        int32_t length = -1;
        InterpolateBlock(state, block.data(), c.length, out.data(), length, c.ratio);
        EXPECT_EQ(length, c.expected) << c.length << " at " << c.ratio;
    }
}

TEST(InterpolateBlock, APositionPastTheBlockWaitsForTheSampleAfterIt) {
    // A ramp of 221 samples at 2.75625: the position 80 * 2.75625 = 220.5
    // needs the point 221, so it comes with the next block, from that
    // block's first sample and this block's last two.
    TBlockInterpolation state;
    std::vector<int16_t> block(221);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(10 * i);
    std::vector<int16_t> out(MaxInterpolatedLength(221, 2.75625));
    int32_t length = 0;
    InterpolateBlock(state, block.data(), 221, out.data(), length, 2.75625);
    ASSERT_EQ(length, 80);
    double x = 0;
    // Built by repeated addition, like a running position, because 2.75625 is not exact in binary
    // and 80 * 2.75625 may differ in the last bits.
    for (int k = 0; k < 80; ++k) x += 2.75625;
    const int16_t next[1] = {2210};
    InterpolateBlock(state, next, 1, out.data(), length, 2.75625);
    ASSERT_EQ(length, 1);
    // The new block starts at stream index 221, so the waiting position becomes about -0.5. Its
    // points are samples 219, 220 and 221 of the ramp.
    const float expected = InterpolateThreePoint(x - 221.0, 2190.0f, 2200.0f, 2210.0f);
    EXPECT_EQ(out[0], SaturateToSample(expected));
}

TEST(InterpolateBlock, BlocksOfAnySizeGiveTheSamplesOfOneLongBlock) {
    // Cut into blocks of any size (empty blocks and growth by one and two
    // samples included), a stream gives exactly the output of one long
    // block, also where a position falls in a block's last sample interval.
    const int32_t sizes[] = {4, 9, 0, 10, 11, 1, 12, 40, 3};
    std::vector<int16_t> stream;
    for (int32_t n : sizes)
        for (int32_t i = 0; i < n; ++i)
            stream.push_back(static_cast<int16_t>(1000 * (i % 5) - 2000 + 37 * n));
    TBlockInterpolation whole;
    // With a ratio of at least one there are never more outputs than inputs, so the stream's own
    // length is enough room.
    std::vector<int16_t> expected(stream.size());
    int32_t expectedLength = 0;
    InterpolateBlock(whole, stream.data(), static_cast<int32_t>(stream.size()), expected.data(),
                     expectedLength, 1.5);
    // Positions 0, 1.5, ..., 88.5 of 90 samples; 90 waits for a 91st.
    ASSERT_EQ(expectedLength, 60);
    expected.resize(static_cast<size_t>(expectedLength));

    TBlockInterpolation carried;
    std::vector<int16_t> pieces;
    int32_t offset = 0;
    for (int32_t n : sizes) {
        // The largest block, 40 samples at 1.5, yields under 30 outputs even with a waiting one.
        int16_t out[64];
        int32_t length = 0;
        InterpolateBlock(carried, stream.data() + offset, n, out, length, 1.5);
        pieces.insert(pieces.end(), out, out + length);
        offset += n;
    }
    EXPECT_EQ(pieces, expected);
}

TEST(InterpolateBlock, AlternatingPacketSizesGiveTheExactRate) {
    // 10 ms packets of a 22050 Hz device alternate between 220 and 221 frames;
    // ten seconds of them must give 80000 samples (within the rounding of the
    // last position), not one extra per odd packet.
    TBlockInterpolation state;
    // Only the lengths matter here, so the samples can all be zero.
    std::vector<int16_t> block(221, 0), out(100);
    int32_t total = 0;
    for (int packet = 0; packet < 1000; ++packet) {
        const int32_t n = packet % 2 == 0 ? 220 : 221;  // 22050 frames a second
        int32_t length = 0;
        InterpolateBlock(state, block.data(), n, out.data(), length, 2.75625);
        total += length;
    }
    // 500 * 220 + 500 * 221 = 220500 frames, and 220500 / 2.75625 = 80000. Rounding up for each
    // packet on its own would give 80 + 81 per pair, 80500 in all.
    EXPECT_NEAR(total, 80000, 1);
}

TEST(InterpolateBlock, RefusesARatioBelowOne) {
    TBlockInterpolation state;
    const int16_t block[4] = {1, 2, 3, 4};
    int16_t out[8];
    int32_t length = -1;
    InterpolateBlock(state, block, 4, out, length, 0.5);
    EXPECT_EQ(length, 0);
}

}  // namespace
