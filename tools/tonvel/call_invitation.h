// The invitation to a call across processes: one line that the listening
// side prints (or writes to a file) and the connecting side is given, out
// of band, before any packet flows:
//
//   tonvel-invite/1 addr=<ip> port=<P> codec=<id> frame=<ms> ssrc=<S>
//     peer-ssrc=<S'> crypto="<a=crypto value>" peer-crypto="<a=crypto value>"
//
// (one line; `plain` in place of the two crypto fields for plain RTP). The
// listener draws everything: its own SSRC and the connector's, the key of
// each direction (`crypto` protects what the listener sends, `peer-crypto`
// what the connector sends), since the connector has no way back to it
// before media flows. Media go to P, RTCP to P + 1.
//
// Invariant: a parsed invitation is whole and consistent (every field once,
// a specific address, both ports in range, two different SSRCs, both keys
// or none, two different keys), and no refusal's text carries a byte of a
// key: a refusal names a field only by a name it knows, else by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/srtp/srtp_key.h"

namespace tonvel::tool {

inline constexpr std::string_view kInvitationMagic = "tonvel-invite/1";

struct TInvitation {
    std::string address;  // numeric IPv4 or IPv6, as written
    std::uint16_t port = 0;
    std::int32_t codecId = 9;
    std::uint32_t frameMs = 20;
    std::uint32_t ssrc = 0;      // the listener's
    std::uint32_t peerSsrc = 0;  // the connector's
    // Both or neither: listener to connector, connector to listener.
    std::optional<TSrtpCryptoAttribute> crypto, peerCrypto;
    bool Secured() const { return crypto.has_value(); }
};

// A fresh invitation: the SSRCs and (unless plain) both keys from the
// system's random source. Throws std::runtime_error when it fails.
TInvitation NewInvitation(std::string address, std::uint16_t port, std::int32_t codecId,
                          std::uint32_t frameMs, bool plain);

// The one line, without its newline.
std::string FormatInvitation(const TInvitation& invitation);

struct TInvitationParse {
    std::optional<TInvitation> invitation;  // empty when refused
    std::string error;                      // why; never a key byte
};
TInvitationParse ParseInvitation(std::string_view line);

// Writes the line (and a newline) to `path`, readable by its owner only: made
// under a fresh name beside it (O_EXCL, O_NOFOLLOW) and renamed over it, so
// no other user's file or link is ever written through. Refuses a target
// that exists and is not a regular file of ours. Throws std::runtime_error.
void WriteInvitationFile(const std::string& path, const std::string& line);

// The line from a file, or from standard input for "-": the first line, at
// most a few kilobytes; anything after it but blank lines is refused.
// Throws std::runtime_error with the reason (never the content).
std::string ReadInvitation(const std::string& path);

}  // namespace tonvel::tool
