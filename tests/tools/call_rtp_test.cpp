// A party's RTP session: frames cross as RTP (secured or plain) with the
// sequence numbers and timestamps the far playout needs; every datagram the
// receiver cannot trust is dropped and counted once under the first check it
// failed, and the stream goes on; two sessions exchanging RTCP over a link
// of known delay learn each other's view exactly and the round trip.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tonvel/codecs.h>

#include "tools/rtp/rtcp.h"
#include "tools/rtp/rtp_packet.h"
#include "tools/tonvel/call_rtp.h"

namespace tonvel::tool {
namespace {

using TBytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kSsrcA = 0x1111A001, kSsrcB = 0x2222B002;
constexpr std::size_t kTagBytes = 10;

CSrtpMasterKey Key(std::uint8_t seed) {
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed * 7 + i * 13);
    return CSrtpMasterKey::FromBytes(bytes);
}

// The two ends of one call: A's config and B's, mirrored, keyed or not.
TRtpSessionConfig Config(bool a, bool keyed, std::int32_t codecId = NativeAudio::kCodecG726) {
    TRtpSessionConfig config;
    config.localSsrc = a ? kSsrcA : kSsrcB;
    config.remoteSsrc = a ? kSsrcB : kSsrcA;
    config.codecId = codecId;
    config.frameMs = 20;
    config.firstSequence = a ? 65530 : 1000;  // A's numbers wrap within the first frames
    config.firstTimestamp = a ? 0xFFFFF000u : 12345;
    config.rtcpSeed = a ? 11 : 22;
    if (keyed) {
        config.sendKey = Key(a ? 1 : 2);
        config.receiveKey = Key(a ? 2 : 1);
    }
    return config;
}

TBytes Payload(std::uint16_t frame, std::size_t bytes) {
    TBytes payload(bytes);
    for (std::size_t i = 0; i < bytes; ++i) payload[i] = static_cast<std::uint8_t>(frame * 3 + i);
    return payload;
}

TBytes Pack(CRtpSession& session, std::uint16_t frame, std::size_t bytes = 80) {
    const auto datagram = session.PackFrame(frame, Payload(frame, bytes));
    return TBytes(datagram.begin(), datagram.end());
}

TEST(CallRtpTest, EachCodecHasItsPayloadTypeAndClock) {
    struct TCase {
        std::int32_t codecId;
        std::optional<std::uint8_t> payloadType;
        std::uint32_t clockHz;
    };
    const std::vector<TCase> cases = {
        {NativeAudio::kCodecG726, 96, 8000},
        {NativeAudio::kCodecSilk8k, 97, 8000},
        {NativeAudio::kCodecSilk12k, 98, 12000},
        {NativeAudio::kCodecSilk16k, 99, 16000},
        {0, std::nullopt, 0},
        {5, std::nullopt, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.codecId);
        EXPECT_EQ(RtpPayloadType(c.codecId), c.payloadType);
        EXPECT_EQ(RtpClockRateHz(c.codecId), c.clockHz);
    }
}

TEST(CallRtpTest, ASessionRefusesWhatItCannotCarry) {
    TRtpSessionConfig noCodec = Config(true, false);
    noCodec.codecId = 5;
    EXPECT_THROW(CRtpSession{noCodec}, std::runtime_error);
    TRtpSessionConfig oneKey = Config(true, false);
    oneKey.sendKey = Key(1);
    EXPECT_THROW(CRtpSession{oneKey}, std::runtime_error);
}

TEST(CallRtpTest, FramesCrossWithTheirNumbersSecuredOrPlain) {
    struct TCase {
        const char* name;
        bool keyed;
        std::int32_t codecId;
        std::uint32_t frameSamples;
    };
    const std::vector<TCase> cases = {
        {"SRTP, G.726", true, NativeAudio::kCodecG726, 160},
        {"plain, G.726", false, NativeAudio::kCodecG726, 160},
        {"SRTP, SILK 16 kHz", true, NativeAudio::kCodecSilk16k, 320},
        {"plain, SILK 12 kHz", false, NativeAudio::kCodecSilk12k, 240},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpSession a(Config(true, c.keyed, c.codecId));
        CRtpSession b(Config(false, c.keyed, c.codecId));
        for (std::uint16_t frame = 0; frame < 12; ++frame) {
            // Sizes from an empty frame (nothing to say) to a long one.
            const std::size_t bytes = frame == 3 ? 0 : 20 + frame * 5u;
            const TBytes datagram = Pack(a, frame, bytes);
            ASSERT_EQ(datagram.size(), 12 + bytes + (c.keyed ? kTagBytes : 0));
            const auto header = rtp::ParseRtpPacket(datagram);
            ASSERT_TRUE(header.Ok());
            EXPECT_EQ(header.view.header.sequence, static_cast<std::uint16_t>(65530 + frame));
            if (bytes > 4) {
                const bool same =
                    std::equal(header.view.payload.begin(), header.view.payload.begin() + 4,
                               Payload(frame, bytes).begin());
                EXPECT_EQ(same, !c.keyed) << "the payload is encrypted only when keyed";
            }
            const auto got = b.UnpackFrame(100 + 20u * frame, datagram);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->sequence, static_cast<std::uint16_t>(65530 + frame));
            EXPECT_EQ(got->timestamp, 0xFFFFF000u + c.frameSamples * frame);
            EXPECT_EQ(got->marker, frame == 0);
            EXPECT_EQ(got->payload, Payload(frame, bytes));
        }
        const TRtpFigures sent = a.Figures(), received = b.Figures();
        EXPECT_EQ(sent.secured, c.keyed);
        EXPECT_EQ(sent.packetsSent, 12u);
        EXPECT_EQ(received.packetsAccepted, 12u);
        // The first packet is the source's probation; the rest count, across
        // the wrap of the sequence numbers.
        EXPECT_EQ(received.received, 11);
        EXPECT_EQ(received.expected, 11);
        EXPECT_EQ(received.cumulativeLost, 0);
        EXPECT_EQ(received.extendedHighest, 65536u + 5);
        EXPECT_EQ(received.drops.Total(), 0u);
        EXPECT_EQ(received.payloadType, *RtpPayloadType(c.codecId));
    }
}

// Sends `frame` from `sender` and gives it to `receiver`; whether it was handed on.
bool Cross(CRtpSession& sender, CRtpSession& receiver, std::uint16_t frame) {
    const TBytes datagram = Pack(sender, frame);
    return receiver.UnpackFrame(20u * frame, datagram).has_value();
}

TEST(CallRtpTest, EveryUntrustedDatagramIsDroppedUnderItsFirstFailedCheck) {
    using TMember = std::uint64_t TRtpDrops::*;
    struct TContext {
        CRtpSession& sender;
        CRtpSession& receiver;
        std::uint16_t& nextFrame;
    };
    struct TCase {
        const char* name;
        bool keyed;
        TMember cause;
        std::function<TBytes(TContext&)> datagram;  // what arrives
        bool rtcp = false;
    };
    const auto changed = [](std::function<void(TBytes&)> change) {
        return [change](TContext& c) {
            TBytes bytes = Pack(c.sender, c.nextFrame++);
            change(bytes);
            return bytes;
        };
    };
    // A packet from a session that differs from the genuine sender only in
    // `change`, numbered a little ahead: SRTP's replay window takes it as
    // new and leaves the genuine numbers before it open.
    const auto from = [](std::function<void(TRtpSessionConfig&)> change, bool keyed,
                         std::size_t bytes = 80) {
        return [change, keyed, bytes](TContext& c) {
            TRtpSessionConfig config = Config(true, keyed);
            change(config);
            CRtpSession other(config);
            return Pack(other, static_cast<std::uint16_t>(c.nextFrame + 2), bytes);
        };
    };
    const std::vector<TCase> cases = {
        {"a flipped payload bit", true, &TRtpDrops::authFailure,
         changed([](TBytes& b) { b[20] ^= 0x04; })},
        {"a flipped tag bit", true, &TRtpDrops::authFailure,
         changed([](TBytes& b) { b.back() ^= 0x01; })},
        {"another key", true, &TRtpDrops::authFailure,
         from([](TRtpSessionConfig& c) { c.sendKey = Key(9); }, true)},
        {"the same packet twice", true, &TRtpDrops::replayDuplicate,
         [](TContext& c) {
             const TBytes bytes = Pack(c.sender, c.nextFrame++);
             EXPECT_TRUE(c.receiver.UnpackFrame(0, bytes));
             return bytes;
         }},
        {"a packet behind the replay window", true, &TRtpDrops::replayOld,
         [](TContext& c) {
             const TBytes old = Pack(c.sender, c.nextFrame++);
             for (int i = 0; i < 200; ++i) EXPECT_TRUE(Cross(c.sender, c.receiver, c.nextFrame++));
             return old;
         }},
        {"another SSRC, keyed", true, &TRtpDrops::srtpOther,
         from([](TRtpSessionConfig& c) { c.localSsrc = 0x0BADF00D; }, true)},
        {"a few bytes, keyed", true, &TRtpDrops::srtpOther,
         [](TContext&) {
             return TBytes{0x80, 0x60, 0, 1};
         }},
        {"a few bytes", false, &TRtpDrops::tooShort,
         [](TContext&) {
             return TBytes{0x80, 0x60, 0, 1};
         }},
        {"version 1", false, &TRtpDrops::wrongVersion,
         changed([](TBytes& b) { b[0] = static_cast<std::uint8_t>((b[0] & 0x3F) | 0x40); })},
        {"15 contributing sources in 80 bytes", false, &TRtpDrops::badCsrcCount,
         [](TContext& c) {
             TBytes bytes = Pack(c.sender, c.nextFrame++, 40);
             if (!bytes.empty()) bytes[0] |= 0x0F;
             return bytes;
         }},
        {"an extension running past the end", false, &TRtpDrops::badExtension,
         changed([](TBytes& b) {
             b[0] |= 0x10;
             b[14] = 0xFF;  // the extension's length, in words
             b[15] = 0xFF;
         })},
        {"a padding count of 0", false, &TRtpDrops::badPadding, changed([](TBytes& b) {
             b[0] |= 0x20;
             b.back() = 0;
         })},
        {"another SSRC", false, &TRtpDrops::wrongSsrc,
         from([](TRtpSessionConfig& c) { c.localSsrc = 0x0BADF00D; }, false)},
        {"another payload type", false, &TRtpDrops::wrongPayloadType,
         changed([](TBytes& b) { b[1] = static_cast<std::uint8_t>((b[1] & 0x80) | 0); })},
        {"another codec's payload type, keyed", true, &TRtpDrops::wrongPayloadType,
         from([](TRtpSessionConfig& c) { c.codecId = NativeAudio::kCodecSilk8k; }, true)},
        {"a frame larger than G.726's", false, &TRtpDrops::oversized,
         [](TContext& c) { return Pack(c.sender, c.nextFrame++, 81); }},
        {"a frame larger than G.726's, keyed", true, &TRtpDrops::oversized,
         [](TContext& c) { return Pack(c.sender, c.nextFrame++, 200); }},
        {"an RTCP compound of version 1", false, &TRtpDrops::rtcpRefused,
         [](TContext&) { return TBytes{0x40, 201, 0, 1, 0x11, 0x11, 0xA0, 0x01}; }, true},
        {"an RTCP report from another SSRC", false, &TRtpDrops::rtcpRefused,
         [](TContext&) { return TBytes{0x80, 201, 0, 1, 0x0B, 0xAD, 0xF0, 0x0D}; }, true},
        {"an RTCP report with a flipped bit, keyed", true, &TRtpDrops::authFailure,
         [](TContext& c) {
             TBytes bytes = c.sender.MakeRtcp(1000, VirtualNtpTime(1000));
             bytes[12] ^= 0x01;
             return bytes;
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpSession sender(Config(true, c.keyed));
        CRtpSession receiver(Config(false, c.keyed));
        std::uint16_t frame = 0;
        for (; frame < 3; ++frame) ASSERT_TRUE(Cross(sender, receiver, frame));
        TContext context{sender, receiver, frame};
        const TBytes bad = c.datagram(context);
        const std::uint64_t acceptedBefore = receiver.Figures().packetsAccepted;
        if (c.rtcp) {
            receiver.TakeRtcp(2000, VirtualNtpTime(2000), bad);
            EXPECT_EQ(receiver.Figures().rtcpReceived, 0u);
        } else {
            EXPECT_FALSE(receiver.UnpackFrame(2000, bad));
        }
        const TRtpFigures figures = receiver.Figures();
        EXPECT_EQ(figures.packetsAccepted, acceptedBefore) << "nothing of it handed on";
        EXPECT_EQ(figures.drops.*c.cause, 1u);
        EXPECT_EQ(figures.drops.Total(), 1u);
        // The stream goes on: the next genuine packet is handed on.
        EXPECT_TRUE(Cross(sender, receiver, frame));
    }
}

TEST(CallRtpTest, TheFirstReportIsAReceiverReportUntilTheSessionSent) {
    CRtpSession a(Config(true, false));
    const auto kind = [](const TBytes& bytes) {
        const auto parse = rtp::ParseRtcpCompound(bytes);
        EXPECT_TRUE(parse.Ok());
        return std::pair{parse.compound.senderReports.size(),
                         parse.compound.receiverReports.size()};
    };
    EXPECT_EQ(kind(a.MakeRtcp(1000, VirtualNtpTime(1000))),
              (std::pair<std::size_t, std::size_t>{0, 1}));
    Pack(a, 0);
    EXPECT_EQ(kind(a.MakeRtcp(2000, VirtualNtpTime(2000))),
              (std::pair<std::size_t, std::size_t>{1, 0}));
    // Nothing sent since: a receiver report again.
    EXPECT_EQ(kind(a.MakeRtcp(3000, VirtualNtpTime(3000))),
              (std::pair<std::size_t, std::size_t>{0, 1}));
}

// Two sessions over a link with a fixed delay for RTCP and, for the media, a
// delay that alternates (some jitter) and loses every tenth packet A sends.
// Each report's figures are recorded as its sender made them, to compare
// with what the other side took from it.
struct TExchange {
    static constexpr std::uint64_t kRtcpDelayMs = 37;
    static constexpr std::uint64_t kDurationMs = 30000;

    struct TInFlight {
        std::uint64_t arrivalMs;
        bool toB;
        bool rtcp;
        TBytes bytes;
    };

    explicit TExchange(bool keyed) : a(Config(true, keyed)), b(Config(false, keyed)) {}

    void Run() {
        std::uint16_t frame = 0;
        for (std::uint64_t ms = 0; ms <= kDurationMs; ++ms) {
            if (ms % 20 == 0) {
                const bool lost = frame % 10 == 7;
                const std::uint64_t mediaDelay = 40 + (frame % 3) * 4;
                if (!lost) flight.push_back({ms + mediaDelay, true, false, Pack(a, frame)});
                flight.push_back({ms + 40, false, false, Pack(b, frame)});
                ++frame;
            }
            for (const bool fromA : {true, false}) {
                CRtpSession& session = fromA ? a : b;
                if (ms < session.NextRtcpMs()) continue;
                (fromA ? reportTimesA : reportTimesB).push_back(ms);
                if (!fromA) figuresAtReportB.push_back(b.Figures());
                flight.push_back(
                    {ms + kRtcpDelayMs, fromA, true, session.MakeRtcp(ms, VirtualNtpTime(ms))});
            }
            for (auto it = flight.begin(); it != flight.end();) {
                if (it->arrivalMs != ms) {
                    ++it;
                    continue;
                }
                CRtpSession& to = it->toB ? b : a;
                if (it->rtcp)
                    to.TakeRtcp(ms, VirtualNtpTime(ms), it->bytes);
                else
                    EXPECT_TRUE(to.UnpackFrame(ms, it->bytes));
                it = flight.erase(it);
            }
        }
    }

    CRtpSession a, b;
    std::deque<TInFlight> flight;
    std::vector<std::uint64_t> reportTimesA, reportTimesB;
    std::vector<TRtpFigures> figuresAtReportB;  // B's own, as each report left
};

TEST(CallRtpTest, ReportsGiveEachSideTheOthersViewAndTheRoundTrip) {
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "SRTP" : "plain");
        TExchange exchange(keyed);
        exchange.Run();
        const TRtpFigures a = exchange.a.Figures(), b = exchange.b.Figures();
        EXPECT_EQ(a.drops.Total() + b.drops.Total(), 0u);

        // The first report after the initial interval, the rest after the
        // regular one, each spread over half to one and a half of it.
        for (const auto* times : {&exchange.reportTimesA, &exchange.reportTimesB}) {
            ASSERT_GE(times->size(), 5u);
            EXPECT_GE(times->front(), 1000u);
            EXPECT_LE(times->front(), 3100u);
            for (std::size_t i = 1; i < times->size(); ++i) {
                const std::uint64_t gap = (*times)[i] - (*times)[i - 1];
                EXPECT_GE(gap, 2000u);
                EXPECT_LE(gap, 6200u);
            }
        }
        // Every report arrived but those still on the way at the end.
        const auto arrived = [](const std::vector<std::uint64_t>& times) {
            std::size_t count = 0;
            for (const std::uint64_t ms : times)
                count += ms + TExchange::kRtcpDelayMs <= TExchange::kDurationMs ? 1 : 0;
            return count;
        };
        EXPECT_EQ(a.rtcpSent, exchange.reportTimesA.size());
        EXPECT_EQ(b.rtcpReceived, arrived(exchange.reportTimesA));
        EXPECT_EQ(a.rtcpReceived, arrived(exchange.reportTimesB));
        EXPECT_EQ(a.reports.size(), a.rtcpReceived) << "each of B's reports had a block about A";

        // A's view of its stream is B's own figures as B's last report to
        // arrive left.
        ASSERT_TRUE(a.remote);
        const TRtpFigures& last = exchange.figuresAtReportB[arrived(exchange.reportTimesB) - 1];
        EXPECT_EQ(a.remote->cumulativeLost, last.cumulativeLost);
        EXPECT_EQ(a.remote->extendedHighest, last.extendedHighest);
        EXPECT_DOUBLE_EQ(a.remote->jitterMs, last.jitterMs);
        EXPECT_GT(last.cumulativeLost, 100) << "a tenth of 1500 frames lost";
        EXPECT_NEAR(a.remote->fractionLostPercent, 10.0, 1.5);
        EXPECT_GT(last.jitterMs, 1.0);
        // B lost nothing of A's view: A saw every packet of B's.
        ASSERT_TRUE(b.remote);
        EXPECT_EQ(b.remote->cumulativeLost, 0);
        EXPECT_EQ(b.remote->fractionLostPercent, 0.0);

        // The round trip: the RTCP delay each way, to the NTP time's 1/65536 s.
        ASSERT_TRUE(a.roundTripMs);
        ASSERT_TRUE(b.roundTripMs);
        for (const TRtpFigures* side : {&a, &b}) {
            EXPECT_NEAR(*side->roundTripMs, 2.0 * TExchange::kRtcpDelayMs, 0.05);
            std::size_t withRoundTrip = 0;
            for (const TRtcpSample& sample : side->reports) {
                if (!sample.roundTripMs) continue;
                ++withRoundTrip;
                EXPECT_NEAR(*sample.roundTripMs, 2.0 * TExchange::kRtcpDelayMs, 0.05);
            }
            EXPECT_GE(withRoundTrip + 1, side->reports.size()) << "all but the first have one";
        }
    }
}

TEST(CallRtpTest, TheSameSessionsGiveTheSameBytes) {
    const auto run = [] {
        TExchange exchange(true);
        exchange.Run();
        TBytes all;
        for (const TRtcpSample& s : exchange.a.Figures().reports)
            all.push_back(static_cast<std::uint8_t>(s.atMs));
        CRtpSession a(Config(true, true));
        for (std::uint16_t frame = 0; frame < 5; ++frame) {
            const TBytes bytes = Pack(a, frame);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        const TBytes report = a.MakeRtcp(5000, VirtualNtpTime(5000));
        all.insert(all.end(), report.begin(), report.end());
        return all;
    };
    EXPECT_EQ(run(), run());
}

TEST(CallRtpTest, TheVirtualNtpTimeStartsAtAFixedInstant) {
    EXPECT_EQ(VirtualNtpTime(0) >> 32, 1767225600ull + 2208988800ull);
    EXPECT_EQ(VirtualNtpTime(1500) - VirtualNtpTime(500), 1ull << 32);
    EXPECT_EQ(VirtualNtpTime(500) & 0xFFFFFFFFu, 1ull << 31);
    // The system's counts from 1900 too: past 2020-01-01.
    EXPECT_GT(SystemNtpTime() >> 32, 1577836800ull + 2208988800ull);
}

}  // namespace
}  // namespace tonvel::tool
