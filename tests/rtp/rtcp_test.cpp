// RTCP reports: sender and receiver reports built into a compound parse back
// field for field; the 24-bit signed loss on the wire; each lie a compound
// can tell refused with its cause and where; the round trip from a block's
// LSR and DLSR; and the report interval's bounds and its split between
// senders and receivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/rtp/rtcp.h"

namespace tonvel::rtp {
namespace {

TReportBlock Block(std::uint32_t ssrc, std::int32_t lost) {
    return TReportBlock{ssrc,
                        static_cast<std::uint8_t>(ssrc * 3),
                        lost,
                        0x00011234 + ssrc,
                        17 * ssrc,
                        0xabcd0000 + ssrc,
                        0x00008000 + ssrc};
}

void ExpectSameBlock(const TReportBlock& got, const TReportBlock& want) {
    EXPECT_EQ(got.ssrc, want.ssrc);
    EXPECT_EQ(got.fractionLost, want.fractionLost);
    EXPECT_EQ(got.cumulativeLost, want.cumulativeLost);
    EXPECT_EQ(got.extendedHighest, want.extendedHighest);
    EXPECT_EQ(got.jitter, want.jitter);
    EXPECT_EQ(got.lastSr, want.lastSr);
    EXPECT_EQ(got.delaySinceLastSr, want.delaySinceLastSr);
}

// A sender report with one block, then a receiver report with two.
std::vector<std::uint8_t> Compound(TSenderReport& sr, TReceiverReport& rr) {
    sr.ssrc = 0x11111111;
    sr.info = {0xe1234567'89abcdefull, 123456, 1000, 160000};
    sr.blocks = {Block(1, 5)};
    rr.ssrc = 0x22222222;
    rr.blocks = {Block(2, -3), Block(3, 0x7fffff)};
    std::vector<std::uint8_t> bytes(200);
    const std::size_t first = BuildSenderReport(sr, bytes);
    const std::size_t second = BuildReceiverReport(rr, std::span(bytes).subspan(first));
    EXPECT_EQ(first, 28u + 24u);
    EXPECT_EQ(second, 8u + 48u);
    bytes.resize(first + second);
    return bytes;
}

TEST(Rtcp, CompoundRoundTrip) {
    TSenderReport sr;
    TReceiverReport rr;
    const std::vector<std::uint8_t> bytes = Compound(sr, rr);
    EXPECT_EQ(bytes[0], 0x81);
    EXPECT_EQ(bytes[1], kRtcpSenderReport);
    EXPECT_EQ(bytes[3], 52 / 4 - 1);
    const TRtcpParse parse = ParseRtcpCompound(bytes);
    ASSERT_TRUE(parse.Ok()) << RtcpRefusalName(parse.refusal) << " at " << parse.offset;
    ASSERT_EQ(parse.compound.senderReports.size(), 1u);
    ASSERT_EQ(parse.compound.receiverReports.size(), 1u);
    EXPECT_EQ(parse.compound.otherPackets, 0u);
    const TSenderReport& gotSr = parse.compound.senderReports[0];
    EXPECT_EQ(gotSr.ssrc, sr.ssrc);
    EXPECT_EQ(gotSr.info.ntpTime, sr.info.ntpTime);
    EXPECT_EQ(gotSr.info.rtpTimestamp, sr.info.rtpTimestamp);
    EXPECT_EQ(gotSr.info.packetCount, sr.info.packetCount);
    EXPECT_EQ(gotSr.info.octetCount, sr.info.octetCount);
    ASSERT_EQ(gotSr.blocks.size(), 1u);
    ExpectSameBlock(gotSr.blocks[0], sr.blocks[0]);
    const TReceiverReport& gotRr = parse.compound.receiverReports[0];
    EXPECT_EQ(gotRr.ssrc, rr.ssrc);
    ASSERT_EQ(gotRr.blocks.size(), 2u);
    ExpectSameBlock(gotRr.blocks[0], rr.blocks[0]);
    ExpectSameBlock(gotRr.blocks[1], rr.blocks[1]);
}

TEST(Rtcp, BuildRefusesWhatDoesNotFit) {
    TReceiverReport rr;
    rr.blocks.assign(kRtcpMaxBlocks + 1, Block(1, 0));
    std::vector<std::uint8_t> big(2000);
    EXPECT_EQ(BuildReceiverReport(rr, big), 0u);
    rr.blocks.resize(kRtcpMaxBlocks);
    EXPECT_EQ(BuildReceiverReport(rr, big), 8 + kRtcpMaxBlocks * kRtcpBlockBytes);
    std::vector<std::uint8_t> small(8 + kRtcpMaxBlocks * kRtcpBlockBytes - 1, 0xee);
    EXPECT_EQ(BuildReceiverReport(rr, small), 0u);
    EXPECT_EQ(small[0], 0xee);
    TSenderReport sr;
    std::vector<std::uint8_t> almost(27);
    EXPECT_EQ(BuildSenderReport(sr, almost), 0u);
}

struct TLostCase {
    std::int32_t lost;
    std::uint8_t wire[3];
    std::int32_t parsed;
};

TEST(Rtcp, CumulativeLostIsTwentyFourBitsSigned) {
    const TLostCase cases[] = {
        {0, {0, 0, 0}, 0},
        {1, {0, 0, 1}, 1},
        {-1, {0xff, 0xff, 0xff}, -1},
        {0x7fffff, {0x7f, 0xff, 0xff}, 0x7fffff},
        {-0x800000, {0x80, 0, 0}, -0x800000},
        {0x800000, {0x7f, 0xff, 0xff}, 0x7fffff},  // clamped, not wrapped negative
        {-0x800001, {0x80, 0, 0}, -0x800000},      // clamped, not wrapped positive
        {0x7fffffff, {0x7f, 0xff, 0xff}, 0x7fffff},
        {0x123456, {0x12, 0x34, 0x56}, 0x123456},
    };
    for (const TLostCase& c : cases) {
        SCOPED_TRACE(c.lost);
        TReceiverReport rr;
        rr.blocks = {TReportBlock{7, 0xff, c.lost, 0, 0, 0, 0}};
        std::vector<std::uint8_t> bytes(32);
        ASSERT_EQ(BuildReceiverReport(rr, bytes), 32u);
        EXPECT_EQ(bytes[8 + 4], 0xff);  // the fraction beside it is untouched
        EXPECT_EQ(bytes[8 + 5], c.wire[0]);
        EXPECT_EQ(bytes[8 + 6], c.wire[1]);
        EXPECT_EQ(bytes[8 + 7], c.wire[2]);
        const TRtcpParse parse = ParseRtcpCompound(bytes);
        ASSERT_TRUE(parse.Ok());
        EXPECT_EQ(parse.compound.receiverReports.at(0).blocks.at(0).cumulativeLost, c.parsed);
    }
}

// A packet of another type: a source description of `words` words.
std::vector<std::uint8_t> Other(std::uint8_t type, std::size_t words) {
    std::vector<std::uint8_t> bytes((words + 1) * 4, 0);
    bytes[0] = 0x81;
    bytes[1] = type;
    bytes[3] = static_cast<std::uint8_t>(words);
    return bytes;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Rtcp, StepsOverOtherPacketsExtensionsAndFinalPadding) {
    TSenderReport sr;
    TReceiverReport rr;
    const std::vector<std::uint8_t> base = Compound(sr, rr);
    // A source description and a goodbye after the reports.
    TRtcpParse parse = ParseRtcpCompound(Concat(Concat(base, Other(202, 3)), Other(203, 1)));
    ASSERT_TRUE(parse.Ok()) << RtcpRefusalName(parse.refusal);
    EXPECT_EQ(parse.compound.otherPackets, 2u);
    EXPECT_EQ(parse.compound.receiverReports.at(0).blocks.size(), 2u);

    // Padding on the last packet: 8 bytes more, the last saying 8.
    std::vector<std::uint8_t> padded = base;
    padded[52] |= 0x20;
    padded[55] += 2;
    padded.insert(padded.end(), {0, 0, 0, 0, 0, 0, 0, 8});
    parse = ParseRtcpCompound(padded);
    ASSERT_TRUE(parse.Ok()) << RtcpRefusalName(parse.refusal);
    EXPECT_EQ(parse.compound.receiverReports.at(0).blocks.size(), 2u);

    // A profile extension of two words after the sender report's block.
    std::vector<std::uint8_t> extended = base;
    extended[3] += 2;
    extended.insert(extended.begin() + 52, {1, 2, 3, 4, 5, 6, 7, 8});
    parse = ParseRtcpCompound(extended);
    ASSERT_TRUE(parse.Ok()) << RtcpRefusalName(parse.refusal);
    EXPECT_EQ(parse.compound.senderReports.at(0).blocks.size(), 1u);
    ASSERT_EQ(parse.compound.receiverReports.size(), 1u);
    EXPECT_EQ(parse.compound.receiverReports[0].ssrc, rr.ssrc);
}

// A goodbye after a receiver report: its sources and reason read back, the
// reason's padding kept inside its length; without a reason only the
// sources; what cannot be written is refused.
TEST(Rtcp, GoodbyeRoundTripsAfterAReport) {
    TReceiverReport rr;
    rr.ssrc = 0x01020304;
    std::uint8_t bytes[200] = {};
    const std::size_t reportBytes = BuildReceiverReport(rr, bytes);
    ASSERT_EQ(reportBytes, 8u);
    const struct {
        const char* name;
        TGoodbye goodbye;
        std::size_t bytes;
    } cases[] = {
        {"one source, no reason", {{0x01020304}, ""}, 8},
        {"a reason filling its words exactly", {{0x01020304}, "end"}, 12},
        {"a reason padded to a word", {{7, 8}, "call over"}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t written =
            BuildGoodbye(c.goodbye, std::span(bytes + reportBytes, sizeof bytes - reportBytes));
        ASSERT_EQ(written, c.bytes);
        const TRtcpParse parse = ParseRtcpCompound(std::span(bytes, reportBytes + written));
        ASSERT_TRUE(parse.Ok()) << RtcpRefusalName(parse.refusal);
        ASSERT_EQ(parse.compound.goodbyes.size(), 1u);
        EXPECT_EQ(parse.compound.goodbyes[0].ssrcs, c.goodbye.ssrcs);
        EXPECT_EQ(parse.compound.goodbyes[0].reason, c.goodbye.reason);
        EXPECT_EQ(parse.compound.receiverReports.size(), 1u);
    }
    // Alone, a goodbye is no compound.
    const std::size_t alone = BuildGoodbye({{1}, ""}, bytes);
    EXPECT_EQ(ParseRtcpCompound(std::span(bytes, alone)).refusal, ERtcpRefusal::NotReportFirst);
    TGoodbye tooMany;
    tooMany.ssrcs.assign(32, 1);
    EXPECT_EQ(BuildGoodbye(tooMany, bytes), 0u);
    EXPECT_EQ(BuildGoodbye({{1}, std::string(256, 'x')}, bytes), 0u);
    EXPECT_EQ(BuildGoodbye({{1}, "end"}, std::span(bytes, 11)), 0u);
}

struct TRefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ERtcpRefusal refusal;
    std::size_t offset;
};

std::vector<std::uint8_t> Changed(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

TEST(Rtcp, RefusesEachLieWithItsCauseAndPlace) {
    TSenderReport sr;
    TReceiverReport rr;
    const std::vector<std::uint8_t> base = Compound(sr, rr);  // SR at 0 (52 bytes), RR at 52
    std::vector<std::uint8_t> truncated = base;
    truncated.resize(base.size() - 4);
    std::vector<std::uint8_t> trailing = base;
    trailing.insert(trailing.end(), {0x81, 201, 0});
    std::vector<std::uint8_t> padLast = Changed(base, 52, 0xa2);
    padLast.back() = 0;
    std::vector<std::uint8_t> padTooLong = Changed(base, 52, 0xa2);
    padTooLong.back() = 57;
    const TRefusalCase cases[] = {
        {"nothing", {}, ERtcpRefusal::TooShort, 0},
        {"three bytes left after the reports", trailing, ERtcpRefusal::TooShort, 108},
        {"version 1 first", Changed(base, 0, 0x41), ERtcpRefusal::WrongVersion, 0},
        {"version 3 second", Changed(base, 52, 0xc2), ERtcpRefusal::WrongVersion, 52},
        // The sender report swallows the receiver report's header, so the
        // next "header" is its source identifier.
        {"first length a word too long", Changed(base, 3, 52 / 4), ERtcpRefusal::WrongVersion, 56},
        {"first length past the end", Changed(base, 2, 1), ERtcpRefusal::LyingLength, 0},
        {"second length one word long", Changed(base, 55, 56 / 4), ERtcpRefusal::LyingLength, 52},
        {"cut short", truncated, ERtcpRefusal::LyingLength, 52},
        {"a block more than the length holds", Changed(base, 52, 0x83),
         ERtcpRefusal::BadReportCount, 52},
        {"a sender report too short for its sender part", Changed(base, 3, 3),
         ERtcpRefusal::BadReportCount, 0},
        {"padding on the first packet", Changed(base, 0, 0xa1), ERtcpRefusal::BadPadding, 0},
        {"padding count 0", padLast, ERtcpRefusal::BadPadding, 52},
        {"padding longer than the packet", padTooLong, ERtcpRefusal::BadPadding, 52},
        {"padding eating a block", Changed(Changed(base, 52, 0xa2), base.size() - 1, 24),
         ERtcpRefusal::BadReportCount, 52},
        {"a description first", Concat(Other(202, 2), base), ERtcpRefusal::NotReportFirst, 0},
        // A goodbye of one word claiming two sources, then one whose reason
        // runs past its length.
        {"a goodbye's sources beyond its length", Concat(base, Changed(Other(203, 1), 0, 0x82)),
         ERtcpRefusal::BadReportCount, 108},
        {"a goodbye's reason beyond its length", Concat(base, Changed(Other(203, 2), 8, 4)),
         ERtcpRefusal::BadReportCount, 108},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = c.bytes;  // exactly its size, for the sanitizer
        const TRtcpParse parse = ParseRtcpCompound(bytes);
        EXPECT_EQ(parse.refusal, c.refusal) << RtcpRefusalName(parse.refusal);
        EXPECT_EQ(parse.offset, c.offset);
    }
    EXPECT_EQ(std::string(RtcpRefusalName(ERtcpRefusal::LyingLength)), "lying length");
}

struct TRoundTripCase {
    const char* name;
    std::uint32_t arrival, lastSr, delay;
    std::optional<std::uint32_t> roundTrip;
};

TEST(Rtcp, RoundTripFromLastReportAndDelay) {
    const TRoundTripCase cases[] = {
        {"half a second", 0x00020000, 0x00010000, 0x00008000, 0x00008000},
        {"no delay at the peer", 0x00010100, 0x00010000, 0, 0x100},
        {"all of it at the peer", 0x00020000, 0x00010000, 0x00010000, 0},
        {"across the wrap of the middle word", 0x00008000, 0xffff0000, 0x00010000, 0x8000},
        {"no report yet", 0x00020000, 0, 0, std::nullopt},
        {"delay longer than the time since", 0x00020000, 0x00010000, 0x00010001, std::nullopt},
        {"arrival before the report", 0x00010000, 0x00020000, 0, std::nullopt},
    };
    for (const TRoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RtcpRoundTrip(c.arrival, c.lastSr, c.delay), c.roundTrip);
    }
    EXPECT_EQ(NtpMiddle(0x12345678'9abcdef0ull), 0x56789abcu);
}

struct TIntervalCase {
    const char* name;
    TRtcpIntervalInputs inputs;
    double deterministic;  // seconds, before the draw and the compensation
};

TEST(Rtcp, IntervalStaysInsideItsBounds) {
    constexpr double kCompensation = 2.71828 - 1.5;
    const TIntervalCase cases[] = {
        {"a two-party call is held at the minimum", {2, 2, 1000, true, 100, false}, 5.0},
        {"before the first report, half the minimum", {2, 2, 1000, true, 100, true}, 2.5},
        {"no bandwidth: the minimum", {2, 1, 0, false, 100, false}, 5.0},
        // One sender among 100: the receivers share three quarters.
        {"a receiver among many", {100, 1, 750, false, 100, false}, 99 * 100.0 / 562.5},
        // The lone sender has a quarter to itself.
        {"the sender among many", {100, 1, 100, true, 200, false}, 200 / 25.0},
        // Senders over a quarter of the members: no split.
        {"many senders", {40, 20, 100, true, 100, false}, 40 * 100.0 / 100},
    };
    for (const TIntervalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(RtcpInterval(c.inputs, 0.5), c.deterministic / kCompensation);
        EXPECT_DOUBLE_EQ(RtcpInterval(c.inputs, 0.0), 0.5 * c.deterministic / kCompensation);
        for (double u = 0; u < 1; u += 1.0 / 64) {
            const double seconds = RtcpInterval(c.inputs, u);
            EXPECT_GE(seconds, 0.5 * c.deterministic / kCompensation);
            EXPECT_LT(seconds, 1.5 * c.deterministic / kCompensation);
        }
        // The same draw gives the same interval.
        EXPECT_EQ(RtcpInterval(c.inputs, 0.3), RtcpInterval(c.inputs, 0.3));
    }
}

TEST(Rtcp, AverageSizeMovesASixteenthOfTheWay) {
    EXPECT_DOUBLE_EQ(RtcpAverageSize(100, 260), 110);
    EXPECT_DOUBLE_EQ(RtcpAverageSize(100, 100), 100);
    double average = 0;
    for (int i = 0; i < 400; ++i) average = RtcpAverageSize(average, 84);
    EXPECT_NEAR(average, 84, 1e-6);
}

}  // namespace
}  // namespace tonvel::rtp
