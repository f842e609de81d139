// RTCP sender and receiver reports: built into the caller's buffer, one
// after another to make a compound packet, and parsed from untrusted bytes.
// The parse follows each packet's length field only after checking it
// against the bytes that are there; a compound that claims more than it
// holds, or whose report count does not fit its length, is refused with the
// cause. A goodbye is read for its sources (and its reason, when it gives
// one); packets of other types (source descriptions, ...) are counted and
// stepped over.
//
// Also: the round trip a report block gives, and the time to the next report
// (deterministic given the random draw the caller passes in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonvel::rtp {

inline constexpr std::uint8_t kRtcpSenderReport = 200;
inline constexpr std::uint8_t kRtcpReceiverReport = 201;
inline constexpr std::uint8_t kRtcpGoodbye = 203;
inline constexpr std::size_t kRtcpMaxBlocks = 31;
inline constexpr std::size_t kRtcpBlockBytes = 24;

struct TReportBlock {
    std::uint32_t ssrc = 0;
    std::uint8_t fractionLost = 0;
    std::int32_t cumulativeLost = 0;  // -0x800000 to 0x7fffff on the wire
    std::uint32_t extendedHighest = 0;
    std::uint32_t jitter = 0;
    std::uint32_t lastSr = 0;            // middle 32 bits of the last report's NTP time
    std::uint32_t delaySinceLastSr = 0;  // in 1/65536 s
};

struct TSenderInfo {
    std::uint64_t ntpTime = 0;  // seconds in the high 32 bits, fraction in the low
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
};

struct TSenderReport {
    std::uint32_t ssrc = 0;
    TSenderInfo info;
    std::vector<TReportBlock> blocks;
};

struct TReceiverReport {
    std::uint32_t ssrc = 0;
    std::vector<TReportBlock> blocks;
};

// A source leaving the session, and why (at most 255 bytes of text).
struct TGoodbye {
    std::vector<std::uint32_t> ssrcs;
    std::string reason;
};

// Each writes one packet at the start of out and returns its bytes, or 0
// (out untouched) when out is too small or there are more than 31 blocks. A
// cumulative loss beyond the 24-bit range is written clamped. For a compound
// packet, write the next one after the bytes returned.
std::size_t BuildSenderReport(const TSenderReport& report, std::span<std::uint8_t> out) noexcept;
std::size_t BuildReceiverReport(const TReceiverReport& report,
                                std::span<std::uint8_t> out) noexcept;
// Also 0 for more than 31 sources or a reason longer than 255 bytes. A
// goodbye follows a report in a compound: alone it is refused.
std::size_t BuildGoodbye(const TGoodbye& goodbye, std::span<std::uint8_t> out) noexcept;

enum class ERtcpRefusal {
    None,
    TooShort,        // empty, or bytes left over that cannot hold a packet header
    WrongVersion,    // a packet's version field is not 2
    LyingLength,     // a length field claims more bytes than the compound holds
    BadReportCount,  // the report blocks (a goodbye's sources, its reason) do not fit its length
    BadPadding,      // padding before the last packet, count 0, or more than the packet
    NotReportFirst,  // the compound does not begin with a sender or receiver report
};

// The name a log or report prints for a refusal, e.g. "lying length".
const char* RtcpRefusalName(ERtcpRefusal refusal) noexcept;

struct TRtcpCompound {
    std::vector<TSenderReport> senderReports;
    std::vector<TReceiverReport> receiverReports;
    std::vector<TGoodbye> goodbyes;
    std::size_t otherPackets = 0;  // every packet but the reports, goodbyes too
};

struct TRtcpParse {
    ERtcpRefusal refusal = ERtcpRefusal::None;
    std::size_t offset = 0;  // where the refused packet starts
    TRtcpCompound compound;  // complete only when refusal is None
    bool Ok() const noexcept { return refusal == ERtcpRefusal::None; }
};

TRtcpParse ParseRtcpCompound(std::span<const std::uint8_t> bytes);

// The middle 32 bits of a 64-bit NTP time, the form LSR and the arrival
// time take in the round trip.
constexpr std::uint32_t NtpMiddle(std::uint64_t ntpTime) noexcept {
    return static_cast<std::uint32_t>(ntpTime >> 16);
}

// The round trip in 1/65536 s that a report block arriving at arrivalMiddle
// (NtpMiddle of the local NTP time) gives: arrival less LSR less DLSR.
// Nothing when the peer has had no sender report yet (LSR 0) or the result
// would be negative (the clocks disagree).
std::optional<std::uint32_t> RtcpRoundTrip(std::uint32_t arrivalMiddle, std::uint32_t lastSr,
                                           std::uint32_t delaySinceLastSr) noexcept;

struct TRtcpIntervalInputs {
    std::uint32_t members = 1;  // including ourselves
    std::uint32_t senders = 0;
    double rtcpBandwidth = 0;  // octets per second given to RTCP
    bool weSent = false;
    double averageRtcpSize = 0;  // octets, as RtcpAverageSize keeps it
    bool initial = false;        // no report sent yet
};

inline constexpr double kRtcpMinimumSeconds = 5.0;

// Seconds until the next report. uniform is the caller's draw in [0, 1): the
// interval is spread over [0.5, 1.5) of the deterministic one, divided by
// e - 3/2 to make up for the timer reconsideration. The deterministic one
// is at least kRtcpMinimumSeconds (half of it before the first report).
double RtcpInterval(const TRtcpIntervalInputs& inputs, double uniform) noexcept;

// The running average packet size after one more RTCP packet (sent or
// received) of packetBytes, lower layers' headers included.
constexpr double RtcpAverageSize(double average, double packetBytes) noexcept {
    return average + (packetBytes - average) / 16.0;
}

}  // namespace tonvel::rtp
