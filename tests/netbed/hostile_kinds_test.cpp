// What each kind of hostile datagram does to a receiver of secured RTP that
// has already taken the genuine packets it was made from, and to a plain RTP
// parse: which check refuses it, every time. The network test counts the
// same causes in a call's report; this pins them without a network.
//
// Also: the kinds are the same bytes for the same seed, keep to their
// sizes, and leave the receiver able to take the genuine stream on; the
// capture's file and the datagrams picked out of IP packets; the program
// itself on the loopback, and the command lines it refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/hostile/capture_file.h"
#include "tools/hostile/hostile_kinds.h"
#include "tools/hostile/udp_payload.h"
#include "tools/rtp/byte_order.h"
#include "tools/rtp/rtcp.h"
#include "tools/rtp/rtp_packet.h"
#include "tools/srtp/srtp_session.h"

namespace tonvel::hostile {
namespace {

using tool::CSrtpMasterKey;
using tool::CSrtpReceiver;
using tool::CSrtpSender;
using tool::TSrtpDrops;

constexpr std::uint32_t kSsrc = 0x7A11C0DE;
constexpr std::uint8_t kPayloadType = 96;
constexpr std::size_t kFrameBytes = 80;      // 20 ms of G.726-32
constexpr std::size_t kStream = 300;         // genuine packets the receiver takes first
constexpr std::size_t kCaptured = 50;        // of which the earliest are captured
constexpr std::size_t kFloodChecked = 2500;  // past the spread of fresh numbers, twice

CSrtpMasterKey FixedKey() {
    std::array<std::uint8_t, tool::kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(3 + i * 7);
    return CSrtpMasterKey::FromBytes(bytes);
}

TDatagram PlainPacket(std::uint16_t sequence) {
    rtp::TRtpHeader header;
    header.payloadType = kPayloadType;
    header.sequence = sequence;
    header.timestamp = 160u * sequence;
    header.ssrc = kSsrc;
    std::vector<std::uint8_t> payload(kFrameBytes);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(sequence * 3 + i);
    TDatagram out(rtp::kRtpHeaderBytes + kFrameBytes);
    out.resize(rtp::BuildRtpPacket(header, payload, out));
    return out;
}

// The cause a drop was counted under, from the counts before and after.
enum class ECause { None, Auth, ReplayOld, ReplayDuplicate, Other };

const char* CauseName(ECause c) {
    switch (c) {
        case ECause::None:
            return "accepted";
        case ECause::Auth:
            return "auth";
        case ECause::ReplayOld:
            return "replay old";
        case ECause::ReplayDuplicate:
            return "replay duplicate";
        case ECause::Other:
            return "other";
    }
    return "?";
}

ECause Counted(const TSrtpDrops& before, const TSrtpDrops& after) {
    if (after.authFailure > before.authFailure) return ECause::Auth;
    if (after.replayOld > before.replayOld) return ECause::ReplayOld;
    if (after.replayDuplicate > before.replayDuplicate) return ECause::ReplayDuplicate;
    if (after.other > before.other) return ECause::Other;
    return ECause::None;
}

// A receiver that took the first kStream genuine packets (and one report),
// with the earliest kCaptured of them as a capture saw them.
class HostileAtSrtp : public ::testing::Test {
protected:
    HostileAtSrtp() : sender_(FixedKey(), kSsrc), receiver_(FixedKey(), kSsrc) {
        for (std::size_t i = 0; i < kStream + 100; ++i) {
            TDatagram plain = PlainPacket(static_cast<std::uint16_t>(1000 + i));
            TDatagram out(plain.size() + tool::kSrtpProtectHeadroom);
            out.resize(sender_.ProtectRtp(plain, out).value());
            stream_.push_back(out);
        }
        for (std::size_t i = 0; i < kStream; ++i) EXPECT_EQ(Take(stream_[i]), ECause::None);
        captured_.assign(stream_.begin(), stream_.begin() + kCaptured);
        std::array<std::uint8_t, 64> report{};
        const std::size_t bytes = rtp::BuildReceiverReport({kSsrc, {}}, report);
        TDatagram out(bytes + tool::kSrtpProtectHeadroom);
        out.resize(sender_.ProtectRtcp({report.data(), bytes}, out).value());
        EXPECT_EQ(TakeRtcp(out), ECause::None);
    }

    ECause Take(const TDatagram& d) {
        const TSrtpDrops before = receiver_.Drops();
        TDatagram out(d.size() + 16);
        const bool taken = receiver_.UnprotectRtp(d, out).has_value();
        const ECause cause = Counted(before, receiver_.Drops());
        EXPECT_EQ(taken, cause == ECause::None);
        return cause;
    }
    ECause TakeRtcp(const TDatagram& d) {
        const TSrtpDrops before = receiver_.Drops();
        TDatagram out(d.size() + 16);
        const bool taken = receiver_.UnprotectRtcp(d, out).has_value();
        const ECause cause = Counted(before, receiver_.Drops());
        EXPECT_EQ(taken, cause == ECause::None);
        return cause;
    }

    CSrtpSender sender_;
    CSrtpReceiver receiver_;
    std::vector<TDatagram> stream_;
    std::vector<TDatagram> captured_;
};

struct TFate {
    EHostileKind kind;
    ECause cause;  // every one of the kind's datagrams
};

// The captured packets are 250 behind the receiver, past its window of 128:
// replayed, they are old. The kinds moved ahead reach the tag, which fails;
// another source's identifier has no context at all, and garbage is refused
// before a tag is looked at (too short for a header, or a source with no
// context).
constexpr TFate kSrtpFates[] = {
    {EHostileKind::Garbage, ECause::Other},   {EHostileKind::Truncated, ECause::Auth},
    {EHostileKind::Oversized, ECause::Auth},  {EHostileKind::WrongVersion, ECause::Auth},
    {EHostileKind::WrongSsrc, ECause::Other}, {EHostileKind::Replay, ECause::ReplayOld},
    {EHostileKind::BadTag, ECause::Auth},     {EHostileKind::Flood, ECause::Auth},
    {EHostileKind::RtcpLying, ECause::Auth},
};

TEST_F(HostileAtSrtp, EachKindIsRefusedByTheCheckItIsMeantFor) {
    THostileParams params;
    params.seed = 7;
    for (const TFate& fate : kSrtpFates) {
        const std::size_t count = fate.kind == EHostileKind::Flood
                                      ? kFloodChecked
                                      : HostileDefaultCount(fate.kind, captured_.size());
        std::map<ECause, std::size_t> seen;
        for (std::size_t i = 0; i < count; ++i) {
            const TDatagram d = MakeHostileDatagram(fate.kind, captured_, i, params);
            ++seen[fate.kind == EHostileKind::RtcpLying ? TakeRtcp(d) : Take(d)];
        }
        for (const auto& [cause, n] : seen)
            EXPECT_EQ(cause, fate.cause)
                << HostileKindName(fate.kind) << ": " << n << " counted as " << CauseName(cause);
    }
    // Nothing of the attack moved the window: the stream goes on.
    for (std::size_t i = kStream; i < stream_.size(); ++i)
        EXPECT_EQ(Take(stream_[i]), ECause::None) << "genuine packet " << i;
}

// Within the window, a replay is a duplicate instead.
TEST_F(HostileAtSrtp, AReplayWithinTheWindowIsADuplicate) {
    const std::vector<TDatagram> recent(stream_.begin() + kStream - 20, stream_.begin() + kStream);
    for (std::size_t i = 0; i < recent.size(); ++i)
        EXPECT_EQ(Take(MakeHostileDatagram(EHostileKind::Replay, recent, i, {})),
                  ECause::ReplayDuplicate);
}

// What a plain RTP receiver's parse makes of each kind: only the header's
// faults are seen; a forged packet under the genuine source looks genuine.
TEST(HostileAtPlainRtp, OnlyTheHeadersFaultsAreSeen) {
    std::vector<TDatagram> captured;
    for (std::uint16_t i = 0; i < kCaptured; ++i) captured.push_back(PlainPacket(1000 + i));
    THostileParams params;
    for (std::size_t i = 0; i < HostileDefaultCount(EHostileKind::WrongVersion, kCaptured); ++i) {
        const TDatagram d = MakeHostileDatagram(EHostileKind::WrongVersion, captured, i, params);
        EXPECT_EQ(rtp::ParseRtpPacket(d).refusal, rtp::ERtpRefusal::WrongVersion);
    }
    for (std::size_t i = 0; i < kCaptured; ++i) {
        const auto other =
            rtp::ParseRtpPacket(MakeHostileDatagram(EHostileKind::WrongSsrc, captured, i, params));
        ASSERT_TRUE(other.Ok());
        EXPECT_NE(other.view.header.ssrc, kSsrc);
        EXPECT_EQ(other.view.header.payloadType, kPayloadType);
        const auto cut =
            rtp::ParseRtpPacket(MakeHostileDatagram(EHostileKind::Truncated, captured, i, params));
        ASSERT_TRUE(cut.Ok()) << "a cut past the header parses";
        EXPECT_LT(cut.view.payload.size(), kFrameBytes);
        const auto tagged =
            rtp::ParseRtpPacket(MakeHostileDatagram(EHostileKind::BadTag, captured, i, params));
        ASSERT_TRUE(tagged.Ok());
        EXPECT_EQ(tagged.view.header.ssrc, kSsrc) << "forged under the genuine source";
    }
    for (std::size_t i = 0; i < HostileDefaultCount(EHostileKind::Oversized, kCaptured); ++i) {
        const auto big =
            rtp::ParseRtpPacket(MakeHostileDatagram(EHostileKind::Oversized, captured, i, params));
        ASSERT_TRUE(big.Ok());
        EXPECT_EQ(big.view.header.ssrc, kSsrc);
        EXPECT_GT(big.view.payload.size(), kFrameBytes);
    }
    for (std::size_t i = 0; i < HostileDefaultCount(EHostileKind::RtcpLying, kCaptured); ++i) {
        const auto lying = rtp::ParseRtcpCompound(
            MakeHostileDatagram(EHostileKind::RtcpLying, captured, i, params));
        EXPECT_EQ(lying.refusal, rtp::ERtcpRefusal::LyingLength) << i;
    }
}

TEST(HostileKinds, TheSameSeedGivesTheSameBytesAndEachKindKeepsToItsShape) {
    std::vector<TDatagram> captured;
    for (std::uint16_t i = 0; i < kCaptured; ++i) captured.push_back(PlainPacket(1000 + i));
    THostileParams one, again, other;
    one.seed = again.seed = 11;
    other.seed = 12;
    for (EHostileKind kind : kAllHostileKinds) {
        bool differs = false;
        for (std::size_t i = 0; i < 20; ++i) {
            const TDatagram d = MakeHostileDatagram(kind, captured, i, one);
            EXPECT_EQ(d, MakeHostileDatagram(kind, captured, i, again)) << HostileKindName(kind);
            differs = differs || d != MakeHostileDatagram(kind, captured, i, other);
        }
        // Replay and the kinds that only move or flip bytes do not draw.
        const bool draws = kind == EHostileKind::Garbage || kind == EHostileKind::Truncated ||
                           kind == EHostileKind::Oversized || kind == EHostileKind::WrongSsrc ||
                           kind == EHostileKind::RtcpLying;
        EXPECT_EQ(differs, draws) << HostileKindName(kind);
        EXPECT_EQ(ParseHostileKind(HostileKindName(kind)), kind);
    }
    EXPECT_FALSE(ParseHostileKind("bad_tag"));

    std::set<std::size_t> garbageSizes;
    for (std::size_t i = 0; i < 100; ++i) {
        const std::size_t g = MakeHostileDatagram(EHostileKind::Garbage, {}, i, one).size();
        EXPECT_GE(g, 1u);
        EXPECT_LE(g, kGarbageMost);
        garbageSizes.insert(g);
    }
    EXPECT_GT(garbageSizes.size(), 50u) << "garbage of random lengths";
    one.count = 20;
    for (std::size_t i = 0; i < one.count; ++i) {
        const std::size_t size =
            MakeHostileDatagram(EHostileKind::Oversized, captured, i, one).size();
        EXPECT_GE(size, kOversizedLeast);
        EXPECT_LE(size, kOversizedMost);
        if (i == 0) {
            EXPECT_EQ(size, kOversizedLeast);
        }
        if (i == one.count - 1) {
            EXPECT_EQ(size, kOversizedMost);
        }
    }
    for (std::size_t i = 0; i < kCaptured; ++i) {
        EXPECT_EQ(MakeHostileDatagram(EHostileKind::Replay, captured, i, one), captured[i]);
        const TDatagram cut = MakeHostileDatagram(EHostileKind::Truncated, captured, i, one);
        EXPECT_GE(cut.size(), kTruncatedLeast);
        EXPECT_LT(cut.size(), captured[i].size());
        const TDatagram tagged = MakeHostileDatagram(EHostileKind::BadTag, captured, i, one);
        ASSERT_EQ(tagged.size(), captured[i].size());
        EXPECT_EQ(tagged.back(), static_cast<std::uint8_t>(~captured[i].back()));
        EXPECT_EQ(rtp::Read16(tagged.data() + 2),
                  static_cast<std::uint16_t>(rtp::Read16(captured[i].data() + 2) + one.ahead + i));
    }
    EXPECT_EQ(HostilePortOffset(EHostileKind::RtcpLying), 1u);
    EXPECT_EQ(HostilePortOffset(EHostileKind::Flood), 0u);
    EXPECT_TRUE(UsableCapture(captured));
    EXPECT_FALSE(UsableCapture({}));
    std::vector<TDatagram> notRtp = {TDatagram(20, 0x00)};
    EXPECT_FALSE(UsableCapture(notRtp));
}

// An IPv4 or IPv6 packet carrying a UDP datagram of `payload` bytes to `port`.
TDatagram IpUdp(int version, std::uint16_t port, std::size_t payload) {
    const std::size_t ip = version == 4 ? 20 : 40;
    TDatagram p(ip + 8 + payload);
    if (version == 4) {
        p[0] = 0x45;
        rtp::Write16(&p[2], static_cast<std::uint16_t>(p.size()));
        p[9] = 17;
        for (std::size_t i = 0; i < 4; ++i) p[12 + i] = static_cast<std::uint8_t>(0xA0 + i);
    } else {
        p[0] = 0x60;
        rtp::Write16(&p[4], static_cast<std::uint16_t>(8 + payload));
        p[6] = 17;
        for (std::size_t i = 0; i < 16; ++i) p[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    rtp::Write16(&p[ip], 40000);
    rtp::Write16(&p[ip + 2], port);
    rtp::Write16(&p[ip + 4], static_cast<std::uint16_t>(8 + payload));
    for (std::size_t i = 0; i < payload; ++i) p[ip + 8 + i] = static_cast<std::uint8_t>(i + 1);
    return p;
}

TEST(UdpPayload, OnlyAWholeDatagramToThePortIsTaken) {
    struct TCase {
        const char* name;
        TDatagram packet;
        std::optional<std::size_t> payload;
    };
    std::vector<TCase> cases;
    cases.push_back({"ipv4", IpUdp(4, 5004, 102), 102});
    cases.push_back({"ipv6", IpUdp(6, 5004, 102), 102});
    cases.push_back({"empty payload", IpUdp(4, 5004, 0), 0});
    cases.push_back({"another port", IpUdp(4, 5005, 102), std::nullopt});
    TDatagram fragment = IpUdp(4, 5004, 102);
    fragment[6] = 0x20;  // more fragments
    cases.push_back({"first fragment", fragment, std::nullopt});
    TDatagram later = IpUdp(4, 5004, 102);
    later[7] = 0x10;  // an offset
    cases.push_back({"later fragment", later, std::nullopt});
    TDatagram tcp = IpUdp(4, 5004, 102);
    tcp[9] = 6;
    cases.push_back({"tcp", tcp, std::nullopt});
    TDatagram extension = IpUdp(6, 5004, 102);
    extension[6] = 0;  // a hop-by-hop header first
    cases.push_back({"ipv6 extension", extension, std::nullopt});
    TDatagram lyingUdp = IpUdp(4, 5004, 102);
    rtp::Write16(&lyingUdp[24], 8 + 200);
    cases.push_back({"udp length past the end", lyingUdp, std::nullopt});
    TDatagram lyingIp = IpUdp(4, 5004, 102);
    rtp::Write16(&lyingIp[2], 2000);
    cases.push_back({"ip length past the end", lyingIp, std::nullopt});
    TDatagram shortIhl = IpUdp(4, 5004, 102);
    shortIhl[0] = 0x44;
    cases.push_back({"ipv4 header under 20", shortIhl, std::nullopt});
    TDatagram cut = IpUdp(6, 5004, 102);
    cut.resize(30);
    cases.push_back({"cut inside the header", cut, std::nullopt});
    cases.push_back({"nothing", {}, std::nullopt});
    for (const TCase& c : cases) {
        const auto got = UdpDatagramTo(c.packet, 5004);
        ASSERT_EQ(got.has_value(), c.payload.has_value()) << c.name;
        if (!got) continue;
        ASSERT_EQ(got->payload.size(), *c.payload) << c.name;
        for (std::size_t i = 0; i < got->payload.size(); ++i)
            EXPECT_EQ(got->payload[i], i + 1) << c.name;
        EXPECT_EQ(got->sourcePort, 40000) << c.name;
        EXPECT_EQ(got->ipv6, c.packet[0] >> 4 == 6) << c.name;
        for (std::size_t i = 0; i < (got->ipv6 ? 16u : 4u); ++i)
            EXPECT_EQ(got->sourceAddress[i], 0xA0 + i) << c.name;
    }
}

TEST(CaptureFile, KeepsEveryPacketAndRefusesAFileCutShort) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tonvel-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "c.bin").string();
    const std::vector<TDatagram> packets = {PlainPacket(1), {}, TDatagram(70000, 0x5A)};
    std::string error;
    ASSERT_TRUE(WriteCapture(path, packets, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    const auto read = ReadCapture(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, packets);

    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size - 1);
    EXPECT_FALSE(ReadCapture(path, error));
    EXPECT_NE(error.find("ends inside a packet"), std::string::npos) << error;
    std::ofstream(path, std::ios::trunc) << "not a capture";
    EXPECT_FALSE(ReadCapture(path, error));
    EXPECT_FALSE(ReadCapture((dir / "none").string(), error));
    std::filesystem::remove_all(dir);
}

// Runs the program with `args`; its exit code, its output in `out`.
int RunHostile(const std::vector<std::string>& args, std::string& out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<std::string> owned = {"tonvel-hostile"};
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TONVEL_HOSTILE_PATH, argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A UDP socket on the loopback, on a free port, and the one after it.
struct TLoopback {
    int media = -1, control = -1;
    std::uint16_t port = 0;
    TLoopback() {
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            media = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof at;
            bind(media, reinterpret_cast<sockaddr*>(&at), sizeof at);
            getsockname(media, reinterpret_cast<sockaddr*>(&at), &length);
            control = socket(AF_INET, SOCK_DGRAM, 0);
            at.sin_port = htons(static_cast<std::uint16_t>(ntohs(at.sin_port) + 1));
            if (bind(control, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
                port = static_cast<std::uint16_t>(ntohs(at.sin_port) - 1);
            } else {
                close(media);
                close(control);
            }
        }
    }
    ~TLoopback() {
        close(media);
        close(control);
    }
    // The datagrams waiting on `fd`, once none more comes for a while.
    static std::vector<TDatagram> Take(int fd) {
        std::vector<TDatagram> got;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 500) > 0) {
            TDatagram d(70000);
            const ssize_t n = recv(fd, d.data(), d.size(), 0);
            if (n < 0) break;
            d.resize(static_cast<std::size_t>(n));
            got.push_back(d);
        }
        return got;
    }
};

TEST(HostileProgram, SendsTheSeedsBytesToThePortItsKindGoesTo) {
    TLoopback loopback;
    ASSERT_NE(loopback.port, 0);
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("tonvel-hostile-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<TDatagram> captured;
    for (std::uint16_t i = 0; i < 5; ++i) captured.push_back(PlainPacket(100 + i));
    std::string error;
    ASSERT_TRUE(WriteCapture(dir + "/captured", captured, error)) << error;
    const std::string port = std::to_string(loopback.port);

    std::string out;
    ASSERT_EQ(RunHostile({"send", "--to", "127.0.0.1", "--port", port, "garbage", "--count", "5",
                          "--seed", "3"},
                         out),
              0)
        << out;
    EXPECT_NE(out.find("\"kind\":\"garbage\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"count\":5,"), std::string::npos) << out;
    THostileParams params;
    params.seed = 3;
    params.count = 5;
    std::vector<TDatagram> expected;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        expected.push_back(MakeHostileDatagram(EHostileKind::Garbage, {}, i, params));
        bytes += expected.back().size();
    }
    EXPECT_EQ(TLoopback::Take(loopback.media), expected);
    EXPECT_NE(out.find("\"bytes\":" + std::to_string(bytes) + ","), std::string::npos) << out;

    out.clear();
    ASSERT_EQ(RunHostile({"send", "--to", "127.0.0.1", "--port", port, "rtcp-lying", "--capture",
                          dir + "/captured", "--count", "3"},
                         out),
              0)
        << out;
    EXPECT_EQ(TLoopback::Take(loopback.control).size(), 3u) << "RTCP goes to the port after";
    EXPECT_TRUE(TLoopback::Take(loopback.media).empty());
    std::filesystem::remove_all(dir);
}

TEST(HostileProgram, RefusesWhatItCannotDo) {
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("tonvel-hostile-refusals-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/not-a-capture") << "not a capture";
    std::vector<TDatagram> notRtp = {TDatagram(30, 0)};
    std::string error;
    ASSERT_TRUE(WriteCapture(dir + "/not-rtp", notRtp, error));
    struct TCase {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const std::vector<std::string> to = {"send", "--to", "127.0.0.1", "--port", "9"};
    const auto with = [&to](std::vector<std::string> more) {
        std::vector<std::string> all = to;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<TCase> cases = {
        {{}, 2, "usage"},
        {{"sniff"}, 2, "no command 'sniff'"},
        {to, 2, "send needs a kind"},
        {with({"bad_tag"}), 2, "no kind 'bad_tag'"},
        {with({"garbage", "replay"}), 2, "one kind at a time"},
        {with({"replay"}), 2, "replay needs --capture FILE"},
        {with({"garbage", "--count"}), 2, "--count wants a value"},
        {with({"garbage", "--count", "ten"}), 2, "--count wants a whole number"},
        {with({"garbage", "--colour", "red"}), 2, "unknown option --colour"},
        {with({"garbage", "--seconds", "5"}), 2, "--seconds is the flood's"},
        {with({"flood", "--count", "5"}), 2, "a flood sends --rate for --seconds"},
        {with({"garbage", "--from", "10.0.0.1"}), 2, "--from wants ADDR:PORT"},
        {{"send", "--to", "localhost", "--port", "9", "garbage"}, 2, "numeric address"},
        {{"send", "--port", "9", "garbage"}, 2, "send needs --to"},
        {with({"bad-tag", "--capture", dir + "/none"}), 1, "cannot open"},
        {with({"bad-tag", "--capture", dir + "/not-a-capture"}), 1, "is not a capture"},
        {with({"bad-tag", "--capture", dir + "/not-rtp"}), 1, "holds no RTP packets"},
        {{"capture", "--iface", "lo", "--port", "9", "--count", "1"}, 2, "capture needs --out"},
        {{"capture", "--iface", "no-such-link", "--port", "9", "--count", "1", "--out",
          dir + "/out"},
         1,
         "no interface no-such-link"},
    };
    for (const TCase& c : cases) {
        std::string out;
        EXPECT_EQ(RunHostile(c.args, out), c.code) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out")) << "a failed capture writes nothing";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tonvel::hostile
