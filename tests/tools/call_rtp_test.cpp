// A party's RTP session: frames cross as RTP (secured or plain) with the
// sequence numbers and timestamps the far playout needs; every datagram the
// receiver cannot trust is dropped and counted once under the first check it
// failed, and the stream goes on; two sessions exchanging RTCP over a link
// of known delay learn each other's view exactly and the round trip.
//
// Then whole simulated calls through the component: the sessions' figures
// against the simulated network's own log, the RTCP view against what the
// receiver said, plain and secured playing the same audio as a call without
// RTP, and a hostile link whose every forgery is counted and kept from the
// playout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/codecs.h>

#include "tools/rtp/rtcp.h"
#include "tools/rtp/rtp_packet.h"
#include "tools/tonvel/call_network.h"
#include "tools/tonvel/call_rtp.h"
#include "tools/tonvel/call_simulation.h"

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

// A short call on the default network model. Both say A's first turn, so
// that both directions carry speech within seconds.
TCallOptions ShortCall(std::uint32_t durationMs = 6000) {
    TCallOptions options;
    options.durationMs = durationMs;
    options.seed = 5;
    options.talkers[0] = options.talkers[1] = std::string(TONVEL_DATA_DIR) + "/talker_a_16k.wav";
    options.keepRecordings = true;
    return options;
}

// The network's packets lost among those the receiver's statistics span:
// sent after the first packet they counted (the second to arrive) and no
// later than the last to arrive. Without reordering, arrival order is
// sending order.
std::int64_t LostInSpan(const TDirectionResult& direction) {
    const auto& arrived = direction.packetDelays;
    if (arrived.size() < 2) return 0;
    std::int64_t lost = 0;
    for (const std::uint64_t ms : direction.network.lostAtMs)
        lost += ms > arrived[1].first && ms < arrived.back().first ? 1 : 0;
    return lost;
}

TEST(CallRtpTest, ASimulatedCallsRtpFiguresAreTheNetworksOwn) {
    const tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "SRTP");
        TCallOptions options = ShortCall(12000);
        options.plainRtp = plain;
        const TCallResult result = RunCall(options, library);
        EXPECT_TRUE(result.canUnload);
        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE(d == 0 ? "A to B" : "B to A");
            const TDirectionResult& direction = result.directions[d];
            ASSERT_TRUE(direction.rtpSender && direction.rtpReceiver) << direction.rtpReason;
            const TRtpFigures& sender = *direction.rtpSender;
            const TRtpFigures& receiver = *direction.rtpReceiver;
            const TNetworkLog& network = direction.network;
            EXPECT_EQ(receiver.secured, !plain);
            EXPECT_EQ(sender.packetsSent, network.sent);
            ASSERT_GT(network.lost, 0u) << "the model loses some";
            // What arrived is what was handed on, and what the playout got.
            EXPECT_EQ(receiver.packetsAccepted,
                      network.sent - network.lost - direction.packetsInFlight);
            EXPECT_EQ(direction.packetsReceived, receiver.packetsAccepted);
            EXPECT_EQ(receiver.drops.Total(), 0u);
            // The statistics: all but the first (its probation), and the
            // network's losses among those they span.
            EXPECT_EQ(receiver.received, static_cast<std::int64_t>(receiver.packetsAccepted) - 1);
            EXPECT_EQ(receiver.cumulativeLost, LostInSpan(direction));
            EXPECT_EQ(receiver.expected, receiver.received + receiver.cumulativeLost);
            EXPECT_NEAR(
                receiver.lossPercent,
                100.0 * static_cast<double>(network.lost) / static_cast<double>(network.sent), 1.0);
            // The jitter, in whole RTP units, against the same estimate over
            // the network's own delays.
            const auto modelJitter = ArrivalJitterMs(direction.packetDelays);
            ASSERT_TRUE(modelJitter);
            EXPECT_GT(*modelJitter, 2.0) << "the model's 20 ms jitter";
            EXPECT_NEAR(receiver.jitterMs, *modelJitter, 0.3);

            // The sender's view of its stream is the receiver's own, report
            // for report: each one it took is one the receiver sent, in order.
            ASSERT_TRUE(sender.remote);
            ASSERT_GE(sender.reports.size(), 2u);
            EXPECT_LE(sender.rtcpReceived, receiver.rtcpSent);
            std::size_t next = 0;
            for (const TRtcpSample& taken : sender.reports) {
                while (
                    next < receiver.blocksSent.size() &&
                    !(receiver.blocksSent[next].cumulativeLost == taken.cumulativeLost &&
                      receiver.blocksSent[next].jitterMs == taken.jitterMs &&
                      receiver.blocksSent[next].fractionLostPercent == taken.fractionLostPercent))
                    ++next;
                ASSERT_LT(next, receiver.blocksSent.size()) << "a report the receiver never sent";
                const std::uint64_t sentMs = receiver.blocksSent[next].atMs;
                EXPECT_GE(taken.atMs, sentMs + options.network[1 - d].delayMs);
                EXPECT_LE(taken.atMs, sentMs + options.network[1 - d].delayMs +
                                          options.network[1 - d].jitterMs);
                ++next;
            }
            EXPECT_EQ(sender.remote->cumulativeLost, sender.reports.back().cumulativeLost);
            // Each round trip is one way's delay plus the other's, each of
            // them the model's delay and up to its jitter (and a millisecond
            // of the loop's steps).
            ASSERT_TRUE(sender.roundTripMs);
            for (const TRtcpSample& taken : sender.reports) {
                if (!taken.roundTripMs) continue;
                const double least = options.network[0].delayMs + options.network[1].delayMs;
                const double most =
                    least + options.network[0].jitterMs + options.network[1].jitterMs;
                EXPECT_GE(*taken.roundTripMs, least - 0.05);
                EXPECT_LE(*taken.roundTripMs, most + 1.05);
            }
        }
    }
}

// The protection changes the bytes on the way, not what the parties hear:
// secured, plain, and over the caller's links without RTP, the same
// recordings.
TEST(CallRtpTest, SecuredPlainAndNoRtpPlayTheSameAudio) {
    const tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    const TCallOptions secured = ShortCall();
    TCallOptions plain = ShortCall();
    plain.plainRtp = true;
    const TCallResult results[] = {
        RunCall(secured, library),
        RunCall(plain, library),
        [&] {
            CSimulatedTransport aToB(secured.network[0], MediaSeed(secured, 0));
            CSimulatedTransport bToA(secured.network[1], MediaSeed(secured, 1));
            return RunCall(secured, library, aToB, bToA);
        }(),
    };
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(results[0].directions[d].speechCarried.value_or(false));
        EXPECT_TRUE(results[0].directions[d].rtpReceiver->secured);
        EXPECT_FALSE(results[1].directions[d].rtpReceiver->secured);
        EXPECT_FALSE(results[2].directions[d].rtpReceiver);
        EXPECT_FALSE(results[2].directions[d].rtpReason.empty());
        for (const TCallResult* other : {&results[1], &results[2]}) {
            EXPECT_EQ(other->directions[d].packetsReceived,
                      results[0].directions[d].packetsReceived);
            EXPECT_FALSE(other->parties[d].micClean.empty());
            EXPECT_TRUE(other->parties[d].micClean == results[0].parties[d].micClean)
                << "the same audio";
        }
    }
}

TEST(CallRtpTest, TheSameSeedGivesTheSameCallAndAnotherOtherSessions) {
    const tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    TCallOptions options = ShortCall(4000);
    const TCallResult first = RunCall(options, library), again = RunCall(options, library);
    options.seed = 6;
    const TCallResult other = RunCall(options, library);
    for (int d = 0; d < 2; ++d) {
        const TRtpFigures& a = *first.directions[d].rtpSender;
        const TRtpFigures& b = *again.directions[d].rtpSender;
        EXPECT_EQ(a.localSsrc, b.localSsrc);
        EXPECT_EQ(a.reports.size(), b.reports.size());
        for (std::size_t i = 0; i < std::min(a.reports.size(), b.reports.size()); ++i) {
            EXPECT_EQ(a.reports[i].atMs, b.reports[i].atMs);
            EXPECT_EQ(a.reports[i].roundTripMs, b.reports[i].roundTripMs);
        }
        EXPECT_TRUE(first.parties[d].micClean == again.parties[d].micClean);
        EXPECT_NE(other.directions[d].rtpSender->localSsrc, a.localSsrc);
    }
    EXPECT_NE(first.directions[0].rtpSender->localSsrc, first.directions[1].rtpSender->localSsrc);
}

// Between the sessions, a link that forges: it spoils one packet's tag,
// delivers one twice, slips in a copy under another SSRC and a datagram of
// garbage, each once, beside the simulated network's own packets.
class CHostileLink final : public ICallTransport {
public:
    CHostileLink(const TNetworkModel& model, std::uint32_t seed) : link_(model, seed) {}

    void Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
              std::size_t bytes) override {
        link_.Send(nowMs, sequence, data, bytes);
    }
    std::optional<std::uint64_t> NextArrivalMs(std::uint64_t nowMs) override {
        return link_.NextArrivalMs(nowMs);
    }
    std::vector<TPacket> TakeArrivals(std::uint64_t nowMs) override {
        std::vector<TPacket> out;
        for (TPacket& packet : link_.TakeArrivals(nowMs)) {
            ++arrived_;
            if (arrived_ == 50 && !packet.payload.empty()) packet.payload.back() ^= 0x01;
            out.push_back(packet);
            if (arrived_ == 100) out.push_back(packet);
            if (arrived_ == 150 && packet.payload.size() > 12) {
                TPacket other = packet;
                other.payload[8] ^= 0x5A;
                out.push_back(std::move(other));
            }
            if (arrived_ == 200) {
                TPacket garbage = packet;
                garbage.payload.assign(30, 0x55);
                out.push_back(std::move(garbage));
            }
        }
        return out;
    }
    TNetworkLog Log() override { return link_.Log(); }
    std::uint64_t InFlight() override { return link_.InFlight(); }
    std::size_t KeptBytes() override { return link_.KeptBytes(); }

private:
    CSimulatedTransport link_;
    std::uint64_t arrived_ = 0;  // on the loop's thread only
};

TEST(CallRtpTest, AHostileLinksForgeriesAreCountedAndNeverPlayed) {
    struct TCase {
        const char* name;
        bool plain;
        TRtpDrops drops;
        // Handed on beyond the genuine packets that arrived intact.
        std::int64_t extra;
    };
    TRtpDrops secured;
    secured.authFailure = 1;      // the spoilt tag
    secured.replayDuplicate = 1;  // the second delivery
    secured.srtpOther = 2;        // no context for another SSRC, nor for garbage's
    TRtpDrops plain;
    plain.wrongSsrc = 1;
    plain.wrongVersion = 1;  // 0x55: version 1
    const std::vector<TCase> cases = {
        {"SRTP", false, secured, -1},
        // Plain RTP cannot tell a spoilt byte or a second delivery.
        {"plain", true, plain, 1},
    };
    const tonvel::client::Library library(TONVEL_LIBRARY_PATH);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCallOptions options = ShortCall();
        options.plainRtp = c.plain;
        CHostileLink aToB(options.network[0], MediaSeed(options, 0));
        CSimulatedTransport bToA(options.network[1], MediaSeed(options, 1));
        const TCallResult result = RunRtpCall(options, library, aToB, bToA);
        const TDirectionResult& direction = result.directions[0];
        const TRtpFigures& receiver = *direction.rtpReceiver;
        const TRtpDrops& drops = receiver.drops;
        EXPECT_EQ(drops.authFailure, c.drops.authFailure);
        EXPECT_EQ(drops.replayDuplicate, c.drops.replayDuplicate);
        EXPECT_EQ(drops.srtpOther, c.drops.srtpOther);
        EXPECT_EQ(drops.wrongSsrc, c.drops.wrongSsrc);
        EXPECT_EQ(drops.wrongVersion, c.drops.wrongVersion);
        EXPECT_EQ(drops.Total(), c.drops.Total());
        const std::int64_t arrived = static_cast<std::int64_t>(
            direction.network.sent - direction.network.lost - direction.packetsInFlight);
        EXPECT_EQ(static_cast<std::int64_t>(receiver.packetsAccepted), arrived + c.extra);
        EXPECT_EQ(direction.packetsReceived, receiver.packetsAccepted)
            << "the playout got exactly what was accepted";
        EXPECT_TRUE(direction.speechCarried.value_or(false));
        EXPECT_EQ(result.directions[1].rtpReceiver->drops.Total(), 0u);
    }
}

}  // namespace
}  // namespace tonvel::tool
