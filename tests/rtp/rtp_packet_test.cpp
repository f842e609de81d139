// RTP framing: what is built parses back to the same header and payload;
// each way a header can lie about its variable parts is refused with its
// own cause; and the variable parts a valid packet carries come back as
// views of the right bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tools/rtp/rtp_packet.h"

namespace tonvel::rtp {
namespace {

std::vector<std::uint8_t> Payload(std::size_t bytes) {
    std::vector<std::uint8_t> payload(bytes);
    for (std::size_t i = 0; i < bytes; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return payload;
}

struct TRoundTripCase {
    const char* name;
    TRtpHeader header;
    std::size_t payloadBytes;
};

TEST(RtpPacket, BuildsWhatParsesBack) {
    const TRoundTripCase cases[] = {
        {"empty payload", {false, 0, 0, 0, 0}, 0},
        {"marker and dynamic type", {true, 111, 1, 160, 0x12345678}, 1},
        {"highest fields", {true, 127, 0xffff, 0xffffffff, 0xffffffff}, 160},
        {"marker off, type 8", {false, 8, 0x8000, 0x80000000, 1}, 1200},
    };
    for (const TRoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> payload = Payload(c.payloadBytes);
        std::vector<std::uint8_t> buffer(kRtpHeaderBytes + c.payloadBytes);
        ASSERT_EQ(BuildRtpPacket(c.header, payload, buffer), buffer.size());
        EXPECT_EQ(buffer[0], 0x80);  // version 2, nothing else
        const TRtpParse parse = ParseRtpPacket(buffer);
        ASSERT_TRUE(parse.Ok()) << RtpRefusalName(parse.refusal);
        EXPECT_EQ(parse.view.header.marker, c.header.marker);
        EXPECT_EQ(parse.view.header.payloadType, c.header.payloadType);
        EXPECT_EQ(parse.view.header.sequence, c.header.sequence);
        EXPECT_EQ(parse.view.header.timestamp, c.header.timestamp);
        EXPECT_EQ(parse.view.header.ssrc, c.header.ssrc);
        EXPECT_EQ(std::vector<std::uint8_t>(parse.view.payload.begin(), parse.view.payload.end()),
                  payload);
        EXPECT_EQ(parse.view.csrcCount, 0);
        EXPECT_FALSE(parse.view.hasExtension);
        EXPECT_EQ(parse.view.paddingBytes, 0);
    }
}

TEST(RtpPacket, BuildRefusesWhatDoesNotFitAndLeavesTheBufferAlone) {
    const std::vector<std::uint8_t> payload = Payload(20);
    std::vector<std::uint8_t> small(kRtpHeaderBytes + 19, 0xee);
    EXPECT_EQ(BuildRtpPacket({false, 0, 1, 2, 3}, payload, small), 0u);
    EXPECT_EQ(small, std::vector<std::uint8_t>(kRtpHeaderBytes + 19, 0xee));
    std::vector<std::uint8_t> room(100);
    EXPECT_EQ(BuildRtpPacket({false, 128, 1, 2, 3}, payload, room), 0u);
    std::vector<std::uint8_t> tiny(11);
    EXPECT_EQ(BuildRtpPacket({false, 0, 1, 2, 3}, {}, tiny), 0u);
}

// A 12-byte header with the given first byte, then `rest`.
std::vector<std::uint8_t> Packet(std::uint8_t first, std::vector<std::uint8_t> rest) {
    const std::uint8_t header[kRtpHeaderBytes] = {first, 0x60, 0x00, 0x01, 0,    0,
                                                  0,     160,  0xaa, 0xbb, 0xcc, 0xdd};
    std::vector<std::uint8_t> bytes(std::begin(header), std::end(header));
    for (std::uint8_t b : rest) bytes.push_back(b);
    return bytes;
}

struct TRefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ERtpRefusal refusal;
};

TEST(RtpPacket, RefusesEachLieWithItsCause) {
    const TRefusalCase cases[] = {
        {"nothing", {}, ERtpRefusal::TooShort},
        {"eleven bytes", {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, ERtpRefusal::TooShort},
        {"version 0", Packet(0x00, {1, 2}), ERtpRefusal::WrongVersion},
        {"version 1", Packet(0x40, {1, 2}), ERtpRefusal::WrongVersion},
        {"version 3", Packet(0xc0, {1, 2}), ERtpRefusal::WrongVersion},
        {"one source claimed, three bytes there", Packet(0x81, {1, 2, 3}),
         ERtpRefusal::BadCsrcCount},
        {"fifteen sources claimed, two there", Packet(0x8f, std::vector<std::uint8_t>(8, 1)),
         ERtpRefusal::BadCsrcCount},
        {"extension bit, no extension header", Packet(0x90, {0xbe, 0xde, 0}),
         ERtpRefusal::BadExtension},
        {"extension of one word, three bytes there", Packet(0x90, {0xbe, 0xde, 0, 1, 1, 2, 3}),
         ERtpRefusal::BadExtension},
        {"extension after a source runs past", Packet(0x91, {0, 0, 0, 9, 0xbe, 0xde, 0xff, 0xff}),
         ERtpRefusal::BadExtension},
        {"padding count 0", Packet(0xa0, {1, 2, 3, 0}), ERtpRefusal::BadPadding},
        {"padding longer than the payload", Packet(0xa0, {1, 2, 5}), ERtpRefusal::BadPadding},
        {"padding bit with no payload at all", Packet(0xa0, {}), ERtpRefusal::BadPadding},
        {"padding reaching into the extension", Packet(0xb0, {0xbe, 0xde, 0, 1, 1, 2, 3, 1, 2}),
         ERtpRefusal::BadPadding},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the case's size, so that the sanitizer sees any
        // read past it.
        const std::vector<std::uint8_t> bytes = c.bytes;
        EXPECT_EQ(ParseRtpPacket(bytes).refusal, c.refusal)
            << RtpRefusalName(ParseRtpPacket(bytes).refusal);
    }
}

TEST(RtpPacket, RefusalsHaveDistinctNames) {
    const ERtpRefusal all[] = {ERtpRefusal::None,         ERtpRefusal::TooShort,
                               ERtpRefusal::WrongVersion, ERtpRefusal::BadCsrcCount,
                               ERtpRefusal::BadExtension, ERtpRefusal::BadPadding};
    std::vector<std::string> names;
    for (ERtpRefusal refusal : all) {
        const std::string name = RtpRefusalName(refusal);
        for (const std::string& other : names) EXPECT_NE(name, other);
        names.push_back(name);
    }
    EXPECT_EQ(std::string(RtpRefusalName(ERtpRefusal::BadPadding)), "bad padding");
}

TEST(RtpPacket, ViewsTheVariablePartsOfAValidPacket) {
    // Two sources, a two-word extension, four payload bytes, three of padding.
    const std::vector<std::uint8_t> bytes =
        Packet(0xb2, {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe, 0x10, 0x00, 0, 2, 9, 9,
                      9, 9, 8, 8, 8,    8,    'a',  'b',  'c',  'd',  0, 0, 3});
    const TRtpParse parse = ParseRtpPacket(bytes);
    ASSERT_TRUE(parse.Ok()) << RtpRefusalName(parse.refusal);
    EXPECT_EQ(parse.view.csrcCount, 2);
    EXPECT_EQ(RtpCsrc(parse.view, 0), 1u);
    EXPECT_EQ(RtpCsrc(parse.view, 1), 0xfffffffeu);
    EXPECT_TRUE(parse.view.hasExtension);
    EXPECT_EQ(parse.view.extensionProfile, 0x1000);
    ASSERT_EQ(parse.view.extension.size(), 8u);
    EXPECT_EQ(parse.view.extension[0], 9);
    EXPECT_EQ(parse.view.extension[7], 8);
    EXPECT_EQ(parse.view.paddingBytes, 3);
    EXPECT_EQ(std::string(parse.view.payload.begin(), parse.view.payload.end()), "abcd");
    EXPECT_EQ(parse.view.header.payloadType, 0x60);
    EXPECT_EQ(parse.view.header.timestamp, 160u);

    // Padding that takes the whole payload leaves it empty, not refused.
    const TRtpParse allPadding = ParseRtpPacket(Packet(0xa0, {0, 0, 0, 4}));
    ASSERT_TRUE(allPadding.Ok());
    EXPECT_TRUE(allPadding.view.payload.empty());
}

}  // namespace
}  // namespace tonvel::rtp
