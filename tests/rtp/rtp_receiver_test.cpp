// One source's reception statistics: per sequence of numbers (in order,
// across the 16-bit wrap, with loss, reordering, duplicates, a stray jump
// and a restart) which packets count and what the report says; the loss
// fraction per interval; the 24-bit clamp of the cumulative loss; and the
// jitter against a worked example, across the wrap of both clocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/rtp/rtp_receiver.h"

namespace tonvel::rtp {
namespace {

constexpr std::uint32_t kSsrc = 0x5eed;

TRtpHeader Header(std::uint16_t sequence, std::uint32_t timestamp = 0) {
    return TRtpHeader{false, 0, sequence, timestamp, kSsrc};
}

struct TSequenceCase {
    const char* name;
    std::vector<std::uint16_t> sequence;
    std::vector<bool> counted;  // per packet, what OnPacket returns
    std::int64_t received;
    std::uint32_t extendedHighest;
    std::uint32_t base;
    std::int32_t cumulativeLost;
};

TEST(RtpReceiver, CountsEachSequenceAsItShould) {
    const TSequenceCase cases[] = {
        // The first packet only opens probation; the second in order starts
        // the counts from itself.
        {"in order", {10, 11, 12, 13}, {false, true, true, true}, 3, 13, 11, 0},
        {"a stray first packet, then a run",
         {500, 10, 11, 12},
         {false, false, true, true},
         2,
         12,
         11,
         0},
        {"across the wrap",
         {65533, 65534, 65535, 0, 1},
         {false, true, true, true, true},
         4,
         65536 + 1,
         65534,
         0},
        {"two losses", {1, 2, 3, 6, 7}, {false, true, true, true, true}, 4, 7, 2, 2},
        {"reordered", {1, 2, 4, 3, 5}, {false, true, true, true, true}, 4, 5, 2, 0},
        {"reordered across the wrap",
         {65534, 65535, 1, 0, 2},
         {false, true, true, true, true},
         4,
         65536 + 2,
         65535,
         0},
        {"a duplicate makes the loss negative",
         {1, 2, 3, 3, 4},
         {false, true, true, true, true},
         4,
         4,
         2,
         -1},
        {"a lone jump is dropped",
         {1, 2, 3, 9000, 4},
         {false, true, true, false, true},
         3,
         4,
         2,
         0},
        {"two in a row after a jump restart the counts",
         {1, 2, 3, 9000, 9001, 9002},
         {false, true, true, false, true, true},
         2,
         9002,
         9001,
         0},
        {"too late counts as a jump",
         {1, 2, 3, 200, 300, 70},
         {false, true, true, true, true, false},
         4,
         300,
         2,
         295},
        {"just inside the dropout window", {1, 2, 3001}, {false, true, true}, 2, 3001, 2, 2998},
        {"just past the dropout window", {1, 2, 3002}, {false, true, false}, 1, 2, 2, 0},
    };
    for (const TSequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.sequence.size(), c.counted.size());
        CRtpReceiver receiver;
        for (std::size_t i = 0; i < c.sequence.size(); ++i) {
            EXPECT_EQ(receiver.OnPacket(static_cast<std::uint32_t>(i * 160), Header(c.sequence[i])),
                      c.counted[i])
                << "packet " << i << " (" << c.sequence[i] << ")";
        }
        EXPECT_EQ(receiver.Received(), c.received);
        EXPECT_EQ(receiver.ExtendedHighest(), c.extendedHighest);
        EXPECT_EQ(receiver.BaseSequence(), c.base);
        EXPECT_EQ(receiver.CumulativeLost(), c.cumulativeLost);
        EXPECT_EQ(receiver.Expected(), c.received + c.cumulativeLost);
    }
}

TEST(RtpReceiver, RefusesAnotherSource) {
    CRtpReceiver receiver;
    receiver.OnPacket(0, Header(1));
    receiver.OnPacket(0, Header(2));
    EXPECT_FALSE(receiver.OnPacket(0, TRtpHeader{false, 0, 3, 0, kSsrc + 1}));
    EXPECT_EQ(receiver.Received(), 1);
    EXPECT_EQ(receiver.ExtendedHighest(), 2u);
    EXPECT_EQ(receiver.Ssrc(), kSsrc);
}

TEST(RtpReceiver, NothingCountsBeforeTheFirstPacket) {
    CRtpReceiver receiver;
    EXPECT_FALSE(receiver.HasSource());
    const TReceptionFigures figures = receiver.MakeReport();
    EXPECT_EQ(figures.fractionLost, 0);
    EXPECT_EQ(figures.cumulativeLost, 0);
    EXPECT_EQ(receiver.Expected(), 0);
}

TEST(RtpReceiver, FractionLostCoversTheIntervalSinceTheLastReport) {
    CRtpReceiver receiver;
    // Counts start at 2; 5 and 6 are lost: 9 expected, 7 received.
    for (std::uint16_t s : {1, 2, 3, 4, 7, 8, 9, 10}) receiver.OnPacket(0, Header(s));
    TReceptionFigures first = receiver.MakeReport();
    EXPECT_EQ(first.fractionLost, 2 * 256 / 9);
    EXPECT_EQ(first.cumulativeLost, 2);
    EXPECT_EQ(first.extendedHighest, 10u);
    // A clean interval: nothing lost in it, the total stays.
    for (std::uint16_t s = 11; s <= 20; ++s) receiver.OnPacket(0, Header(s));
    TReceptionFigures second = receiver.MakeReport();
    EXPECT_EQ(second.fractionLost, 0);
    EXPECT_EQ(second.cumulativeLost, 2);
    // Duplicates in an interval outnumbering its losses give 0, not a wrap.
    for (std::uint16_t s : {21, 21, 21, 23}) receiver.OnPacket(0, Header(s));
    TReceptionFigures third = receiver.MakeReport();
    EXPECT_EQ(third.fractionLost, 0);
    EXPECT_EQ(third.cumulativeLost, 1);
    // Half of an interval lost.
    for (std::uint16_t s : {25, 27, 29, 31}) receiver.OnPacket(0, Header(s));
    EXPECT_EQ(receiver.MakeReport().fractionLost, 128);
    // No packets at all since: 0.
    EXPECT_EQ(receiver.MakeReport().fractionLost, 0);
}

TEST(RtpReceiver, CumulativeLossClampsToTwentyFourBits) {
    CRtpReceiver receiver;
    std::uint16_t sequence = 0;
    receiver.OnPacket(0, Header(sequence));
    receiver.OnPacket(0, Header(++sequence));
    // Each step of 2999 (inside the dropout window) loses 2998.
    for (int i = 0; i < 3000; ++i) {
        sequence = static_cast<std::uint16_t>(sequence + 2999);
        ASSERT_TRUE(receiver.OnPacket(0, Header(sequence)));
    }
    EXPECT_GT(receiver.Expected() - receiver.Received(), 0x7fffff);
    EXPECT_EQ(receiver.CumulativeLost(), 0x7fffff);
    EXPECT_EQ(receiver.MakeReport().cumulativeLost, 0x7fffff);
}

struct TJitterCase {
    const char* name;
    std::uint32_t arrivalOffset;    // added to every arrival
    std::uint32_t timestampOffset;  // added to every timestamp
};

TEST(RtpReceiver, JitterFollowsTheWorkedExample) {
    // 20 ms frames at 8 kHz arriving with transits 1000, 1010, 990, 1010:
    // differences 10, 20, 20. Sixteen times the estimate goes 0 -> 10 ->
    // 10 + 20 - 1 = 29 -> 29 + 20 - 2 = 47, reported as 47 / 16 = 2 (the
    // real-valued estimate is 2.97).
    const std::uint32_t timestamps[] = {0, 160, 320, 480};
    const std::uint32_t arrivals[] = {1000, 1170, 1310, 1490};
    const std::uint32_t expected[] = {0, 0, 1, 2};
    const TJitterCase cases[] = {
        {"plain", 0, 0},
        {"the arrival clock wraps", 0xffffffffu - 1200, 0},
        {"the timestamp wraps", 0, 0xffffffffu - 200},
        {"both wrap", 0xfffffc00u, 0xfffffe00u},
    };
    for (const TJitterCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpReceiver receiver;
        // A probation packet before the run: it must not feed the estimate.
        receiver.OnPacket(c.arrivalOffset + 5, Header(99, c.timestampOffset + 77777));
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(receiver.OnPacket(
                arrivals[i] + c.arrivalOffset,
                Header(static_cast<std::uint16_t>(100 + i), timestamps[i] + c.timestampOffset)));
            EXPECT_EQ(receiver.Jitter(), expected[i]) << "after packet " << i;
        }
        EXPECT_EQ(receiver.MakeReport().jitter, 2u);
    }
}

TEST(RtpReceiver, SteadyTransitHasNoJitterAndAStepDecays) {
    CRtpReceiver receiver;
    std::uint16_t sequence = 0;
    for (std::uint32_t i = 0; i < 50; ++i) {
        receiver.OnPacket(i * 160 + 400, Header(sequence++, i * 160));
    }
    EXPECT_EQ(receiver.Jitter(), 0u);
    // One step of 160 in the transit, then steady again: the estimate jumps
    // to a sixteenth of it and decays back to 0.
    receiver.OnPacket(50 * 160 + 560, Header(sequence++, 50 * 160));
    EXPECT_EQ(receiver.Jitter(), 10u);
    for (std::uint32_t i = 51; i < 200; ++i) {
        receiver.OnPacket(i * 160 + 560, Header(sequence++, i * 160));
    }
    EXPECT_EQ(receiver.Jitter(), 0u);
}

}  // namespace
}  // namespace tonvel::rtp
