// A party's RTP session.
//
// Sending: the party's own frame count, offset by the session's first
// sequence number, is the packet's sequence number, so a frame lost on the
// way leaves a gap the far playout sees; the timestamp moves on by a frame's
// samples at the codec's clock. When keyed, the packet is protected before it
// leaves. The sending side (the packet buffer, the SRTP sending context and
// the counts a sender report carries) is kept under one lock: PackFrame runs
// on the capture thread, MakeRtcp on the loop.
//
// Receiving: an arriving datagram is checked in the order of the header's
// invariant, and the first check it fails is the one it is counted under:
// SRTP (the tag, the replay window), the RTP header, the SSRC, the payload
// type, the payload's size against the codec's largest frame. Only then do
// the reception statistics see it, in RTP units of the arrival's call time.
// A packet the statistics do not count yet (the source's probation, the
// first of a jump) is still handed on: it is genuine, and probation decides
// only what the reports count.
//
// Reports: the first after the initial interval, then each after the regular
// one, both spread by a draw from the session's own seeded generator, so a
// simulated call's reports fall at the same moments every run. A report is a
// sender report when we sent since the last one, else a receiver report;
// either carries a block about the remote stream once its statistics count.
// The round trip comes from a block about our stream: its arrival less the
// time of our sender report it names (LSR) less the time the other side held
// it (DLSR), all in the middle 32 bits of the NTP time.
#include "tools/tonvel/call_rtp.h"

#include <time.h>

#include <tonvel/codecs.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tonvel::tool {

namespace {

// What an RTCP packet costs below RTP: UDP over IPv4. The interval's average
// size counts it, as the other side's does.
constexpr double kLowerHeaderBytes = 28;
// The share of the session's bandwidth RTCP takes.
constexpr double kRtcpShare = 0.05;
// A variable-size codec's frame is at most what one packet of its engine
// holds; the encoder spends far less, but a genuine frame is never refused.
constexpr std::size_t kLargestVariableFrameBytes = 1275;
// What a variable-size codec spends at most per second (40 kbit/s), for the
// session's bandwidth.
constexpr double kVariableCodecBytesPerSecond = 5000;
// The largest report this session sends: a sender report with one block.
// A sender report with one block, and a goodbye of one source with its
// reason ("call over": 4 + 4 + 1 + 9 bytes, padded to 20).
constexpr std::size_t kLargestReportBytes = 8 + 20 + rtp::kRtcpBlockBytes + 20;
// NTP counts from 1900, the system's clock from 1970.
constexpr std::uint64_t kNtpUnixOffsetSeconds = 2208988800u;
// The virtual clock's call starts at 2026-01-01 00:00:00 UTC.
constexpr std::uint64_t kVirtualStartUnixSeconds = 1767225600u;

struct TCodecRtp {
    std::int32_t codecId;
    std::uint8_t payloadType;
};
constexpr TCodecRtp kCodecRtp[] = {
    {NativeAudio::kCodecG726, 96},
    {NativeAudio::kCodecSilk8k, 97},
    {NativeAudio::kCodecSilk12k, 98},
    {NativeAudio::kCodecSilk16k, 99},
};

std::uint64_t NtpFromParts(std::uint64_t seconds, std::uint64_t nanoseconds) {
    return seconds << 32 | (nanoseconds << 32) / 1000000000u;
}

double FractionPercent(std::uint8_t fraction) {
    return fraction * 100.0 / 256.0;
}

}  // namespace

std::optional<std::uint8_t> RtpPayloadType(std::int32_t codecId) {
    for (const TCodecRtp& entry : kCodecRtp)
        if (entry.codecId == codecId) return entry.payloadType;
    return std::nullopt;
}

std::uint32_t RtpClockRateHz(std::int32_t codecId) {
    const NativeAudio::TCodecFormat* format = NativeAudio::FindCodecFormat(codecId);
    return format != nullptr ? format->SampleRateHz : 0;
}

std::string RtpProtectionName(bool secured) {
    return secured ? "SRTP (" + std::string(kSrtpSuite) + ")" : "plain RTP (--plain-rtp)";
}

std::uint64_t TRtpDrops::Total() const noexcept {
    return authFailure + replayOld + replayDuplicate + srtpOther + tooShort + wrongVersion +
           badCsrcCount + badExtension + badPadding + wrongSsrc + wrongPayloadType + oversized +
           rtcpRefused;
}

std::uint64_t VirtualNtpTime(std::uint64_t ms) {
    return NtpFromParts(kVirtualStartUnixSeconds + kNtpUnixOffsetSeconds + ms / 1000,
                        (ms % 1000) * 1000000u);
}

std::uint64_t SystemNtpTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return NtpFromParts(static_cast<std::uint64_t>(now.tv_sec) + kNtpUnixOffsetSeconds,
                        static_cast<std::uint64_t>(now.tv_nsec));
}

struct CRtpSession::TState {
    // Fixed at construction.
    std::uint32_t localSsrc = 0, remoteSsrc = 0;
    std::uint8_t payloadType = 0;
    std::uint32_t clockRateHz = 0;
    std::uint32_t frameSamples = 0;
    std::size_t largestPayload = 0;
    std::uint16_t firstSequence = 0;
    std::uint32_t firstTimestamp = 0;
    double sessionBytesPerSecond = 0;

    // Sending: the capture thread's PackFrame and the loop's MakeRtcp.
    mutable std::mutex sendMutex;
    std::optional<CSrtpSender> srtpSender;
    std::vector<std::uint8_t> plainPacket, protectedPacket;
    std::uint32_t nextTimestamp = 0;
    std::uint64_t packetsSent = 0, octetsSent = 0;
    std::uint64_t packetsSentAtReport = 0;

    // Receiving, on the loop.
    std::optional<CSrtpReceiver> srtpReceiver;
    std::vector<std::uint8_t> receiveBuffer;
    rtp::CRtpReceiver statistics;
    std::uint64_t packetsAccepted = 0;
    std::uint64_t acceptedAtReport = 0;
    TRtpDrops drops;  // all but SRTP's, which its receiver counts

    // RTCP, on the loop.
    std::uint64_t draw = 1;  // the interval's generator
    std::uint64_t nextRtcpMs = 0;
    double averageRtcpBytes = 0;
    std::uint64_t rtcpSent = 0, rtcpReceived = 0;
    bool goodbyeHeard = false;
    std::uint32_t lastSrMiddle = 0;  // of the remote's last sender report; 0: none yet
    std::uint32_t lastSrArrivalMiddle = 0;
    std::optional<TRtcpRemoteView> remote;
    std::vector<TRtcpSample> reports, blocksSent;

    // A draw in [0, 1) from a generator of our own, so the draws are the
    // same bits whatever the standard library.
    double Uniform() {
        draw = draw * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(draw >> 11) / 9007199254740992.0;
    }

    std::uint64_t IntervalMs(bool initial, bool weSent) {
        rtp::TRtcpIntervalInputs inputs;
        inputs.members = 2;
        inputs.senders = (weSent ? 1u : 0u) + (packetsAccepted > acceptedAtReport ? 1u : 0u);
        inputs.rtcpBandwidth = sessionBytesPerSecond * kRtcpShare;
        inputs.weSent = weSent;
        inputs.averageRtcpSize = averageRtcpBytes;
        inputs.initial = initial;
        return static_cast<std::uint64_t>(
            std::llround(rtp::RtcpInterval(inputs, Uniform()) * 1000));
    }
};

CRtpSession::CRtpSession(const TRtpSessionConfig& config) : state_(std::make_unique<TState>()) {
    const auto payloadType = RtpPayloadType(config.codecId);
    const NativeAudio::TCodecFormat* format = NativeAudio::FindCodecFormat(config.codecId);
    if (!payloadType || format == nullptr)
        throw std::runtime_error("codec " + std::to_string(config.codecId) +
                                 " has no RTP payload type");
    if (config.sendKey.has_value() != config.receiveKey.has_value())
        throw std::runtime_error("an SRTP session needs a key for each direction");
    if (config.frameMs == 0) throw std::runtime_error("an RTP session needs a frame length");
    TState& s = *state_;
    s.localSsrc = config.localSsrc;
    s.remoteSsrc = config.remoteSsrc;
    s.payloadType = *payloadType;
    s.clockRateHz = format->SampleRateHz;
    s.frameSamples = format->SampleRateHz / 1000 * config.frameMs;
    const double frameBytes =
        format->BytesPer20Ms == NativeAudio::kVariableBytes
            ? kVariableCodecBytesPerSecond * config.frameMs / 1000.0
            : static_cast<double>(format->BytesPer20Ms) * config.frameMs / 20.0;
    s.largestPayload = format->BytesPer20Ms == NativeAudio::kVariableBytes
                           ? kLargestVariableFrameBytes
                           : static_cast<std::size_t>(std::ceil(frameBytes));
    s.firstSequence = config.firstSequence;
    s.firstTimestamp = config.firstTimestamp;
    s.nextTimestamp = config.firstTimestamp;
    const bool keyed = config.sendKey.has_value();
    const double packetBytes =
        frameBytes + rtp::kRtpHeaderBytes + kLowerHeaderBytes + (keyed ? 10.0 : 0.0);  // the tag
    s.sessionBytesPerSecond = packetBytes * 1000.0 / config.frameMs;
    if (keyed) {
        s.srtpSender.emplace(*config.sendKey, config.localSsrc);
        s.srtpReceiver.emplace(*config.receiveKey, config.remoteSsrc);
    }
    s.draw = config.rtcpSeed;
    // Until a report is seen, the average is that of the one we would send
    // first: a receiver report with a block, protected when keyed.
    s.averageRtcpBytes = 8 + rtp::kRtcpBlockBytes + kLowerHeaderBytes + (keyed ? 14 : 0);
    s.nextRtcpMs = s.IntervalMs(true, false);
}

CRtpSession::~CRtpSession() = default;

std::span<const std::uint8_t> CRtpSession::PackFrame(std::uint16_t sequence,
                                                     std::span<const std::uint8_t> payload) {
    TState& s = *state_;
    std::lock_guard lock(s.sendMutex);
    rtp::TRtpHeader header;
    header.marker = s.packetsSent == 0;  // the first of the stream starts a talkspurt
    header.payloadType = s.payloadType;
    header.sequence = static_cast<std::uint16_t>(s.firstSequence + sequence);
    header.timestamp = s.nextTimestamp;
    header.ssrc = s.localSsrc;
    s.nextTimestamp += s.frameSamples;
    s.plainPacket.resize(rtp::kRtpHeaderBytes + payload.size());
    const std::size_t built = rtp::BuildRtpPacket(header, payload, s.plainPacket);
    if (built == 0) return {};
    std::span<const std::uint8_t> out(s.plainPacket.data(), built);
    if (s.srtpSender) {
        s.protectedPacket.resize(built + kSrtpProtectHeadroom);
        const auto length = s.srtpSender->ProtectRtp(out, s.protectedPacket);
        if (!length) return {};
        out = std::span<const std::uint8_t>(s.protectedPacket.data(), *length);
    }
    ++s.packetsSent;
    s.octetsSent += payload.size();
    return out;
}

std::optional<TRtpFrame> CRtpSession::UnpackFrame(std::uint64_t arrivalMs,
                                                  std::span<const std::uint8_t> datagram) {
    TState& s = *state_;
    std::span<const std::uint8_t> plain = datagram;
    if (s.srtpReceiver) {
        s.receiveBuffer.resize(std::max<std::size_t>(1, datagram.size()));
        const auto length = s.srtpReceiver->UnprotectRtp(datagram, s.receiveBuffer);
        if (!length) return std::nullopt;
        plain = std::span<const std::uint8_t>(s.receiveBuffer.data(), *length);
    }
    const rtp::TRtpParse parse = rtp::ParseRtpPacket(plain);
    switch (parse.refusal) {
        case rtp::ERtpRefusal::None:
            break;
        case rtp::ERtpRefusal::TooShort:
            ++s.drops.tooShort;
            return std::nullopt;
        case rtp::ERtpRefusal::WrongVersion:
            ++s.drops.wrongVersion;
            return std::nullopt;
        case rtp::ERtpRefusal::BadCsrcCount:
            ++s.drops.badCsrcCount;
            return std::nullopt;
        case rtp::ERtpRefusal::BadExtension:
            ++s.drops.badExtension;
            return std::nullopt;
        case rtp::ERtpRefusal::BadPadding:
            ++s.drops.badPadding;
            return std::nullopt;
    }
    const rtp::TRtpView& view = parse.view;
    if (view.header.ssrc != s.remoteSsrc) {
        ++s.drops.wrongSsrc;
        return std::nullopt;
    }
    if (view.header.payloadType != s.payloadType) {
        ++s.drops.wrongPayloadType;
        return std::nullopt;
    }
    if (view.payload.size() > s.largestPayload) {
        ++s.drops.oversized;
        return std::nullopt;
    }
    // The arrival in the stream's timestamp units; wrapping as they do.
    const auto arrival = static_cast<std::uint32_t>(arrivalMs * s.clockRateHz / 1000);
    s.statistics.OnPacket(arrival, view.header);
    ++s.packetsAccepted;
    TRtpFrame frame;
    frame.sequence = view.header.sequence;
    frame.timestamp = view.header.timestamp;
    frame.marker = view.header.marker;
    frame.payload.assign(view.payload.begin(), view.payload.end());
    return frame;
}

std::uint64_t CRtpSession::NextRtcpMs() const {
    return state_->nextRtcpMs;
}

std::vector<std::uint8_t> CRtpSession::MakeRtcp(std::uint64_t nowMs, std::uint64_t ntpNow,
                                                bool goodbye) {
    TState& s = *state_;
    std::vector<rtp::TReportBlock> blocks;
    if (s.statistics.Received() > 0) {
        const rtp::TReceptionFigures figures = s.statistics.MakeReport();
        rtp::TReportBlock& block = blocks.emplace_back();
        block.ssrc = s.remoteSsrc;
        block.fractionLost = figures.fractionLost;
        block.cumulativeLost = figures.cumulativeLost;
        block.extendedHighest = figures.extendedHighest;
        block.jitter = figures.jitter;
        block.lastSr = s.lastSrMiddle;
        if (s.lastSrMiddle != 0)
            block.delaySinceLastSr = rtp::NtpMiddle(ntpNow) - s.lastSrArrivalMiddle;
        TRtcpSample& sent = s.blocksSent.emplace_back();
        sent.atMs = nowMs;
        sent.fractionLostPercent = FractionPercent(figures.fractionLost);
        sent.cumulativeLost = figures.cumulativeLost;
        sent.jitterMs = static_cast<double>(figures.jitter) * 1000.0 / s.clockRateHz;
    }
    std::uint8_t report[kLargestReportBytes];
    std::vector<std::uint8_t> out;
    bool weSent = false;
    {
        std::lock_guard lock(s.sendMutex);
        weSent = s.packetsSent > s.packetsSentAtReport;
        std::size_t bytes = 0;
        if (weSent) {
            rtp::TSenderReport sr;
            sr.ssrc = s.localSsrc;
            sr.info.ntpTime = ntpNow;
            // The stream's clock at the report's instant, counted from the
            // call's start as the first frame's timestamp is.
            sr.info.rtpTimestamp =
                s.firstTimestamp + static_cast<std::uint32_t>(nowMs * s.clockRateHz / 1000);
            sr.info.packetCount = static_cast<std::uint32_t>(s.packetsSent);
            sr.info.octetCount = static_cast<std::uint32_t>(s.octetsSent);
            sr.blocks = std::move(blocks);
            bytes = rtp::BuildSenderReport(sr, report);
        } else {
            rtp::TReceiverReport rr;
            rr.ssrc = s.localSsrc;
            rr.blocks = std::move(blocks);
            bytes = rtp::BuildReceiverReport(rr, report);
        }
        if (goodbye && bytes != 0) {
            const std::size_t byeBytes = rtp::BuildGoodbye(
                {{s.localSsrc}, "call over"}, std::span(report + bytes, sizeof report - bytes));
            bytes = byeBytes != 0 ? bytes + byeBytes : 0;
        }
        s.packetsSentAtReport = s.packetsSent;
        const std::span<const std::uint8_t> plain(report, bytes);
        if (s.srtpSender) {
            out.resize(bytes + kSrtpProtectHeadroom);
            const auto length = s.srtpSender->ProtectRtcp(plain, out);
            out.resize(length.value_or(0));
        } else {
            out.assign(plain.begin(), plain.end());
        }
    }
    s.acceptedAtReport = s.packetsAccepted;
    if (!out.empty()) {
        ++s.rtcpSent;
        s.averageRtcpBytes = rtp::RtcpAverageSize(
            s.averageRtcpBytes, static_cast<double>(out.size()) + kLowerHeaderBytes);
    }
    s.nextRtcpMs = nowMs + std::max<std::uint64_t>(1, s.IntervalMs(false, weSent));
    return out;
}

bool CRtpSession::TakeRtcp(std::uint64_t arrivalMs, std::uint64_t ntpNow,
                           std::span<const std::uint8_t> datagram) {
    TState& s = *state_;
    std::span<const std::uint8_t> plain = datagram;
    if (s.srtpReceiver) {
        s.receiveBuffer.resize(std::max<std::size_t>(1, datagram.size()));
        const auto length = s.srtpReceiver->UnprotectRtcp(datagram, s.receiveBuffer);
        if (!length) return false;
        plain = std::span<const std::uint8_t>(s.receiveBuffer.data(), *length);
    }
    const rtp::TRtcpParse parse = rtp::ParseRtcpCompound(plain);
    // A compound is the remote's when its first report is; SRTCP checked
    // that already when keyed, plain RTCP has only this.
    const auto& compound = parse.compound;
    const std::uint32_t sender =
        !compound.senderReports.empty()
            ? compound.senderReports.front().ssrc
            : (!compound.receiverReports.empty() ? compound.receiverReports.front().ssrc : 0);
    if (!parse.Ok() || sender != s.remoteSsrc) {
        ++s.drops.rtcpRefused;
        return false;
    }
    ++s.rtcpReceived;
    s.averageRtcpBytes = rtp::RtcpAverageSize(
        s.averageRtcpBytes, static_cast<double>(datagram.size()) + kLowerHeaderBytes);
    const std::uint32_t arrivalMiddle = rtp::NtpMiddle(ntpNow);
    const auto takeBlocks = [&](const std::vector<rtp::TReportBlock>& blocks) {
        for (const rtp::TReportBlock& block : blocks) {
            if (block.ssrc != s.localSsrc) continue;
            TRtcpRemoteView view;
            view.atMs = arrivalMs;
            view.fractionLostPercent = FractionPercent(block.fractionLost);
            view.cumulativeLost = block.cumulativeLost;
            view.extendedHighest = block.extendedHighest;
            view.jitterMs = static_cast<double>(block.jitter) * 1000.0 / s.clockRateHz;
            s.remote = view;
            TRtcpSample sample;
            sample.atMs = arrivalMs;
            sample.fractionLostPercent = view.fractionLostPercent;
            sample.cumulativeLost = view.cumulativeLost;
            sample.jitterMs = view.jitterMs;
            if (const auto roundTrip =
                    rtp::RtcpRoundTrip(arrivalMiddle, block.lastSr, block.delaySinceLastSr))
                sample.roundTripMs = static_cast<double>(*roundTrip) * 1000.0 / 65536.0;
            s.reports.push_back(sample);
        }
    };
    for (const rtp::TSenderReport& sr : compound.senderReports) {
        if (sr.ssrc != s.remoteSsrc) continue;
        s.lastSrMiddle = rtp::NtpMiddle(sr.info.ntpTime);
        s.lastSrArrivalMiddle = arrivalMiddle;
        takeBlocks(sr.blocks);
    }
    for (const rtp::TReceiverReport& rr : compound.receiverReports)
        if (rr.ssrc == s.remoteSsrc) takeBlocks(rr.blocks);
    for (const rtp::TGoodbye& bye : compound.goodbyes)
        if (std::find(bye.ssrcs.begin(), bye.ssrcs.end(), s.remoteSsrc) != bye.ssrcs.end())
            s.goodbyeHeard = true;
    return true;
}

bool CRtpSession::GoodbyeHeard() const {
    return state_->goodbyeHeard;
}

TRtpFigures CRtpSession::Figures() const {
    const TState& s = *state_;
    TRtpFigures figures;
    figures.secured = s.srtpReceiver.has_value();
    figures.localSsrc = s.localSsrc;
    figures.remoteSsrc = s.remoteSsrc;
    figures.payloadType = s.payloadType;
    figures.clockRateHz = s.clockRateHz;
    {
        std::lock_guard lock(s.sendMutex);
        figures.packetsSent = s.packetsSent;
        figures.octetsSent = s.octetsSent;
    }
    figures.packetsAccepted = s.packetsAccepted;
    figures.expected = s.statistics.Expected();
    figures.received = s.statistics.Received();
    figures.cumulativeLost = s.statistics.CumulativeLost();
    figures.lossPercent = figures.expected > 0 ? figures.cumulativeLost * 100.0 /
                                                     static_cast<double>(figures.expected)
                                               : 0.0;
    figures.extendedHighest = s.statistics.ExtendedHighest();
    figures.jitterMs = static_cast<double>(s.statistics.Jitter()) * 1000.0 / s.clockRateHz;
    figures.drops = s.drops;
    if (s.srtpReceiver) {
        const TSrtpDrops& srtp = s.srtpReceiver->Drops();
        figures.drops.authFailure = srtp.authFailure;
        figures.drops.replayOld = srtp.replayOld;
        figures.drops.replayDuplicate = srtp.replayDuplicate;
        figures.drops.srtpOther = srtp.other;
    }
    figures.rtcpSent = s.rtcpSent;
    figures.rtcpReceived = s.rtcpReceived;
    figures.goodbyeHeard = s.goodbyeHeard;
    figures.remote = s.remote;
    figures.reports = s.reports;
    figures.blocksSent = s.blocksSent;
    double sum = 0;
    std::size_t count = 0;
    for (const TRtcpSample& sample : s.reports) {
        if (!sample.roundTripMs) continue;
        sum += *sample.roundTripMs;
        ++count;
    }
    if (count > 0) figures.roundTripMs = sum / static_cast<double>(count);
    return figures;
}

CRtpTransport::CRtpTransport(CRtpSession& sender, CRtpSession& receiver, ICallTransport& link)
    : sender_(sender), receiver_(receiver), link_(link) {}

void CRtpTransport::Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
                         std::size_t bytes) {
    const std::span<const std::uint8_t> datagram =
        sender_.PackFrame(sequence, std::span<const std::uint8_t>(data, bytes));
    if (datagram.empty()) return;
    link_.Send(nowMs, sequence, datagram.data(), datagram.size());
}

std::optional<std::uint64_t> CRtpTransport::NextArrivalMs(std::uint64_t nowMs) {
    return link_.NextArrivalMs(nowMs);
}

std::vector<TPacket> CRtpTransport::TakeArrivals(std::uint64_t nowMs) {
    std::vector<TPacket> frames;
    for (TPacket& packet : link_.TakeArrivals(nowMs)) {
        auto frame = receiver_.UnpackFrame(packet.arrivalMs, packet.payload);
        if (!frame) continue;
        frames.push_back(
            TPacket{frame->sequence, packet.sentMs, packet.arrivalMs, std::move(frame->payload)});
    }
    return frames;
}

}  // namespace tonvel::tool
