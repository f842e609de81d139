// A party's RTP session: what turns its encoded frames into RTP packets
// (secured as SRTP when keyed) and the packets that arrive back into frames
// for its playout, with the receiver's statistics and the RTCP reports
// both ways. The simulated call and a call across processes use the same
// session; only what carries the datagrams differs (call_network.h on the
// call's virtual clock, call_socket.h on a real network).
//
// Invariant: nothing reaches the playout that did not parse as RTP, carry
// the expected SSRC and payload type and, when keyed, authenticate and pass
// the replay check. Every datagram that is not handed on is counted once,
// by the first check it failed.
//
// Threads: PackFrame runs on the party's capture thread; everything else on
// the call's loop. The session keeps its sending counts safe between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/rtp/rtcp.h"
#include "tools/rtp/rtp_packet.h"
#include "tools/rtp/rtp_receiver.h"
#include "tools/srtp/srtp_key.h"
#include "tools/srtp/srtp_session.h"
#include "tools/tonvel/call_transport.h"

namespace tonvel::tool {

// The dynamic payload type a codec travels under, and its RTP clock (the
// codec's sampling rate); none for a codec the call does not carry.
std::optional<std::uint8_t> RtpPayloadType(std::int32_t codecId);
std::uint32_t RtpClockRateHz(std::int32_t codecId);

struct TRtpSessionConfig {
    std::uint32_t localSsrc = 0;   // ours, on what we send
    std::uint32_t remoteSsrc = 0;  // the only one we accept
    std::int32_t codecId = 9;
    std::uint32_t frameMs = 20;
    std::uint16_t firstSequence = 0;   // added to the party's own count
    std::uint32_t firstTimestamp = 0;  // of our first frame
    // Both or neither: SRTP with these keys, or plain RTP.
    std::optional<CSrtpMasterKey> sendKey, receiveKey;
    // The draws that spread the RTCP interval; seeded in a simulated call.
    std::uint32_t rtcpSeed = 1;
};

// Why an arriving datagram was not handed on, by the first check it failed.
struct TRtpDrops {
    // SRTP (media and control): the tag, the replay window, anything else
    // libsrtp refused.
    std::uint64_t authFailure = 0;
    std::uint64_t replayOld = 0;
    std::uint64_t replayDuplicate = 0;
    std::uint64_t srtpOther = 0;
    // The RTP header, in the order it is checked (plain, or after SRTP).
    std::uint64_t tooShort = 0;
    std::uint64_t wrongVersion = 0;
    std::uint64_t badCsrcCount = 0;
    std::uint64_t badExtension = 0;
    std::uint64_t badPadding = 0;
    std::uint64_t wrongSsrc = 0;
    std::uint64_t wrongPayloadType = 0;
    std::uint64_t oversized = 0;  // more payload than the codec's frame can be
    // RTCP compounds refused after SRTCP (lying lengths and the rest).
    std::uint64_t rtcpRefused = 0;
    std::uint64_t Total() const noexcept;
};

// The other side's view of our stream, from the last report block about it.
struct TRtcpRemoteView {
    std::uint64_t atMs = 0;  // when it arrived, call time
    double fractionLostPercent = 0;
    std::int32_t cumulativeLost = 0;
    std::uint32_t extendedHighest = 0;
    double jitterMs = 0;
};

// One RTCP report received, for the report's figures over time.
struct TRtcpSample {
    std::uint64_t atMs = 0;
    double fractionLostPercent = 0;  // of our stream, as the other side saw it
    std::int32_t cumulativeLost = 0;
    double jitterMs = 0;
    std::optional<double> roundTripMs;  // none: no sender report of ours seen yet
};

struct TRtpFigures {
    bool secured = false;  // SRTP; else plain RTP
    std::uint32_t localSsrc = 0, remoteSsrc = 0;
    std::uint8_t payloadType = 0;
    std::uint32_t clockRateHz = 0;
    // Sent.
    std::uint64_t packetsSent = 0, octetsSent = 0;  // payload octets, as a sender report counts
    // Received: the handed-on packets, and the statistics of the remote
    // stream (none counted until it passed probation).
    std::uint64_t packetsAccepted = 0;
    std::int64_t expected = 0, received = 0;
    std::int32_t cumulativeLost = 0;
    double lossPercent = 0;  // cumulative lost over expected
    std::uint32_t extendedHighest = 0;
    double jitterMs = 0;  // interarrival jitter, at its last value
    TRtpDrops drops;
    // RTCP.
    std::uint64_t rtcpSent = 0, rtcpReceived = 0;
    std::optional<TRtcpRemoteView> remote;
    std::vector<TRtcpSample> reports;   // every report received about our stream
    std::optional<double> roundTripMs;  // the mean of those that had one
    // Every block we sent about the remote stream, when we sent it (no
    // round trip): what the other side's `reports` are checked against.
    std::vector<TRtcpSample> blocksSent;
    // The remote said goodbye, in a compound that authenticated (when
    // keyed) and began with its own report.
    bool goodbyeHeard = false;
};

// What a call names its media's protection by, in its report and on the
// terminal: "SRTP (AES_CM_128_HMAC_SHA1_80)" or "plain RTP (--plain-rtp)".
std::string RtpProtectionName(bool secured);

// A frame out of an accepted packet.
struct TRtpFrame {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    bool marker = false;
    std::vector<std::uint8_t> payload;
};

class CRtpSession {
public:
    // Throws std::runtime_error for a codec without a payload type, only one
    // key, or SRTP refusing the keys.
    explicit CRtpSession(const TRtpSessionConfig& config);
    ~CRtpSession();
    CRtpSession(const CRtpSession&) = delete;
    CRtpSession& operator=(const CRtpSession&) = delete;

    // The datagram for one encoded frame, numbered by the party's own count
    // (offset by the first sequence number); its timestamp moves on by a
    // frame each call. The span lives until the next call. Empty when SRTP
    // refused to protect it.
    std::span<const std::uint8_t> PackFrame(std::uint16_t sequence,
                                            std::span<const std::uint8_t> payload);
    // One arriving datagram at the call's `arrivalMs`: the frame to put, or
    // none (dropped and counted).
    std::optional<TRtpFrame> UnpackFrame(std::uint64_t arrivalMs,
                                         std::span<const std::uint8_t> datagram);

    // When our next report is due (call ms): a sender report once we have
    // sent, else a receiver report, with a block about the remote stream
    // once it counts. `ntpNow` is the NTP time of `nowMs` (the caller's
    // clock: fixed from the call's start on the virtual clock, the system's
    // on a real network).
    std::uint64_t NextRtcpMs() const;
    // With `goodbye` the compound ends with our goodbye: the last packet
    // the session sends (SRTCP numbers it on from the reports before it).
    std::vector<std::uint8_t> MakeRtcp(std::uint64_t nowMs, std::uint64_t ntpNow,
                                       bool goodbye = false);
    // True when the compound was the remote's and was taken; false when it
    // was dropped (and counted).
    bool TakeRtcp(std::uint64_t arrivalMs, std::uint64_t ntpNow,
                  std::span<const std::uint8_t> datagram);
    // Without the copy of every figure Figures() makes.
    bool GoodbyeHeard() const;

    TRtpFigures Figures() const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The NTP time of call time `ms` on the virtual clock: the call starts at a
// fixed instant, so its reports are the same bytes every run.
std::uint64_t VirtualNtpTime(std::uint64_t ms);
// The NTP time of the system's clock now.
std::uint64_t SystemNtpTime();

// One direction of a simulated call over RTP: the sender's session packs
// each frame, the link (the simulated network) carries the datagrams, the
// receiver's session unpacks them for the loop. The link's log stays the
// network's own, which the RTP figures are checked against.
class CRtpTransport final : public ICallTransport {
public:
    CRtpTransport(CRtpSession& sender, CRtpSession& receiver, ICallTransport& link);

    void Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
              std::size_t bytes) override;
    std::optional<std::uint64_t> NextArrivalMs(std::uint64_t nowMs) override;
    std::vector<TPacket> TakeArrivals(std::uint64_t nowMs) override;
    TNetworkLog Log() override { return link_.Log(); }
    std::uint64_t InFlight() override { return link_.InFlight(); }
    std::size_t KeptBytes() override { return link_.KeptBytes(); }
    void ReserveLog(std::size_t packets) override { link_.ReserveLog(packets); }

private:
    CRtpSession& sender_;
    CRtpSession& receiver_;
    ICallTransport& link_;
};

}  // namespace tonvel::tool
