// Fuzz target for a call's receiving RTP session (UnpackFrame and TakeRtcp,
// SRTP's unprotect included): every datagram is either handed on or counted
// once under a drop, and nothing that did not authenticate is handed on.
//
// Input: byte 0 chooses the session: bit 0 keyed (SRTP) or plain, bits 3-4
// the codec; bit 1 the way:
//  - arbitrary: the rest is a series of datagrams, each a length byte and
//    that many bytes (127: all that is left); the length byte's top bit
//    sends it to TakeRtcp, else to UnpackFrame. A forged tag is out of the
//    fuzzer's reach: a frame handed on by a keyed session must be one that
//    libsrtp alone, under the same key, also authenticates, and carry the
//    session's SSRC, payload type and at most the codec's largest frame.
//  - protected here: bytes 1-3 choose a bit to flip (bit 2 of byte 0 says
//    whether), bit 5 of byte 0 RTCP, the rest is a frame's payload. The
//    far session packs the frame (or makes its report); unflipped, it must be
//    taken as it was; flipped anywhere in a keyed datagram (the tag covers
//    every byte), it must be dropped.
// The keys are fixed test keys, never one of a call.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/rtp/rtp_packet.h"
#include "tools/srtp/srtp_session.h"
#include "tools/tonvel/call_rtp.h"

namespace {

using namespace tonvel::tool;

constexpr std::uint32_t kSsrcFar = 0x0FA40001, kSsrcNear = 0x0EA40002;
constexpr std::int32_t kCodecs[4] = {4, 9, 10, 11};

void Require(bool condition) {
    if (!condition) std::abort();
}

CSrtpMasterKey TestKey(std::uint8_t seed) {
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed ^ (i * 37));
    return CSrtpMasterKey::FromBytes(bytes);
}

// The far end (it sends what the near end receives) and the near end.
TRtpSessionConfig Config(bool near, bool keyed, std::int32_t codecId) {
    TRtpSessionConfig config;
    config.localSsrc = near ? kSsrcNear : kSsrcFar;
    config.remoteSsrc = near ? kSsrcFar : kSsrcNear;
    config.codecId = codecId;
    config.firstSequence = 0xFFF0;
    config.firstTimestamp = 77;
    if (keyed) {
        static const CSrtpMasterKey farToNear = TestKey(0x3C), nearToFar = TestKey(0xC3);
        config.sendKey = near ? nearToFar : farToNear;
        config.receiveKey = near ? farToNear : nearToFar;
    }
    return config;
}

std::size_t LargestFrame(std::int32_t codecId) {
    return codecId == 4 ? 80 : 1275;
}

// Everything given to the session is handed on or dropped, once.
void RequireAllCounted(const CRtpSession& session, std::uint64_t given) {
    const TRtpFigures figures = session.Figures();
    Require(figures.packetsAccepted + figures.rtcpReceived + figures.drops.Total() == given);
}

void Arbitrary(bool keyed, std::int32_t codecId, std::span<const std::uint8_t> rest) {
    CRtpSession near(Config(true, keyed, codecId));
    const auto payloadType = RtpPayloadType(codecId);
    std::uint64_t given = 0, ms = 0;
    while (!rest.empty()) {
        const bool rtcp = (rest[0] & 0x80) != 0;
        // A length of 127 takes all that is left, so that long inputs reach
        // the larger packets too.
        const std::size_t asked = rest[0] & 0x7F;
        const std::size_t bytes =
            asked == 0x7F ? rest.size() - 1 : std::min(asked, rest.size() - 1);
        const std::span<const std::uint8_t> datagram = rest.subspan(1, bytes);
        rest = rest.subspan(1 + bytes);
        ms += 20;
        ++given;
        if (rtcp) {
            near.TakeRtcp(ms, VirtualNtpTime(ms), datagram);
        } else if (const auto frame = near.UnpackFrame(ms, datagram)) {
            std::vector<std::uint8_t> plain(datagram.begin(), datagram.end());
            if (keyed) {
                CSrtpReceiver alone(*Config(true, true, codecId).receiveKey, kSsrcFar);
                std::vector<std::uint8_t> out(std::max<std::size_t>(1, datagram.size()));
                const auto unprotected = alone.UnprotectRtp(datagram, out);
                Require(unprotected.has_value());
                plain.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*unprotected));
            }
            const auto header = tonvel::rtp::ParseRtpPacket(plain);
            Require(header.Ok());
            Require(header.view.header.ssrc == kSsrcFar);
            Require(header.view.header.payloadType == *payloadType);
            Require(header.view.header.sequence == frame->sequence);
            Require(std::equal(frame->payload.begin(), frame->payload.end(),
                               header.view.payload.begin(), header.view.payload.end()));
            Require(frame->payload.size() <= LargestFrame(codecId));
        }
        RequireAllCounted(near, given);
    }
}

void ProtectedHere(bool keyed, std::int32_t codecId, bool rtcp, bool flip, std::size_t flipAt,
                   std::uint8_t flipMask, std::span<const std::uint8_t> payload) {
    CRtpSession far(Config(false, keyed, codecId));
    CRtpSession near(Config(true, keyed, codecId));
    std::vector<std::uint8_t> datagram;
    if (rtcp) {
        // A sender report with a block: the far end sent and heard.
        far.PackFrame(0, payload.first(std::min<std::size_t>(payload.size(), 80)));
        datagram = far.MakeRtcp(5000, VirtualNtpTime(5000));
    } else {
        const auto packed = far.PackFrame(3, payload);
        datagram.assign(packed.begin(), packed.end());
    }
    if (datagram.empty()) return;
    if (flip) datagram[flipAt % datagram.size()] ^= flipMask;
    if (rtcp) {
        near.TakeRtcp(5040, VirtualNtpTime(5040), datagram);
        const TRtpFigures figures = near.Figures();
        if (keyed && flip) Require(figures.rtcpReceived == 0 && figures.drops.Total() == 1);
        if (!flip) Require(figures.rtcpReceived == 1 && figures.drops.Total() == 0);
        RequireAllCounted(near, 1);
        return;
    }
    const auto frame = near.UnpackFrame(40, datagram);
    RequireAllCounted(near, 1);
    if (keyed && flip) {
        Require(!frame);
        return;
    }
    if (flip) return;
    const bool fits = payload.size() <= LargestFrame(codecId);
    Require(frame.has_value() == fits);
    if (frame)
        Require(std::equal(frame->payload.begin(), frame->payload.end(), payload.begin(),
                           payload.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool keyed = (data[0] & 1) != 0;
    const bool protectHere = (data[0] & 2) != 0;
    const bool flip = (data[0] & 4) != 0;
    const std::int32_t codecId = kCodecs[(data[0] >> 3) & 3];
    const bool rtcp = (data[0] & 0x20) != 0;
    if (!protectHere) {
        Arbitrary(keyed, codecId, std::span<const std::uint8_t>(data + 1, size - 1));
        return 0;
    }
    if (size < 4) return 0;
    const std::size_t flipAt = (std::size_t{data[1]} << 8) | data[2];
    const auto flipMask = static_cast<std::uint8_t>(1u << (data[3] & 7));
    ProtectedHere(keyed, codecId, rtcp, flip, flipAt, flipMask,
                  std::span<const std::uint8_t>(data + 4, size - 4));
    return 0;
}
