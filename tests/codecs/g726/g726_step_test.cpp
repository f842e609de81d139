// The step on constructed states: the output clamp that wraps, the stored
// sign of a zero difference, the transition reset and the pole clamps; and
// the reset values, which are part of the bit stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "codecs/g726/g726.h"
#include "tests/codecs/g726/g726_test_support.h"

namespace {

using NativeAudio::G726Step;
using NativeAudio::TG726Half;
using NativeAudio::TG726SmallFloat;

bool Same(const TG726SmallFloat& a, const TG726SmallFloat& b) {
    return a.sign == b.sign && a.exponent == b.exponent && a.mantissa == b.mantissa;
}

TEST(G726Initialise, ResetsBothHalvesToTheStartOfAStream) {
    NativeAudio::TG726State state;
    std::memset(&state, 0x5A, sizeof state);
    NativeAudio::G726Initialise(state);
    for (const TG726Half* h : {&state.encoder, &state.decoder}) {
        EXPECT_EQ(h->bitRate, 32000);
        ASSERT_EQ(h->row, NativeAudio::G726SelectRateRow(32000));
        for (const TG726SmallFloat& f : h->sr) EXPECT_TRUE(Same(f, {0, 0, 32}));
        for (const TG726SmallFloat& f : h->dq) EXPECT_TRUE(Same(f, {0, 0, 32}));
        for (int32_t v : h->a) EXPECT_EQ(v, 0);
        for (int32_t v : h->b) EXPECT_EQ(v, 0);
        for (int32_t v : h->pk) EXPECT_EQ(v, 1);
        EXPECT_EQ(h->ap, 0);
        EXPECT_EQ(h->yu, 544);
        EXPECT_EQ(h->yl, 34816);
        EXPECT_EQ(h->dms, 0);
        EXPECT_EQ(h->dml, 0);
        EXPECT_EQ(h->td, 0);
        EXPECT_EQ(h->se, 0);
        EXPECT_EQ(h->sez, 0);
        EXPECT_EQ(h->y, 544);
        EXPECT_EQ(h->carriedBitCount, 0);
        EXPECT_EQ(h->carriedBits, 0);
        EXPECT_EQ(h->codeSize, 4);
    }
}

// With code 15 the difference is zero, so the reconstruction is the signal
// estimate itself: 4 * r is clamped to +-65535 and then taken as 16 bits.
TEST(G726Step, OutputIsFourTimesTheReconstructionClampedThenWrapped) {
    struct Case {
        int32_t se;
        int16_t output;
        TG726SmallFloat sr0;  // the reconstruction as a 16-bit value
    };
    const Case cases[] = {
        {8191, 32764, {0, 13, 63}},
        {8192, -32768, {0, 14, 32}},   // 32768 wraps
        {10000, -25536, {0, 14, 39}},  // 40000 wraps
        {16383, -4, {0, 14, 63}},      // 65532 wraps
        {16384, -1, {0, 15, 32}},      // clamped to 65535, which wraps to -1
        {20000, -1, {0, 15, 39}},
        {40000, -1, {1, 15, 49}},  // and the history keeps 40000 as -25536
        {-8192, -32768, {1, 14, 32}},
        {-8193, 32764, {1, 14, 32}},
        {-20000, 1, {1, 15, 39}},  // clamped to -65535, which wraps to 1
    };
    for (const Case& c : cases) {
        TG726Half h = G726Test::FreshState().decoder;
        h.se = c.se;
        EXPECT_EQ(G726Step(h, 15), c.output) << c.se;
        EXPECT_TRUE(Same(h.sr[0], c.sr0))
            << c.se << " -> " << h.sr[0].sign << "," << h.sr[0].exponent << "," << h.sr[0].mantissa;
    }
}

TEST(G726Step, ZeroDifferenceKeepsTheCodesSign) {
    TG726Half h = G726Test::FreshState().decoder;
    G726Step(h, 15);
    EXPECT_TRUE(Same(h.dq[0], {1, 0, 32}));
    G726Step(h, 0);  // never produced by the encoder, but a decoder can be fed it
    EXPECT_TRUE(Same(h.dq[0], {0, 0, 32}));
    EXPECT_TRUE(Same(h.dq[1], {1, 0, 32}));
}

TEST(G726Step, HistoriesShiftByOneEachStep) {
    TG726Half h = G726Test::FreshState().decoder;
    for (int32_t code : {1, 2, 3, 4, 5, 6, 7}) G726Step(h, code);
    const TG726Half before = h;
    G726Step(h, 9);
    for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(Same(h.dq[i + 1], before.dq[i])) << i;
    EXPECT_TRUE(Same(h.sr[1], before.sr[0]));
    EXPECT_EQ(h.dq[0].sign, 1);  // code 9 is negative
    EXPECT_EQ(h.pk[1], before.pk[0]);
}

TEST(G726Step, TransitionWhileAToneIsHeldResetsThePredictor) {
    struct Case {
        int32_t code;
        bool transition;
    };
    // td = 1, yl = 34816: the threshold is 68 and the limit (68 + 34) >> 1 = 51.
    // At y = 2048, code 7 gives |dq| = 169 and code 1 gives 16.
    for (const Case c : {Case{7, true}, Case{1, false}}) {
        TG726Half h = G726Test::FreshState().decoder;
        h.td = 1;
        h.y = 2048;
        h.a[0] = 1000;
        h.a[1] = -12000;
        for (int32_t& b : h.b) b = 300;
        h.ap = 100;
        G726Step(h, c.code);
        if (c.transition) {
            EXPECT_EQ(h.a[0], 0);
            EXPECT_EQ(h.a[1], 0);
            for (int32_t b : h.b) EXPECT_EQ(b, 0);
            EXPECT_EQ(h.ap, 256);
            EXPECT_EQ(h.td, 0);
        } else {
            EXPECT_NE(h.a[1], 0);
            for (int32_t b : h.b) EXPECT_NE(b, 0);
            EXPECT_NE(h.ap, 256);
            EXPECT_EQ(h.td, 1);  // a[1] is still below -11776
        }
    }
}

TEST(G726Step, PoleCoefficientsStayWithinTheirClamps) {
    struct Case {
        int32_t a0, a1;
        int32_t expectedA0, expectedA1;
    };
    // pk0 = pk1 = pk[1] = +1 (sez + dq = 102). fa1 = -a0 >> 5.
    const Case cases[] = {
        // a1 = 12288 + 128 + 96 - 96 = 12416, clamped; a0 = -3072 + 192 + 12.
        {-3072, 12288, -2868, 12288},
        // a1 = 12288 + 128 - 96 - 96 = 12224; a0 = 3072 + 192 - 12 = 3252,
        // clamped to 15360 - 12224 with the new a1.
        {3072, 12288, 3136, 12224},
    };
    for (const Case& c : cases) {
        TG726Half h = G726Test::FreshState().decoder;
        h.a[0] = c.a0;
        h.a[1] = c.a1;
        h.se = 100;
        h.sez = 100;
        G726Step(h, 1);
        EXPECT_EQ(h.a[0], c.expectedA0);
        EXPECT_EQ(h.a[1], c.expectedA1);
    }
    // With pk0 = -pk1 a1 falls below -12288 and is clamped there; that holds a
    // tone (a1 < -11776).
    TG726Half h = G726Test::FreshState().decoder;
    h.a[1] = -12288;
    h.se = -100;
    h.sez = -100;
    G726Step(h, 1);
    EXPECT_EQ(h.a[1], -12288);
    EXPECT_EQ(h.td, 1);
}

}  // namespace
