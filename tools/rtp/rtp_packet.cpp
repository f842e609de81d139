// RTP framing. The parse walks the variable parts in header order (the
// contributing sources, the extension, then padding from the end) and checks
// each against the bytes still left before it reads it, so a header that
// lies about any of them is refused rather than followed.
#include "tools/rtp/rtp_packet.h"

#include <cstring>

#include "tools/rtp/byte_order.h"

namespace tonvel::rtp {

std::size_t BuildRtpPacket(const TRtpHeader& header, std::span<const std::uint8_t> payload,
                           std::span<std::uint8_t> out) noexcept {
    if (header.payloadType > 127) return 0;
    if (out.size() < kRtpHeaderBytes || payload.size() > out.size() - kRtpHeaderBytes) return 0;
    std::uint8_t* at = out.data();
    at[0] = kRtpVersion << 6;
    at[1] = static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | header.payloadType);
    Write16(at + 2, header.sequence);
    Write32(at + 4, header.timestamp);
    Write32(at + 8, header.ssrc);
    if (!payload.empty()) std::memcpy(at + kRtpHeaderBytes, payload.data(), payload.size());
    return kRtpHeaderBytes + payload.size();
}

const char* RtpRefusalName(ERtpRefusal refusal) noexcept {
    switch (refusal) {
        case ERtpRefusal::None:
            return "accepted";
        case ERtpRefusal::TooShort:
            return "too short";
        case ERtpRefusal::WrongVersion:
            return "wrong version";
        case ERtpRefusal::BadCsrcCount:
            return "bad source count";
        case ERtpRefusal::BadExtension:
            return "bad extension";
        case ERtpRefusal::BadPadding:
            return "bad padding";
    }
    return "unknown";
}

TRtpParse ParseRtpPacket(std::span<const std::uint8_t> bytes) noexcept {
    TRtpParse result;
    if (bytes.size() < kRtpHeaderBytes) {
        result.refusal = ERtpRefusal::TooShort;
        return result;
    }
    const std::uint8_t* at = bytes.data();
    if (at[0] >> 6 != kRtpVersion) {
        result.refusal = ERtpRefusal::WrongVersion;
        return result;
    }
    const bool padding = (at[0] & 0x20) != 0;
    const bool extension = (at[0] & 0x10) != 0;
    TRtpView& view = result.view;
    view.csrcCount = at[0] & 0x0f;
    view.header.marker = (at[1] & 0x80) != 0;
    view.header.payloadType = at[1] & 0x7f;
    view.header.sequence = Read16(at + 2);
    view.header.timestamp = Read32(at + 4);
    view.header.ssrc = Read32(at + 8);

    std::size_t used = kRtpHeaderBytes;
    const std::size_t csrcBytes = std::size_t{view.csrcCount} * 4;
    if (csrcBytes > bytes.size() - used) {
        result.refusal = ERtpRefusal::BadCsrcCount;
        return result;
    }
    view.csrcs = bytes.subspan(used, csrcBytes);
    used += csrcBytes;
    if (extension) {
        if (bytes.size() - used < 4) {
            result.refusal = ERtpRefusal::BadExtension;
            return result;
        }
        view.hasExtension = true;
        view.extensionProfile = Read16(at + used);
        const std::size_t words = Read16(at + used + 2);
        used += 4;
        if (words * 4 > bytes.size() - used) {
            result.refusal = ERtpRefusal::BadExtension;
            return result;
        }
        view.extension = bytes.subspan(used, words * 4);
        used += words * 4;
    }
    std::size_t end = bytes.size();
    if (padding) {
        // The count byte counts itself, so 0 is never valid; and padding
        // eats only payload, never the header parts before it.
        const std::uint8_t count = bytes[end - 1];
        if (count == 0 || count > end - used) {
            result.refusal = ERtpRefusal::BadPadding;
            return result;
        }
        view.paddingBytes = count;
        end -= count;
    }
    view.payload = bytes.subspan(used, end - used);
    return result;
}

std::uint32_t RtpCsrc(const TRtpView& view, std::size_t i) noexcept {
    return Read32(view.csrcs.data() + i * 4);
}

}  // namespace tonvel::rtp
