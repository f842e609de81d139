// Fuzz target for the SRTP receiver: whatever arrives, nothing that did not
// authenticate under the stream's key ever comes out, and a dropped packet
// leaves nothing of itself in the caller's buffer.
//
// Input: byte 0 picks RTP or RTCP (bit 0) and a way (bit 1):
//  - arbitrary bytes: the rest is unprotected as it is. A forged tag is out of
//    the fuzzer's reach, so what comes out must be a genuine packet: RTP
//    protected again by a fresh sender of the same key gives back exactly
//    the input; RTCP (whose index a fresh sender cannot repeat) keeps its
//    header and loses exactly its index word and tag.
//  - protected here: bytes 1-3 choose a bit to flip (bit 2 of byte 0 says
//    whether to flip it), the rest is a plain packet. The sender protects
//    it; unflipped, it must come back as it was; flipped anywhere (every byte
//    is covered by the tag), it must be dropped.
// The key is a fixed test key, never one of a call.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/srtp/srtp_session.h"

namespace {

using tonvel::tool::CSrtpMasterKey;
using tonvel::tool::CSrtpReceiver;
using tonvel::tool::CSrtpSender;
using tonvel::tool::kSrtpProtectHeadroom;

constexpr std::uint32_t kSsrc = 0x5EC0DE01;

void Require(bool condition) {
    if (!condition) std::abort();
}

CSrtpMasterKey TestKey() {
    std::array<std::uint8_t, tonvel::tool::kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    return CSrtpMasterKey::FromBytes(bytes);
}

// The SSRC an RTP (bytes 8-11) or RTCP (bytes 4-7) header names.
std::uint32_t SsrcOf(std::span<const std::uint8_t> p, bool rtcp) {
    const std::size_t at = rtcp ? 4 : 8;
    return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
           (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}

// Unprotects `packet`; on a drop the buffer must be clear.
std::optional<std::vector<std::uint8_t>> Unprotect(CSrtpReceiver& receiver, bool rtcp,
                                                   std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> out(packet.size() + 8, 0x5A);
    const auto length =
        rtcp ? receiver.UnprotectRtcp(packet, out) : receiver.UnprotectRtp(packet, out);
    if (!length) {
        Require(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(packet.size()),
                            [](std::uint8_t b) { return b == 0; }));
        Require(receiver.Drops().Total() == 1);
        return std::nullopt;
    }
    Require(*length <= packet.size());
    Require(receiver.Drops().Total() == 0);
    out.resize(*length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool rtcp = (data[0] & 1) != 0;
    const bool protectHere = (data[0] & 2) != 0;
    const bool flip = (data[0] & 4) != 0;
    static const CSrtpMasterKey key = TestKey();

    if (!protectHere) {
        const std::span<const std::uint8_t> packet(data + 1, size - 1);
        CSrtpReceiver receiver(key, kSsrc);
        const auto plain = Unprotect(receiver, rtcp, packet);
        if (!plain) return 0;
        if (rtcp) {
            Require(plain->size() + 14 == packet.size());
            Require(std::equal(plain->begin(), plain->begin() + 8, packet.begin()));
            return 0;
        }
        CSrtpSender sender(key, kSsrc);
        std::vector<std::uint8_t> again(plain->size() + kSrtpProtectHeadroom);
        const auto length = sender.ProtectRtp(*plain, again);
        Require(length && *length == packet.size());
        Require(std::equal(packet.begin(), packet.end(), again.begin()));
        return 0;
    }

    if (size < 4) return 0;
    const std::size_t flipAt = (std::size_t{data[1]} << 8) | data[2];
    const auto flipMask = static_cast<std::uint8_t>(1u << (data[3] & 7));
    const std::span<const std::uint8_t> plain(data + 4, size - 4);
    // The sender refuses another stream's packets; the stream's SSRC is the
    // one the packet names, when it names one.
    const std::uint32_t ssrc = plain.size() >= 12 ? SsrcOf(plain, rtcp) : kSsrc;
    CSrtpSender sender(key, ssrc);
    std::vector<std::uint8_t> secured(plain.size() + kSrtpProtectHeadroom);
    const auto length =
        rtcp ? sender.ProtectRtcp(plain, secured) : sender.ProtectRtp(plain, secured);
    if (!length) return 0;
    Require(*length > plain.size() && *length <= plain.size() + kSrtpProtectHeadroom);
    secured.resize(*length);
    if (flip) secured[flipAt % secured.size()] ^= flipMask;

    CSrtpReceiver receiver(key, ssrc);
    const auto back = Unprotect(receiver, rtcp, secured);
    if (flip) {
        Require(!back);
    } else {
        Require(back && std::equal(back->begin(), back->end(), plain.begin(), plain.end()));
    }
    return 0;
}
