// A sender and a receiver made from one key carry RTP and RTCP across; every
// packet the receiver cannot trust (changed, replayed, from another key or
// stream) is dropped, counted under its cause, and nothing of it comes out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tools/srtp/srtp_session.h"

namespace tonvel::tool {
namespace {

using TBytes = std::vector<std::uint8_t>;
// The last byte is 0x01, so flipping the low bit of header byte 11 turns the stream's number into
// 0x5EC0DE00, which the receiver below does not hold.
constexpr std::uint32_t kSsrc = 0x5EC0DE01;
constexpr std::size_t kRtpTag = 10;
constexpr std::size_t kRtcpTrailer = 4 + 10;  // the index word and the tag

// Two calls with one seed give equal keys, which is how a sender and a receiver come to match.
// Bytes step by 11 and wrap at 256: seed 1 gives 1, 12, 23 and so on, and seed 2 differs from it
// in every byte.
CSrtpMasterKey FixedKey(std::uint8_t seed) {
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 11);
    return CSrtpMasterKey::FromBytes(bytes);
}

// Writes `v` most significant byte first, as RTP and RTCP headers carry it: 0x5EC0DE01 becomes 5E
// C0 DE 01. The caller makes sure that four bytes exist from `at`.
void PutBe32(TBytes& p, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TBytes Rtp(std::uint16_t sequence, std::size_t payloadBytes, std::uint32_t ssrc = kSsrc) {
    TBytes p(12 + payloadBytes);
    p[0] = 0x80;
    p[1] = 0;  // PCMU
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
    // The timestamp advances by 160 samples per packet, 20 ms at 8 kHz, whatever `payloadBytes`
    // is: sequence 101 gives 16160.
    PutBe32(p, 4, 160u * sequence);
    PutBe32(p, 8, ssrc);
    // The payload depends on the sequence number, so neighbouring packets differ. Values wrap at
    // 256: for sequence 101, byte 159 is 260, stored as 4.
    for (std::size_t i = 0; i < payloadBytes; ++i)
        p[12 + i] = static_cast<std::uint8_t>(sequence + i);
    return p;
}

// A sender report without report blocks: header, SSRC, 20 bytes of sender
// information (encrypted, unlike the first 8 bytes).
TBytes Rtcp(std::uint32_t packetCount, std::uint32_t ssrc = kSsrc) {
    TBytes p(28);
    p[0] = 0x80;
    p[1] = 200;
    // RTCP gives its length in 32-bit words less one: 28 bytes are 7 words, hence 6.
    p[3] = 6;
    PutBe32(p, 4, ssrc);
    PutBe32(p, 8, 0xE0000000u + packetCount);
    PutBe32(p, 16, 160u * packetCount);
    PutBe32(p, 20, packetCount);
    PutBe32(p, 24, packetCount * 160u);
    return p;
}

enum class EKind { kRtp, kRtcp };

TBytes Protect(CSrtpSender& sender, EKind kind, const TBytes& plain) {
    // The sender wants the whole headroom free behind the packet, not just the bytes it will add,
    // so the buffer starts larger than the result and is cut to the returned length.
    TBytes out(plain.size() + kSrtpProtectHeadroom);
    const auto length =
        kind == EKind::kRtp ? sender.ProtectRtp(plain, out) : sender.ProtectRtcp(plain, out);
    EXPECT_TRUE(length);
    // A failed call leaves an empty vector, so the expectation above reports it and the caller
    // goes on with zero bytes instead of reading a missing length.
    out.resize(length.value_or(0));
    return out;
}

// The receiver's output, or empty when dropped; on a drop, the whole buffer
// it was given must be cleared.
std::optional<TBytes> Unprotect(CSrtpReceiver& receiver, EKind kind, const TBytes& packet) {
    // The 0xAA fill makes the check below mean something: a zero found after a drop must have been
    // written by the receiver.
    TBytes out(packet.size() + 16, 0xAA);
    const auto length = kind == EKind::kRtp ? receiver.UnprotectRtp(packet, out)
                                            : receiver.UnprotectRtcp(packet, out);
    if (!length) {
        for (std::size_t i = 0; i < packet.size(); ++i)
            EXPECT_EQ(out[i], 0) << "byte " << i << " left after a drop";
        return std::nullopt;
    }
    out.resize(*length);
    return out;
}

TEST(SrtpSessionTest, RtpAndRtcpCrossIntactAndEncrypted) {
    struct TCase {
        const char* name;
        EKind kind;
        TBytes plain;
        std::size_t added;
    };
    const std::vector<TCase> cases = {
        {"RTP without payload", EKind::kRtp, Rtp(1, 0), kRtpTag},
        {"RTP, one byte", EKind::kRtp, Rtp(2, 1), kRtpTag},
        {"RTP, 20 ms of PCMU", EKind::kRtp, Rtp(3, 160), kRtpTag},
        {"RTP, a large payload", EKind::kRtp, Rtp(4, 1400), kRtpTag},
        {"RTCP sender report", EKind::kRtcp, Rtcp(1), kRtcpTrailer},
        {"RTCP sender report, next", EKind::kRtcp, Rtcp(2), kRtcpTrailer},
    };
    // One pair serves all cases, so RTP and RTCP run interleaved through the same contexts. The
    // RTP sequence numbers in the table have to differ, since a sender refuses to protect the same
    // one twice.
    CSrtpSender sender(FixedKey(1), kSsrc);
    CSrtpReceiver receiver(FixedKey(1), kSsrc);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TBytes secured = Protect(sender, c.kind, c.plain);
        // Asserted rather than expected, because the comparisons below read `secured` up to the
        // length of the plain packet.
        ASSERT_EQ(secured.size(), c.plain.size() + c.added);
        // The part that stays readable is the 12-byte RTP header, or the first 8 bytes of RTCP,
        // which are its header and SSRC.
        const std::size_t clear = c.kind == EKind::kRtp ? 12 : 8;
        EXPECT_TRUE(std::equal(c.plain.begin(), c.plain.begin() + clear, secured.begin()))
            << "header kept";
        // A very short body could encrypt to itself by chance, one time in 256 for a single byte.
        // Bodies of four bytes or fewer are therefore left out: 13 > 16 fails for the one-byte
        // packet.
        if (c.plain.size() > clear + 4) {
            EXPECT_FALSE(
                std::equal(c.plain.begin() + clear, c.plain.end(), secured.begin() + clear))
                << "body encrypted";
        }
        const auto back = Unprotect(receiver, c.kind, secured);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == c.plain);
    }
    EXPECT_EQ(receiver.Drops().Total(), 0u);
}

TEST(SrtpSessionTest, UntrustedPacketsAreDroppedByCause) {
    using TMember = std::uint64_t TSrtpDrops::*;
    struct TCase {
        const char* name;
        EKind kind;
        std::function<void(TBytes&)> change;
        bool otherKey;
        TMember cause;
    };
    // The inner lambda keeps its own copy of `at`, since it is called long after `flip` has
    // returned.
    const auto flip = [](std::size_t at) { return [at](TBytes& p) { p[at] ^= 0x01; }; };
    const auto flipLast = [](TBytes& p) { p.back() ^= 0x80; };
    // `back` counts from 1 at the last byte. With 10 it hits the first byte of the tag; with 11 it
    // hits the byte before the tag, which in RTCP is the last one of the index word.
    const auto flipFromEnd = [](std::size_t back) {
        return [back](TBytes& p) { p[p.size() - back] ^= 0x10; };
    };
    // Cuts 182 bytes to 181. The last ten bytes, where the tag is looked for, then begin with a
    // payload byte and match nothing.
    const auto truncate = [](TBytes& p) { p.pop_back(); };
    const auto none = [](TBytes&) {};
    const std::vector<TCase> cases = {
        {"RTP payload bit", EKind::kRtp, flip(12 + 40), false, &TSrtpDrops::authFailure},
        {"RTP header bit (marker)", EKind::kRtp, flip(1), false, &TSrtpDrops::authFailure},
        {"RTP tag bit", EKind::kRtp, flipLast, false, &TSrtpDrops::authFailure},
        {"RTP tag's first byte", EKind::kRtp, flipFromEnd(kRtpTag), false,
         &TSrtpDrops::authFailure},
        {"RTP tag one byte short", EKind::kRtp, truncate, false, &TSrtpDrops::authFailure},
        {"RTP from another key", EKind::kRtp, none, true, &TSrtpDrops::authFailure},
        {"RTCP body bit", EKind::kRtcp, flip(12), false, &TSrtpDrops::authFailure},
        {"RTCP tag bit", EKind::kRtcp, flipLast, false, &TSrtpDrops::authFailure},
        {"RTCP index word", EKind::kRtcp, flipFromEnd(kRtpTag + 1), false,
         &TSrtpDrops::authFailure},
        {"RTCP from another key", EKind::kRtcp, none, true, &TSrtpDrops::authFailure},
        {"RTP of another stream", EKind::kRtp, flip(11), false, &TSrtpDrops::other},
        {"RTP shorter than a header", EKind::kRtp, [](TBytes& p) { p.resize(8); }, false,
         &TSrtpDrops::other},
        {"RTCP shorter than its trailer", EKind::kRtcp, [](TBytes& p) { p.resize(10); }, false,
         &TSrtpDrops::other},
    };
    std::uint16_t sequence = 100;
    std::uint32_t reports = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh contexts, so its counters start from zero. With `otherKey` only the
        // sender's key changes.
        CSrtpSender sender(FixedKey(c.otherKey ? 2 : 1), kSsrc);
        CSrtpReceiver receiver(FixedKey(1), kSsrc);
        TBytes secured = c.kind == EKind::kRtp ? Protect(sender, c.kind, Rtp(++sequence, 160))
                                               : Protect(sender, c.kind, Rtcp(++reports));
        c.change(secured);
        EXPECT_FALSE(Unprotect(receiver, c.kind, secured));
        // The cause and the total both standing at 1 show that the drop was counted once and under
        // no other cause.
        EXPECT_EQ(receiver.Drops().*c.cause, 1u);
        EXPECT_EQ(receiver.Drops().Total(), 1u);
        // The stream goes on: the next genuine packet still comes through.
        const TBytes next = c.kind == EKind::kRtp ? Rtp(++sequence, 160) : Rtcp(++reports);
        const auto after = Unprotect(receiver, c.kind, Protect(sender, c.kind, next));
        // With the other key the next packet fails as well, so there the expected result is a
        // second drop.
        EXPECT_EQ(after.has_value(), !c.otherKey);
    }
}

TEST(SrtpSessionTest, ReplaysAreDroppedAsDuplicateOrOld) {
    struct TCase {
        const char* name;
        EKind kind;
        std::size_t between;  // genuine packets after the first, before its replay
        std::uint64_t TSrtpDrops::*cause;
    };
    // The first packet ends up `between` packets behind the newest. The expected causes hold for a
    // replay window that still covers a distance of 50 but no longer one of 200.
    const std::vector<TCase> cases = {
        {"RTP at once", EKind::kRtp, 0, &TSrtpDrops::replayDuplicate},
        {"RTP within the window", EKind::kRtp, 50, &TSrtpDrops::replayDuplicate},
        {"RTP behind the window", EKind::kRtp, 200, &TSrtpDrops::replayOld},
        {"RTCP at once", EKind::kRtcp, 0, &TSrtpDrops::replayDuplicate},
        {"RTCP within the window", EKind::kRtcp, 50, &TSrtpDrops::replayDuplicate},
        {"RTCP behind the window", EKind::kRtcp, 200, &TSrtpDrops::replayOld},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSrtpSender sender(FixedKey(3), kSsrc);
        CSrtpReceiver receiver(FixedKey(3), kSsrc);
        // Builds the packet at position `i`. RTP sequences run from 1000 to at most 1200, so they
        // never wrap.
        const auto plain = [&](std::size_t i) {
            return c.kind == EKind::kRtp ? Rtp(static_cast<std::uint16_t>(1000 + i), 40)
                                         : Rtcp(static_cast<std::uint32_t>(i + 1));
        };
        const TBytes first = Protect(sender, c.kind, plain(0));
        // The original has to be accepted first; only then is its second arrival a replay.
        ASSERT_TRUE(Unprotect(receiver, c.kind, first));
        for (std::size_t i = 1; i <= c.between; ++i)
            ASSERT_TRUE(Unprotect(receiver, c.kind, Protect(sender, c.kind, plain(i))));
        EXPECT_FALSE(Unprotect(receiver, c.kind, first));
        // Repeated to show that a dropped replay changes nothing: the second attempt gets the same
        // verdict and is counted again.
        EXPECT_FALSE(Unprotect(receiver, c.kind, first));
        EXPECT_EQ(receiver.Drops().*c.cause, 2u);
        EXPECT_EQ(receiver.Drops().Total(), 2u);
    }
}

TEST(SrtpSessionTest, RefusesWhatCannotBeProtectedOrHeld) {
    CSrtpSender sender(FixedKey(4), kSsrc);
    const TBytes plain = Rtp(7, 160);
    // One byte short of the full headroom. The ten-byte tag would still fit, yet the sender
    // refuses by the headroom it demands, not by what this packet needs.
    TBytes small(plain.size() + kSrtpProtectHeadroom - 1);
    EXPECT_FALSE(sender.ProtectRtp(plain, small));
    // Leaves 32 bytes for a 28-byte report that needs 42 once its trailer is added.
    EXPECT_FALSE(sender.ProtectRtcp(Rtcp(1), std::span(small).first(Rtcp(1).size() + 4)));
    // Also shows that the refusal above did not use up sequence 7, which can still be protected.
    const TBytes secured = Protect(sender, EKind::kRtp, plain);
    // The same sequence number twice would send two packets under one key
    // stream.
    TBytes again(plain.size() + kSrtpProtectHeadroom);
    EXPECT_FALSE(sender.ProtectRtp(plain, again));
    // Sequence 8 has not been used yet, so only the foreign SSRC can be the reason for this
    // refusal.
    EXPECT_FALSE(sender.ProtectRtp(Rtp(8, 10, kSsrc + 1), again)) << "another stream";

    CSrtpReceiver receiver(FixedKey(4), kSsrc);
    // The plain packet is 172 bytes and would fit in these 181, but the receiver asks for room for
    // the whole secured packet.
    TBytes tooSmall(secured.size() - 1);
    EXPECT_FALSE(receiver.UnprotectRtp(secured, tooSmall));
    TBytes huge(kSrtpMaxPacketBytes + 1);
    EXPECT_FALSE(receiver.UnprotectRtp(huge, huge));
    EXPECT_EQ(receiver.Drops().other, 2u);
    // A refused buffer does not spend the packet: it still comes through.
    EXPECT_TRUE(Unprotect(receiver, EKind::kRtp, secured));
}

TEST(SrtpSessionTest, ContextsOutliveEachOtherInAnyOrder) {
    // The library is set up once for the process: a context dropped early
    // must not pull it from under another, nor keep a later one from working.
    auto first = std::make_unique<CSrtpSender>(FixedKey(5), kSsrc);
    CSrtpReceiver receiver(FixedKey(5), kSsrc);
    const TBytes secured = Protect(*first, EKind::kRtp, Rtp(1, 20));
    // Destroys the sender while the receiver is alive, before that receiver has handled its first
    // packet.
    first.reset();
    ASSERT_TRUE(Unprotect(receiver, EKind::kRtp, secured));
    // Created after one context is already gone, while the first receiver still exists, so this
    // pair covers the later start.
    CSrtpSender second(FixedKey(5), kSsrc + 1);
    CSrtpReceiver secondReceiver(FixedKey(5), kSsrc + 1);
    EXPECT_TRUE(Unprotect(secondReceiver, EKind::kRtp,
                          Protect(second, EKind::kRtp, Rtp(1, 20, kSsrc + 1))));
}

}  // namespace
}  // namespace tonvel::tool
