// One RTP packet: built into the caller's buffer, and parsed from bytes off
// the network, which are untrusted. A parse either gives a view into those
// bytes (nothing is copied; the view lives as long as the bytes) or says why
// the packet was refused. The parse reads only inside the span it is given,
// whatever the header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tonvel::rtp {

inline constexpr std::size_t kRtpHeaderBytes = 12;
inline constexpr std::uint8_t kRtpVersion = 2;

struct TRtpHeader {
    bool marker = false;
    std::uint8_t payloadType = 0;  // 0 to 127
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
};

// Writes a version 2 header (no padding, extension or contributing sources)
// and the payload into out. Returns the bytes written, or 0 (out untouched)
// when out is too small or the payload type does not fit its 7 bits.
std::size_t BuildRtpPacket(const TRtpHeader& header, std::span<const std::uint8_t> payload,
                           std::span<std::uint8_t> out) noexcept;

enum class ERtpRefusal {
    None,
    TooShort,      // fewer bytes than the fixed header
    WrongVersion,  // version field is not 2
    BadCsrcCount,  // the contributing-source list runs past the end
    BadExtension,  // the extension header or its length runs past the end
    BadPadding,    // padding count 0, or more than the payload holds
};

// The name a log or report prints for a refusal, e.g. "bad padding".
const char* RtpRefusalName(ERtpRefusal refusal) noexcept;

struct TRtpView {
    TRtpHeader header;
    std::uint8_t csrcCount = 0;
    std::span<const std::uint8_t> csrcs;  // csrcCount 32-bit identifiers, raw bytes
    bool hasExtension = false;
    std::uint16_t extensionProfile = 0;
    std::span<const std::uint8_t> extension;  // the extension's words, without its header
    std::span<const std::uint8_t> payload;    // without padding
    std::uint8_t paddingBytes = 0;            // the count byte included
};

struct TRtpParse {
    ERtpRefusal refusal = ERtpRefusal::None;
    TRtpView view;  // meaningful only when refusal is None
    bool Ok() const noexcept { return refusal == ERtpRefusal::None; }
};

TRtpParse ParseRtpPacket(std::span<const std::uint8_t> bytes) noexcept;

// The i-th contributing source of a parsed view; i < view.csrcCount.
std::uint32_t RtpCsrc(const TRtpView& view, std::size_t i) noexcept;

}  // namespace tonvel::rtp
