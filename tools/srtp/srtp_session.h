// One direction of a secured RTP stream and its RTCP, through libsrtp2 with
// the suite AES_CM_128_HMAC_SHA1_80 (AES counter mode, an 80-bit HMAC-SHA1
// tag) and the stream's SSRC.
//
// Invariant: a receiver hands out only packets that authenticated and passed
// the replay check. Every other packet is dropped, counted by its cause, and
// its bytes in the caller's buffer are cleared, so nothing unauthenticated
// ever leaves Unprotect.
//
// The library is initialised once, when the first context of the process is
// made, and shut down once, at exit; contexts may be made and dropped on any
// thread. One context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/srtp/srtp_key.h"

namespace tonvel::tool {

// What protecting may add to a packet: the tag (and, for RTCP, the 4-byte
// index word), with libsrtp's own margin for a master key index. A protect
// output buffer must be this much larger than the packet.
inline constexpr std::size_t kSrtpProtectHeadroom = 16 + 128 + 4;
// The largest packet accepted, as libsrtp counts lengths in int and a UDP
// datagram is never larger.
inline constexpr std::size_t kSrtpMaxPacketBytes = 65535;

struct TSrtpDrops {
    std::uint64_t authFailure = 0;      // the tag did not match
    std::uint64_t replayOld = 0;        // behind the replay window
    std::uint64_t replayDuplicate = 0;  // seen already, within the window
    std::uint64_t other = 0;            // malformed, another SSRC, too long, a small buffer
    std::uint64_t Total() const { return authFailure + replayOld + replayDuplicate + other; }
};

class CSrtpContext;  // libsrtp's session, in srtp_session.cpp

class CSrtpSender {
public:
    // Throws std::runtime_error when libsrtp refuses the policy.
    CSrtpSender(const CSrtpMasterKey& key, std::uint32_t ssrc);
    ~CSrtpSender();
    CSrtpSender(CSrtpSender&&) noexcept;
    CSrtpSender& operator=(CSrtpSender&&) noexcept;

    // Copies `packet` into `out` and protects it there; `out` needs
    // packet.size() + kSrtpProtectHeadroom bytes. The protected length, or
    // empty when the packet is refused (malformed, another SSRC, a sequence
    // number already sent, a small buffer).
    std::optional<std::size_t> ProtectRtp(std::span<const std::uint8_t> packet,
                                          std::span<std::uint8_t> out);
    std::optional<std::size_t> ProtectRtcp(std::span<const std::uint8_t> packet,
                                           std::span<std::uint8_t> out);

private:
    std::unique_ptr<CSrtpContext> context_;
};

class CSrtpReceiver {
public:
    // Throws std::runtime_error when libsrtp refuses the policy.
    CSrtpReceiver(const CSrtpMasterKey& key, std::uint32_t ssrc);
    ~CSrtpReceiver();
    CSrtpReceiver(CSrtpReceiver&&) noexcept;
    CSrtpReceiver& operator=(CSrtpReceiver&&) noexcept;

    // Copies `packet` into `out` (at least packet.size() bytes) and
    // unprotects it there. The plain length, or empty when the packet was
    // dropped (then counted in Drops() and `out` cleared).
    std::optional<std::size_t> UnprotectRtp(std::span<const std::uint8_t> packet,
                                            std::span<std::uint8_t> out);
    std::optional<std::size_t> UnprotectRtcp(std::span<const std::uint8_t> packet,
                                             std::span<std::uint8_t> out);

    const TSrtpDrops& Drops() const { return drops_; }

private:
    std::unique_ptr<CSrtpContext> context_;
    TSrtpDrops drops_;
};

}  // namespace tonvel::tool
