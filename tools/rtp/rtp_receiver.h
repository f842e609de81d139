// What a receiver knows of one source's RTP stream, for its reception
// reports: which sequence numbers count (a new source, or one that jumped,
// must first send a short run in order), the extended highest sequence
// number, the packets expected and lost in all and since the last report,
// and the interarrival jitter.
//
// Invariant: until the first packet, and while a source is on probation,
// nothing is counted and Received() stays 0. Once counted, ExtendedHighest()
// only grows, except when the source restarts its numbering (two packets in
// a row after a large jump), which starts the counts over from that packet.
// One receiver serves one SSRC: packets of another are refused.
#pragma once

#include <cstdint>

#include "tools/rtp/rtp_packet.h"

namespace tonvel::rtp {

// The figures of one report block for this source.
struct TReceptionFigures {
    std::uint8_t fractionLost = 0;    // since the previous report, in 1/256
    std::int32_t cumulativeLost = 0;  // clamped to 24-bit signed
    std::uint32_t extendedHighest = 0;
    std::uint32_t jitter = 0;  // timestamp units
};

class CRtpReceiver {
public:
    // Counts one arrival. arrival is the local clock in the stream's RTP
    // timestamp units (it may wrap). Returns true when the packet counted:
    // false for a packet during probation, the first of a large jump, or
    // another source's.
    bool OnPacket(std::uint32_t arrival, const TRtpHeader& header) noexcept;

    // The figures for the next report; moves the loss interval on, so each
    // call's fraction covers the packets since the call before.
    TReceptionFigures MakeReport() noexcept;

    bool HasSource() const noexcept { return haveSource_; }
    std::uint32_t Ssrc() const noexcept { return ssrc_; }
    std::uint32_t ExtendedHighest() const noexcept { return cycles_ + maxSeq_; }
    std::uint32_t BaseSequence() const noexcept { return baseSeq_; }
    std::int64_t Expected() const noexcept;
    std::int64_t Received() const noexcept { return received_; }
    // Expected less received, clamped to what the 24-bit field carries
    // (duplicates can make it negative).
    std::int32_t CumulativeLost() const noexcept;
    std::uint32_t Jitter() const noexcept;

    static constexpr std::uint32_t kMaxDropout = 3000;
    static constexpr std::uint32_t kMaxMisorder = 100;
    static constexpr std::uint32_t kMinSequential = 2;

private:
    void StartCounting(std::uint16_t sequence) noexcept;
    bool UpdateSequence(std::uint16_t sequence) noexcept;
    void UpdateJitter(std::uint32_t arrival, std::uint32_t timestamp) noexcept;

    bool haveSource_ = false;
    std::uint32_t ssrc_ = 0;
    std::uint16_t maxSeq_ = 0;
    std::uint32_t cycles_ = 0;  // wraps counted, times 65536
    std::uint32_t baseSeq_ = 0;
    std::uint32_t badSeq_ = 0;  // the number a restart must continue with
    std::uint32_t probation_ = 0;
    std::int64_t received_ = 0;
    std::int64_t expectedPrior_ = 0;
    std::int64_t receivedPrior_ = 0;
    bool haveTransit_ = false;
    std::int32_t transit_ = 0;
    std::uint64_t jitter_ = 0;  // times 16; wide, so a hostile clock cannot wrap it
};

}  // namespace tonvel::rtp
