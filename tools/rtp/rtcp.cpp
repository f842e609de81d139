// RTCP reports. The compound parse checks each packet header in turn: the
// version, then the length (in 32-bit words less one) against the bytes
// left, then the report count against that length, and reads blocks only
// inside it. Bytes after the blocks inside the length are profile
// extensions and are stepped over. Only the last packet may carry padding,
// since padding is meant to pad the compound as a whole.
//
// The interval: the RTCP bandwidth is shared among the members, with a
// quarter kept for the senders while they are at most a quarter of the
// members, so that each side's reports keep coming at a rate that does not
// depend on how many of the other side there are.
#include "tools/rtp/rtcp.h"

#include <algorithm>

#include "tools/rtp/byte_order.h"

namespace tonvel::rtp {

namespace {

// Turns report structures into wire packets and back, and works out round trips and report timing.
// Both report builders go through one shared routine that sizes the packet, checks the room and
// only then writes header, sender info and blocks. The parser walks a compound with the same
// layout constants, appending to its result as packets pass their checks, and stops at the first
// refusal. The timing functions work on their arguments alone; no state is kept between calls.
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kSenderInfoBytes = 20;
constexpr std::uint8_t kVersion = 2;

// The length field counts 32-bit words less one, so bytes must be a nonzero multiple of 4: 32
// bytes are written as 7. The count shares its byte with the version and padding bits, so callers
// must keep it at 31 or below.
void WriteHeader(std::uint8_t* at, std::size_t count, std::uint8_t type, std::size_t bytes) {
    at[0] = static_cast<std::uint8_t>(kVersion << 6 | count);
    at[1] = type;
    Write16(at + 2, static_cast<std::uint16_t>(bytes / 4 - 1));
}

// Fills exactly kRtcpBlockBytes; the caller has checked the room. The loss is clamped before
// masking, since masking alone would turn a large positive loss into a negative one. A loss of -1
// goes out as 0xffffff.
void WriteBlock(std::uint8_t* at, const TReportBlock& block) {
    const std::int32_t lost = std::clamp<std::int32_t>(block.cumulativeLost, -0x800000, 0x7fffff);
    Write32(at, block.ssrc);
    at[4] = block.fractionLost;
    Write24(at + 5, static_cast<std::uint32_t>(lost) & 0xffffff);
    Write32(at + 8, block.extendedHighest);
    Write32(at + 12, block.jitter);
    Write32(at + 16, block.lastSr);
    Write32(at + 20, block.delaySinceLastSr);
}

TReportBlock ReadBlock(const std::uint8_t* at) {
    TReportBlock block;
    block.ssrc = Read32(at);
    block.fractionLost = at[4];
    // The field is two's complement in 24 bits. For 0xffffff the flip of bit 23 gives 0x7fffff,
    // and taking away 0x800000 leaves -1; for 5 the two steps cancel out and 5 remains.
    const std::uint32_t lost = Read24(at + 5);
    // Sign-extend the 24-bit field.
    block.cumulativeLost = static_cast<std::int32_t>(lost ^ 0x800000) - 0x800000;
    block.extendedHighest = Read32(at + 8);
    block.jitter = Read32(at + 12);
    block.lastSr = Read32(at + 16);
    block.delaySinceLastSr = Read32(at + 20);
    return block;
}

// A null info means no sender section, which is the only difference in layout between the two
// report types. The size is settled before the first write, so a return of 0 leaves out as it was.
// A sender report with one block takes 4 + 4 + 20 + 24 = 52 bytes.
std::size_t BuildReport(std::uint8_t type, std::uint32_t ssrc, const TSenderInfo* info,
                        const std::vector<TReportBlock>& blocks, std::span<std::uint8_t> out) {
    if (blocks.size() > kRtcpMaxBlocks) return 0;
    const std::size_t bytes = kHeaderBytes + 4 + (info != nullptr ? kSenderInfoBytes : 0) +
                              blocks.size() * kRtcpBlockBytes;
    if (out.size() < bytes) return 0;
    std::uint8_t* at = out.data();
    WriteHeader(at, blocks.size(), type, bytes);
    Write32(at + 4, ssrc);
    at += 8;
    if (info != nullptr) {
        Write32(at, static_cast<std::uint32_t>(info->ntpTime >> 32));
        Write32(at + 4, static_cast<std::uint32_t>(info->ntpTime));
        Write32(at + 8, info->rtpTimestamp);
        Write32(at + 12, info->packetCount);
        Write32(at + 16, info->octetCount);
        at += kSenderInfoBytes;
    }
    for (const TReportBlock& block : blocks) {
        WriteBlock(at, block);
        at += kRtcpBlockBytes;
    }
    return bytes;
}

}  // namespace

std::size_t BuildSenderReport(const TSenderReport& report, std::span<std::uint8_t> out) noexcept {
    return BuildReport(kRtcpSenderReport, report.ssrc, &report.info, report.blocks, out);
}

std::size_t BuildReceiverReport(const TReceiverReport& report,
                                std::span<std::uint8_t> out) noexcept {
    return BuildReport(kRtcpReceiverReport, report.ssrc, nullptr, report.blocks, out);
}

std::size_t BuildGoodbye(const TGoodbye& goodbye, std::span<std::uint8_t> out) noexcept {
    // The source count has five bits in the header and the reason's length has a single byte,
    // hence the two limits.
    if (goodbye.ssrcs.size() > kRtcpMaxBlocks || goodbye.reason.size() > 255) return 0;
    std::size_t bytes = kHeaderBytes + 4 * goodbye.ssrcs.size();
    // The length byte and the text are rounded up to whole words: a 5-byte reason takes (1 + 5 +
    // 3) / 4 * 4 = 8 bytes. An empty reason adds nothing, not even a length byte.
    if (!goodbye.reason.empty()) bytes += (1 + goodbye.reason.size() + 3) / 4 * 4;
    if (out.size() < bytes) return 0;
    std::uint8_t* at = out.data();
    std::fill(at, at + bytes, std::uint8_t{0});  // the reason's own padding is zeros
    WriteHeader(at, goodbye.ssrcs.size(), kRtcpGoodbye, bytes);
    for (std::size_t i = 0; i < goodbye.ssrcs.size(); ++i)
        Write32(at + kHeaderBytes + 4 * i, goodbye.ssrcs[i]);
    if (!goodbye.reason.empty()) {
        std::uint8_t* reason = at + kHeaderBytes + 4 * goodbye.ssrcs.size();
        reason[0] = static_cast<std::uint8_t>(goodbye.reason.size());
        std::copy(goodbye.reason.begin(), goodbye.reason.end(), reason + 1);
    }
    return bytes;
}

const char* RtcpRefusalName(ERtcpRefusal refusal) noexcept {
    switch (refusal) {
        case ERtcpRefusal::None:
            return "accepted";
        case ERtcpRefusal::TooShort:
            return "too short";
        case ERtcpRefusal::WrongVersion:
            return "wrong version";
        case ERtcpRefusal::LyingLength:
            return "lying length";
        case ERtcpRefusal::BadReportCount:
            return "bad report count";
        case ERtcpRefusal::BadPadding:
            return "bad padding";
        case ERtcpRefusal::NotReportFirst:
            return "not a report first";
    }
    return "unknown";
}

TRtcpParse ParseRtcpCompound(std::span<const std::uint8_t> bytes) {
    TRtcpParse result;
    // Returns a copy of result, so a refused parse still carries the packets read before the
    // refusal.
    const auto refuse = [&result](ERtcpRefusal refusal, std::size_t offset) {
        result.refusal = refusal;
        result.offset = offset;
        return result;
    };
    if (bytes.empty()) return refuse(ERtcpRefusal::TooShort, 0);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t left = bytes.size() - offset;
        if (left < kHeaderBytes) return refuse(ERtcpRefusal::TooShort, offset);
        const std::uint8_t* at = bytes.data() + offset;
        if (at[0] >> 6 != kVersion) return refuse(ERtcpRefusal::WrongVersion, offset);
        const bool padding = (at[0] & 0x20) != 0;
        const std::size_t count = at[0] & 0x1f;
        const std::uint8_t type = at[1];
        // At least 4 even when the field is 0, so each pass of the loop moves offset forward and
        // the walk ends.
        const std::size_t length = (std::size_t{Read16(at + 2)} + 1) * 4;
        if (length > left) return refuse(ERtcpRefusal::LyingLength, offset);
        const bool report = type == kRtcpSenderReport || type == kRtcpReceiverReport;
        if (offset == 0 && !report) return refuse(ERtcpRefusal::NotReportFirst, offset);
        // From here body bounds what may be read as content, while length still decides where the
        // next packet starts.
        std::size_t body = length;
        if (padding) {
            // A length short of what is left means another packet follows, and then padding is not
            // allowed.
            if (length != left) return refuse(ERtcpRefusal::BadPadding, offset);
            const std::uint8_t pad = at[length - 1];
            // The last byte counts the padding, itself included. It may take everything after the
            // header but not the header, so body stays at 4 or more. With length 12 and pad 4,
            // body becomes 8.
            if (pad == 0 || pad > length - kHeaderBytes) {
                return refuse(ERtcpRefusal::BadPadding, offset);
            }
            body -= pad;
        }
        if (report) {
            const std::size_t fixed =
                kHeaderBytes + 4 + (type == kRtcpSenderReport ? kSenderInfoBytes : 0);
            // The first test must come first: it keeps body - fixed from wrapping to a huge value.
            // A sender report with body 52 has 24 bytes after its fixed 28, so a count of 1 fits
            // and 2 is refused.
            if (body < fixed || count * kRtcpBlockBytes > body - fixed) {
                return refuse(ERtcpRefusal::BadReportCount, offset);
            }
            const std::uint32_t ssrc = Read32(at + 4);
            const std::uint8_t* block = at + 8;
            // Points into the report just appended. It stays valid through the block loop because
            // nothing is added to the report vectors until the next packet.
            std::vector<TReportBlock>* blocks = nullptr;
            if (type == kRtcpSenderReport) {
                TSenderReport& sr = result.compound.senderReports.emplace_back();
                sr.ssrc = ssrc;
                sr.info.ntpTime = std::uint64_t{Read32(block)} << 32 | Read32(block + 4);
                sr.info.rtpTimestamp = Read32(block + 8);
                sr.info.packetCount = Read32(block + 12);
                sr.info.octetCount = Read32(block + 16);
                block += kSenderInfoBytes;
                blocks = &sr.blocks;
            } else {
                TReceiverReport& rr = result.compound.receiverReports.emplace_back();
                rr.ssrc = ssrc;
                blocks = &rr.blocks;
            }
            for (std::size_t i = 0; i < count; ++i, block += kRtcpBlockBytes) {
                blocks->push_back(ReadBlock(block));
            }
        } else {
            // Subtracting the header cannot wrap, since body is never below 4. The goodbye is
            // built in a local and appended only once its reason fits too, so a refused one leaves
            // no entry.
            if (type == kRtcpGoodbye) {
                // The sources, then an optional reason: a length and its text.
                if (count * 4 > body - kHeaderBytes)
                    return refuse(ERtcpRefusal::BadReportCount, offset);
                TGoodbye goodbye;
                for (std::size_t i = 0; i < count; ++i)
                    goodbye.ssrcs.push_back(Read32(at + kHeaderBytes + 4 * i));
                const std::size_t reasonAt = kHeaderBytes + 4 * count;
                if (reasonAt < body) {
                    // Only this many bytes become text; zeros that fill up the last word stay out
                    // of the reason.
                    const std::size_t reasonBytes = at[reasonAt];
                    if (reasonAt + 1 + reasonBytes > body)
                        return refuse(ERtcpRefusal::BadReportCount, offset);
                    goodbye.reason.assign(reinterpret_cast<const char*>(at + reasonAt + 1),
                                          reasonBytes);
                }
                result.compound.goodbyes.push_back(std::move(goodbye));
            }
            ++result.compound.otherPackets;
        }
        offset += length;
    }
    return result;
}

std::optional<std::uint32_t> RtcpRoundTrip(std::uint32_t arrivalMiddle, std::uint32_t lastSr,
                                           std::uint32_t delaySinceLastSr) noexcept {
    if (lastSr == 0) return std::nullopt;
    // Unsigned subtraction stays right when the 32-bit time wraps between the two moments. With
    // arrival 0x30000, lastSr 0x10000 and a delay of 0x8000, the result is 0x20000 - 0x8000 =
    // 0x18000, or 1.5 s.
    const std::uint32_t sinceReport = arrivalMiddle - lastSr;
    // A wrapped difference (arrival before the report) is taken as the
    // clocks disagreeing, not as a day-long round trip.
    if (sinceReport >= 0x80000000u || delaySinceLastSr > sinceReport) return std::nullopt;
    return sinceReport - delaySinceLastSr;
}

double RtcpInterval(const TRtcpIntervalInputs& inputs, double uniform) noexcept {
    constexpr double kSenderShare = 0.25;
    constexpr double kReceiverShare = 1.0 - kSenderShare;
    // e - 3/2: the reconsidered timer otherwise fires early on average.
    constexpr double kCompensation = 2.71828 - 1.5;
    const double minimum = inputs.initial ? kRtcpMinimumSeconds / 2 : kRtcpMinimumSeconds;
    double bandwidth = inputs.rtcpBandwidth;
    double members = inputs.members;
    // With 20 members and 2 senders, 2 is within 5, so a sender shares a quarter of the bandwidth
    // with 2 and a receiver shares three quarters with 18. Above a quarter, all members share the
    // whole. The condition also keeps members less senders from going negative.
    if (inputs.senders <= inputs.members * kSenderShare) {
        if (inputs.weSent) {
            bandwidth *= kSenderShare;
            members = inputs.senders;
        } else {
            bandwidth *= kReceiverShare;
            members = static_cast<double>(inputs.members) - inputs.senders;
        }
    }
    double seconds = minimum;
    // Without bandwidth the minimum stands, which also avoids a division by zero.
    if (bandwidth > 0) seconds = std::max(minimum, inputs.averageRtcpSize * members / bandwidth);
    // A draw outside the range is pulled to its edge, so the spread holds. At a deterministic 5 s,
    // draws from 0 to 1 give about 2.05 s to 6.16 s.
    const double draw = std::clamp(uniform, 0.0, 1.0);
    return seconds * (draw + 0.5) / kCompensation;
}

}  // namespace tonvel::rtp
