// Sequence validation: a packet counts when it is within kMaxDropout ahead
// of the highest so far (a wrap of the 16-bit number adds a cycle) or within
// kMaxMisorder behind it (late or duplicate: counted, the highest stays). A
// larger jump is taken for a restarted source only when the very next packet
// follows it; a lone one is dropped. A new source counts only after
// kMinSequential packets in order, so a stray packet does not start a
// stream.
//
// Loss: expected is the extended highest less the first counted number, plus
// one; lost is expected less received. The fraction for a report covers the
// interval since the previous one and is 0 when packets were duplicated
// rather than lost.
//
// Jitter: the transit time (arrival less timestamp) of each counted packet
// against the previous one's; the absolute difference moves the estimate by
// 1/16 of its distance. Kept times 16 so the integer form loses nothing.
#include "tools/rtp/rtp_receiver.h"

#include <algorithm>

namespace tonvel::rtp {

namespace {
constexpr std::uint32_t kSequenceMod = 1u << 16;
}  // namespace

void CRtpReceiver::StartCounting(std::uint16_t sequence) noexcept {
    baseSeq_ = sequence;
    maxSeq_ = sequence;
    badSeq_ = kSequenceMod + 1;  // no number matches until a jump sets it
    cycles_ = 0;
    received_ = 0;
    receivedPrior_ = 0;
    expectedPrior_ = 0;
}

bool CRtpReceiver::UpdateSequence(std::uint16_t sequence) noexcept {
    const std::uint16_t delta = static_cast<std::uint16_t>(sequence - maxSeq_);
    if (probation_ > 0) {
        if (sequence == static_cast<std::uint16_t>(maxSeq_ + 1)) {
            --probation_;
            maxSeq_ = sequence;
            if (probation_ == 0) {
                StartCounting(sequence);
                ++received_;
                return true;
            }
        } else {
            probation_ = kMinSequential - 1;
            maxSeq_ = sequence;
        }
        return false;
    }
    if (delta < kMaxDropout) {
        if (sequence < maxSeq_) cycles_ += kSequenceMod;
        maxSeq_ = sequence;
    } else if (delta <= kSequenceMod - kMaxMisorder) {
        if (sequence != badSeq_) {
            badSeq_ = (sequence + 1u) & (kSequenceMod - 1);
            return false;
        }
        // Two in a row after the jump: the source restarted its numbers.
        // Its timestamps may have restarted too, so the jitter's last
        // transit is forgotten rather than compared across the jump.
        StartCounting(sequence);
        haveTransit_ = false;
    }
    ++received_;
    return true;
}

void CRtpReceiver::UpdateJitter(std::uint32_t arrival, std::uint32_t timestamp) noexcept {
    const auto transit = static_cast<std::int32_t>(arrival - timestamp);
    if (haveTransit_) {
        const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(transit) -
                                                 static_cast<std::uint32_t>(transit_));
        const std::uint32_t magnitude =
            d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
        jitter_ = jitter_ + magnitude - ((jitter_ + 8) >> 4);
    }
    transit_ = transit;
    haveTransit_ = true;
}

bool CRtpReceiver::OnPacket(std::uint32_t arrival, const TRtpHeader& header) noexcept {
    if (!haveSource_) {
        haveSource_ = true;
        ssrc_ = header.ssrc;
        StartCounting(header.sequence);
        maxSeq_ = static_cast<std::uint16_t>(header.sequence - 1);
        probation_ = kMinSequential;
    } else if (header.ssrc != ssrc_) {
        return false;
    }
    if (!UpdateSequence(header.sequence)) return false;
    UpdateJitter(arrival, header.timestamp);
    return true;
}

std::uint32_t CRtpReceiver::Jitter() const noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(jitter_ >> 4, 0xffffffffu));
}

std::int64_t CRtpReceiver::Expected() const noexcept {
    if (received_ == 0) return 0;
    return std::int64_t{ExtendedHighest()} - std::int64_t{baseSeq_} + 1;
}

std::int32_t CRtpReceiver::CumulativeLost() const noexcept {
    const std::int64_t lost = Expected() - received_;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(lost, -0x800000, 0x7fffff));
}

TReceptionFigures CRtpReceiver::MakeReport() noexcept {
    TReceptionFigures figures;
    const std::int64_t expected = Expected();
    const std::int64_t expectedInterval = expected - expectedPrior_;
    const std::int64_t receivedInterval = received_ - receivedPrior_;
    expectedPrior_ = expected;
    receivedPrior_ = received_;
    const std::int64_t lostInterval = expectedInterval - receivedInterval;
    if (expectedInterval > 0 && lostInterval > 0) {
        figures.fractionLost = static_cast<std::uint8_t>(
            std::min<std::int64_t>(255, (lostInterval << 8) / expectedInterval));
    }
    figures.cumulativeLost = CumulativeLost();
    figures.extendedHighest = ExtendedHighest();
    figures.jitter = Jitter();
    return figures;
}

}  // namespace tonvel::rtp
