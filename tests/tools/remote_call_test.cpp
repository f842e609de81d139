// `tonvel call` across two processes on the loopback: one listens and
// writes its invitation, the other connects with it, each runs one party on
// simulated devices on the real clock. Checked from the processes' exit
// codes, terminal lines, reports and recordings. Every child is waited for
// with a bound and killed by its PID past it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/slurp.h"
#include "tools/srtp/srtp_key.h"
#include "tools/tonvel/call_invitation.h"

namespace {

namespace fs = std::filesystem;
using tonvel::test::Slurp;
using namespace tonvel::tool;

// How long a child may take before the test gives up on it: far beyond a
// call of a few seconds, so that only a hang reaches it.
constexpr auto kChildBound = std::chrono::seconds(60);

using tonvel::test::TChild;
using tonvel::test::TExit;

class RemoteCall : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("tonvel-remote-test-" + std::to_string(getpid()) + "-" + test->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        for (const pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder_);
    }

    // The tool in the test's folder; standard input from `input` (none:
    // /dev/null), standard output and error to files named after `name`.
    TChild Start(const std::string& name, const std::vector<std::string>& args,
                 const std::string& input = "/dev/null") {
        std::vector<std::string> argv = {TONVEL_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const TChild child = tonvel::test::StartChild(argv, folder_ / (name + ".stdout"),
                                                      folder_ / (name + ".stderr"), input, folder_);
        running_.push_back(child.pid);
        return child;
    }

    // Waits for the child, within the bound; past it, kills it.
    TExit Finish(const TChild& child) {
        const TExit exit = tonvel::test::FinishChild(child, kChildBound);
        EXPECT_FALSE(exit.killed) << "the tool did not end; killed";
        std::erase(running_, child.pid);
        return exit;
    }

    // Until `file` holds `text` (or the child ended, or the bound passed).
    bool AwaitText(const TChild& child, const fs::path& file, const std::string& text) {
        return tonvel::test::AwaitText(child, file, text, kChildBound);
    }

    TChild Listen(const std::string& address, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"call",       "--listen", address,   "--invitation",
                                         "invitation", "--output", "listener"};
        args.insert(args.end(), more.begin(), more.end());
        TChild child = Start("listener", args);
        EXPECT_TRUE(AwaitText(child, folder_ / "invitation", "tonvel-invite/1"));
        return child;
    }

    TChild Connect(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"call", "--connect", "invitation", "--output",
                                         "connector"};
        args.insert(args.end(), more.begin(), more.end());
        return Start("connector", args);
    }

    nlohmann::json Report(const std::string& side) {
        const std::string text = Slurp(folder_ / side / "report.json");
        EXPECT_FALSE(text.empty()) << side << " wrote no report";
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }

    fs::path folder_;
    std::vector<pid_t> running_;
};

bool LoopbackHas(int family) {
    const int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return bound;
}

// Mean square of channel 0 of a WAV file between two times; -1 when it
// cannot be read.
double Energy(const fs::path& path, double fromS, double toS) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    const auto first = static_cast<std::size_t>(fromS * info.samplerate);
    const auto last = static_cast<std::size_t>(toS * info.samplerate);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = first; i < last && i * info.channels < samples.size(); ++i, ++n)
        sum += samples[i * info.channels] * samples[i * info.channels];
    return n ? sum / static_cast<double>(n) : 0.0;
}

// Every key of an invitation, as its base64 text and as its raw bytes.
std::vector<std::string> KeyForms(const std::string& text) {
    std::vector<std::string> forms;
    const TInvitationParse parse = ParseInvitation(text.substr(0, text.find('\n')));
    if (!parse.invitation || !parse.invitation->Secured()) return forms;
    for (const auto* crypto : {&parse.invitation->crypto, &parse.invitation->peerCrypto}) {
        const auto& bytes = (*crypto)->key.Bytes();
        forms.emplace_back(bytes.begin(), bytes.end());
        forms.push_back((*crypto)->key.InlineForm().substr(std::string("inline:").size()));
    }
    return forms;
}

// The names in backquotes on the rows of the README's table of the
// one-party report, each dotted path also split into its parts.
std::set<std::string> DocumentedKeys() {
    const std::string readme = Slurp(fs::path(TONVEL_SOURCE_DIR) / "README.md");
    std::set<std::string> names;
    const auto from = readme.find("### A call across processes");
    if (from == std::string::npos) return names;
    std::istringstream lines(readme.substr(from, readme.find("\n#", from + 1) - from));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '|') continue;
        for (auto open = line.find('`'); open != std::string::npos;) {
            const auto close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            std::istringstream parts(line.substr(open + 1, close - open - 1));
            for (std::string part; std::getline(parts, part, '.');) names.insert(part);
            open = line.find('`', close + 1);
        }
    }
    return names;
}

void ExpectDocumented(const nlohmann::json& value, const std::set<std::string>& documented,
                      const std::string& path) {
    if (!value.is_object()) return;
    for (const auto& [key, child] : value.items()) {
        EXPECT_TRUE(documented.count(key)) << path + key << " is not in the README's table";
        ExpectDocumented(child, documented, path + key + ".");
    }
}

// A short call both ways, on each loopback, secured and plain: both sides
// end cleanly, each writes its own report with the other's view of its
// stream, the connector's loudspeaker carries the listener's talker, the
// protection is named, and no key reaches a report, a recording or a
// terminal line.
TEST_F(RemoteCall, CarriesSpeechBothWaysOnEachLoopback) {
    const struct {
        const char* address;
        int family;
        bool plain;
    } cases[] = {
        {"127.0.0.1:0", AF_INET, false},
        {"[::1]:0", AF_INET6, false},
        {"127.0.0.1:0", AF_INET, true},
    };
    const std::set<std::string> documented = DocumentedKeys();
    ASSERT_GT(documented.size(), 30u) << "the README's table was not found";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.plain ? " plain" : " SRTP"));
        if (!LoopbackHas(c.family)) {
            std::printf("skipped %s: no such loopback here\n", c.address);
            continue;
        }
        for (const char* side : {"listener", "connector", "invitation"})
            fs::remove_all(folder_ / side);
        std::vector<std::string> more = {"--duration", "4"};
        if (c.plain) more.emplace_back("--plain-rtp");
        const TChild listener = Listen(c.address, more);
        const std::string invitation = Slurp(folder_ / "invitation");
        struct stat mode {};
        ASSERT_EQ(stat((folder_ / "invitation").c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 0777, 0600u);
        // The plain call's connector reads its invitation from standard input.
        // It also binds a pair of its own choosing, which the listener must
        // then name as its peer.
        const std::uint16_t boundPort = static_cast<std::uint16_t>(20000 + (getpid() % 10000) * 2);
        std::vector<std::string> fromInput = {"call",
                                              "--connect",
                                              "-",
                                              "--output",
                                              "connector",
                                              "--bind",
                                              "127.0.0.1:" + std::to_string(boundPort)};
        fromInput.insert(fromInput.end(), more.begin(), more.end());
        const TChild connector =
            c.plain ? Start("connector", fromInput, (folder_ / "invitation").string())
                    : Connect(more);
        const TExit connected = Finish(connector);
        const TExit listened = Finish(listener);
        EXPECT_EQ(connected.code, 0) << connected.err;
        EXPECT_EQ(listened.code, 0) << listened.err;

        const std::string protection =
            c.plain ? "plain RTP (--plain-rtp)" : "SRTP AES_CM_128_HMAC_SHA1_80";
        for (const auto* run : {&connected, &listened})
            EXPECT_NE(run->err.find("protection: " + protection), std::string::npos) << run->err;
        for (const std::string side : {"listener", "connector"}) {
            SCOPED_TRACE(side);
            const nlohmann::json report = Report(side);
            if (report.is_null()) continue;
            EXPECT_EQ(report["role"], side);
            EXPECT_EQ(report["protection"], protection);
            EXPECT_GT(report["wall_clock_start_unix_ms"].get<std::uint64_t>(), 0u);
            EXPECT_TRUE(report["ended_by"] == "duration" || report["ended_by"] == "bye")
                << report["ended_by"];
            EXPECT_GT(report["received"]["packets_accepted"].get<std::uint64_t>(), 100u);
            EXPECT_EQ(report["received"]["packets_accepted"], report["received"]["packets_put"]);
            EXPECT_EQ(report["received"]["drops"]["total"], 0);
            EXPECT_GT(report["sent"]["packets"].get<std::uint64_t>(), 100u);
            // Each side heard the other's report about its own stream.
            EXPECT_GE(report["received"]["rtcp_received"].get<std::uint64_t>(), 1u);
            EXPECT_FALSE(report["sent"]["remote_view"].is_null());
            EXPECT_FALSE(report["peer"].is_null());
            EXPECT_GT(report["memory"]["peak_kb"].get<std::uint64_t>(), 0u);
            ExpectDocumented(report, documented, "");
        }
        if (c.plain) {
            EXPECT_EQ(Report("listener")["peer"], "127.0.0.1:" + std::to_string(boundPort));
        }
        // Whichever side reported first, the other's first report answers
        // it: that side has the round trip.
        EXPECT_TRUE(!Report("connector")["sent"]["round_trip_ms"].is_null() ||
                    !Report("listener")["sent"]["round_trip_ms"].is_null());

        // The listener's talker (the shipped A) speaks from 0.5 s; the
        // connector's (B) is silent for the whole call, so only one
        // loudspeaker carries speech from the far side.
        const double heard = Energy(folder_ / "connector" / "loudspeaker.wav", 1.5, 3.5);
        EXPECT_GT(heard, 1e-4) << "the listener's speech did not reach the connector";

        const std::vector<std::string> keys = KeyForms(invitation);
        EXPECT_EQ(keys.size(), c.plain ? 0u : 4u);
        std::vector<std::string> places = {connected.out, connected.err, listened.out,
                                           listened.err};
        for (const std::string side : {"listener", "connector"})
            for (const auto& entry : fs::directory_iterator(folder_ / side))
                places.push_back(Slurp(entry.path()));
        for (const std::string& key : keys)
            for (const std::string& place : places)
                EXPECT_EQ(place.find(key), std::string::npos) << "a key was written out";
    }
}

// The connector killed mid-call: the listener ends by the other side's
// silence, with its report, and says the call did not end as a call ends.
TEST_F(RemoteCall, TheListenerEndsBySilenceWhenTheConnectorIsKilled) {
    const TChild listener = Listen("127.0.0.1:0", {"--duration", "60", "--silence-timeout", "1"});
    const TChild connector = Connect({"--duration", "60"});
    ASSERT_TRUE(AwaitText(listener, listener.err, "the other side is at"));
    // Media flow in both directions for a while before the kill.
    ASSERT_TRUE(AwaitText(connector, connector.err, "protection:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(connector.pid, SIGKILL);
    EXPECT_EQ(Finish(connector).code, 128 + SIGKILL);
    const TExit listened = Finish(listener);
    EXPECT_EQ(listened.code, 1) << listened.err;
    EXPECT_NE(listened.err.find("error: the other side fell silent for 1.0 s"), std::string::npos)
        << listened.err;
    const nlohmann::json report = Report("listener");
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["ended_by"], "silence");
    EXPECT_GT(report["received"]["packets_accepted"].get<std::uint64_t>(), 0u);
    EXPECT_FALSE(report["goodbye"]["received"].get<bool>());
}

// Ctrl-C on one side ends it cleanly with its report, and its goodbye ends
// the other at once (not by its silence timeout, here longer than the call).
TEST_F(RemoteCall, InterruptEndsOneSideAndItsGoodbyeTheOther) {
    const TChild listener = Listen("127.0.0.1:0", {"--duration", "60", "--silence-timeout", "120"});
    const TChild connector = Connect({"--duration", "60", "--silence-timeout", "120"});
    ASSERT_TRUE(AwaitText(listener, listener.err, "the other side is at"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(listener.pid, SIGINT);
    const TExit listened = Finish(listener);
    const TExit connected = Finish(connector);
    EXPECT_EQ(listened.code, 0) << listened.err;
    EXPECT_EQ(connected.code, 0) << connected.err;
    EXPECT_EQ(Report("listener")["ended_by"], "interrupt");
    EXPECT_TRUE(Report("listener")["goodbye"]["sent"].get<bool>());
    EXPECT_EQ(Report("connector")["ended_by"], "bye");
}

// Datagrams from a third party in the middle of a call, to both of the
// listener's ports: junk, a copy of a packet header, and a goodbye in the
// connector's name that is not authenticated. None ends the call or reaches
// the playout; each is counted as dropped.
TEST_F(RemoteCall, ForgedDatagramsAreDroppedAndAForgedGoodbyeEndsNothing) {
    // The listener's call is the shorter: it ends by its duration, unless a
    // goodbye ends it first.
    const TChild listener = Listen("127.0.0.1:0", {"--duration", "3"});
    const std::string line = Slurp(folder_ / "invitation");
    const TInvitationParse parse = ParseInvitation(line.substr(0, line.find('\n')));
    ASSERT_TRUE(parse.invitation) << parse.error;
    const TChild connector = Connect({"--duration", "30"});
    ASSERT_TRUE(AwaitText(listener, listener.err, "the other side is at"));

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::uint32_t connectorSsrc = parse.invitation->peerSsrc;
    const std::uint8_t ssrc[4] = {static_cast<std::uint8_t>(connectorSsrc >> 24),
                                  static_cast<std::uint8_t>(connectorSsrc >> 16),
                                  static_cast<std::uint8_t>(connectorSsrc >> 8),
                                  static_cast<std::uint8_t>(connectorSsrc)};
    // A receiver report and a goodbye, both from the connector's SSRC.
    const std::vector<std::uint8_t> goodbye = {0x80, 201, 0, 1, ssrc[0], ssrc[1], ssrc[2], ssrc[3],
                                               0x81, 203, 0, 1, ssrc[0], ssrc[1], ssrc[2], ssrc[3]};
    std::vector<std::uint8_t> mediaBytes = {0x80, 97, 0,       1,       0,       0,
                                            0,    0,  ssrc[0], ssrc[1], ssrc[2], ssrc[3]};
    mediaBytes.resize(60, 0x55);
    const std::vector<std::uint8_t> media = mediaBytes;
    const std::vector<std::uint8_t> junk(200, 0xff);
    int sent = 0;
    for (int round = 0; round < 5; ++round) {
        to.sin_port = htons(parse.invitation->port);
        for (const auto* datagram : {&media, &junk})
            sent += sendto(fd, datagram->data(), datagram->size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
        to.sin_port = htons(static_cast<std::uint16_t>(parse.invitation->port + 1));
        for (const auto* datagram : {&goodbye, &junk})
            sent += sendto(fd, datagram->data(), datagram->size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
    }
    close(fd);
    EXPECT_EQ(sent, 20);

    const TExit listened = Finish(listener);
    const TExit connected = Finish(connector);
    EXPECT_EQ(listened.code, 0) << listened.err;
    EXPECT_EQ(connected.code, 0) << connected.err;
    const nlohmann::json report = Report("listener");
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["ended_by"], "duration");
    EXPECT_FALSE(report["goodbye"]["received"].get<bool>()) << "an unauthenticated goodbye counted";
    EXPECT_EQ(Report("connector")["ended_by"], "bye");
    EXPECT_GE(report["received"]["drops"]["total"].get<std::uint64_t>(), 20u);
    EXPECT_EQ(report["received"]["packets_accepted"], report["received"]["packets_put"]);
    // The media port knows the peer by now; the control port may not yet.
    EXPECT_GE(report["received"]["drops"]["wrong_source"].get<std::uint64_t>(), 10u);
}

// A connector given an invitation it cannot take leaves at once, exit 1, and
// its refusal quotes no key; a connector with no listener ends by silence.
TEST_F(RemoteCall, ConnectorRefusesABadInvitationAndEndsWhenNobodyAnswers) {
    const TInvitation good = NewInvitation("127.0.0.1", 40000, 9, 20, false);
    std::string line = FormatInvitation(good);
    const std::vector<std::string> keys = KeyForms(line);
    const std::string swapped = line.substr(0, line.find(" ssrc=")) + " ssrc=7 peer-ssrc=7" +
                                line.substr(line.find(" crypto="));
    {
        std::FILE* file = std::fopen((folder_ / "invitation").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs((swapped + "\n").c_str(), file);
        std::fclose(file);
    }
    TExit refused = Finish(Connect());
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("ssrc and peer-ssrc are the same"), std::string::npos)
        << refused.err;
    for (const std::string& key : keys) EXPECT_EQ(refused.err.find(key), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "connector" / "report.json"));

    // The same invitation, but for a port where nobody listens.
    {
        std::FILE* file = std::fopen((folder_ / "invitation").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
    const TExit alone = Finish(Connect({"--silence-timeout", "1", "--duration", "30"}));
    EXPECT_EQ(alone.code, 1) << alone.err;
    EXPECT_EQ(Report("connector")["ended_by"], "silence");
    EXPECT_EQ(Report("connector")["received"]["packets_accepted"], 0);

    // Plain against SRTP is refused, whichever way round.
    const TExit mismatched = Finish(Connect({"--plain-rtp"}));
    EXPECT_EQ(mismatched.code, 1);
    EXPECT_NE(mismatched.err.find("the invitation is for SRTP"), std::string::npos)
        << mismatched.err;
}

// What a call across processes cannot be asked: each a usage error (exit
// 2) with its reason, before any socket is opened.
TEST_F(RemoteCall, RefusesWhatItCannotDoAsUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--listen", "127.0.0.1:0", "--connect", "invitation"}, "one of the two"},
        {{"--listen", "0.0.0.0:5004"}, "a specific address"},
        {{"--listen", "localhost:5004"}, "a numeric address and a port"},
        {{"--listen", "::1:5004"}, "[IPV6]:PORT"},
        {{"--connect", "invitation", "--delay", "50"}, "--delay: only a call in one process"},
        {{"--connect", "invitation", "--codec", "4"}, "takes the invitation's codec"},
        {{"--connect", "invitation", "--invitation", "x"}, "reads its invitation"},
        {{"--connect", "invitation", "--bind", "nowhere"}, "a numeric IPv4 or IPv6 address"},
        {{"--invitation", "x"}, "only a call across processes"},
        {{"--listen", "127.0.0.1:0", "--silence-timeout", "0"}, "--silence-timeout 0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"call", "--output", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.reason);
        const TExit run = Finish(Start("usage", args));
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(folder_ / "out" / "report.json"));
    }
}

// Each way an invitation can be wrong, refused with its own reason, never
// quoting a key byte; the line the listener writes parses back to itself.
TEST(Invitation, ParsesItsOwnLineAndRefusesEachFault) {
    const TInvitation invitation = NewInvitation("::1", 5004, 4, 20, false);
    const std::string line = FormatInvitation(invitation);
    const TInvitationParse back = ParseInvitation(line);
    ASSERT_TRUE(back.invitation) << back.error;
    EXPECT_EQ(back.invitation->address, "::1");
    EXPECT_EQ(back.invitation->port, 5004);
    EXPECT_EQ(back.invitation->codecId, 4);
    EXPECT_EQ(back.invitation->ssrc, invitation.ssrc);
    EXPECT_EQ(back.invitation->peerSsrc, invitation.peerSsrc);
    EXPECT_TRUE(back.invitation->crypto->key.SameAs(invitation.crypto->key));
    EXPECT_TRUE(back.invitation->peerCrypto->key.SameAs(invitation.peerCrypto->key));
    EXPECT_FALSE(invitation.crypto->key.SameAs(invitation.peerCrypto->key));
    EXPECT_NE(invitation.ssrc, invitation.peerSsrc);
    const TInvitationParse plain =
        ParseInvitation(FormatInvitation(NewInvitation("10.0.0.1", 9, 9, 20, true)));
    ASSERT_TRUE(plain.invitation) << plain.error;
    EXPECT_FALSE(plain.invitation->Secured());

    const std::string crypto = invitation.crypto->key.CryptoAttribute(1);
    const std::string peerCrypto = invitation.peerCrypto->key.CryptoAttribute(1);
    const std::string head = "tonvel-invite/1 addr=127.0.0.1 port=5004 codec=9 frame=20";
    const std::string ssrcs = " ssrc=1 peer-ssrc=2";
    const std::string keys = " crypto=\"" + crypto + "\" peer-crypto=\"" + peerCrypto + "\"";
    ASSERT_TRUE(ParseInvitation(head + ssrcs + keys).invitation);
    const std::string key = invitation.crypto->key.InlineForm().substr(7);
    const struct {
        const char* name;
        std::string line;
        const char* reason;
    } cases[] = {
        {"another version", "tonvel-invite/2" + head.substr(15) + ssrcs + keys, "does not begin"},
        {"an unknown field", head + ssrcs + keys + " colour=red", "unknown field \"colour\""},
        {"a key where a field name goes", head + ssrcs + " " + key + keys, "is not a known field"},
        {"a field twice", head + " port=5006" + ssrcs + keys, "\"port\" is given twice"},
        {"no port", "tonvel-invite/1 addr=127.0.0.1 codec=9 frame=20" + ssrcs + keys,
         "\"port\" is missing"},
        {"a name, not an address",
         "tonvel-invite/1 addr=localhost port=5004 codec=9 frame=20" + ssrcs + keys, "addr is not"},
        {"the wildcard address",
         "tonvel-invite/1 addr=0.0.0.0 port=5004 codec=9 frame=20" + ssrcs + keys, "addr is not"},
        {"port 0", "tonvel-invite/1 addr=127.0.0.1 port=0 codec=9 frame=20" + ssrcs + keys,
         "port is not"},
        {"port 65535, no room for RTCP",
         "tonvel-invite/1 addr=127.0.0.1 port=65535 codec=9 frame=20" + ssrcs + keys,
         "port is not"},
        {"a codec RTP does not carry",
         "tonvel-invite/1 addr=127.0.0.1 port=5004 codec=77 frame=20" + ssrcs + keys,
         "codec is not"},
        {"a frame the call has not",
         "tonvel-invite/1 addr=127.0.0.1 port=5004 codec=9 frame=25" + ssrcs + keys,
         "frame is not"},
        {"the same SSRC both ways", head + " ssrc=5 peer-ssrc=5" + keys, "are the same"},
        {"an SSRC past 32 bits", head + " ssrc=4294967296 peer-ssrc=2" + keys, "ssrc is not"},
        {"one key only", head + ssrcs + " crypto=\"" + crypto + "\"", "a key for each direction"},
        {"no keys and not plain", head + ssrcs, "no keys"},
        {"plain and keys", head + ssrcs + keys + " plain", "\"plain\" and a crypto field"},
        {"the same key both ways",
         head + ssrcs + " crypto=\"" + crypto + "\" peer-crypto=\"" + crypto + "\"",
         "the same key"},
        {"another suite",
         head + ssrcs + " crypto=\"1 AES_CM_128_HMAC_SHA1_32 " + crypto.substr(26) +
             "\" peer-crypto=\"" + peerCrypto + "\"",
         "crypto: only the suite"},
        {"a key cut short",
         head + ssrcs + " crypto=\"" + crypto.substr(0, crypto.size() - 8) + "\" peer-crypto=\"" +
             peerCrypto + "\"",
         "crypto:"},
        {"an unclosed quote", head + ssrcs + " crypto=\"" + crypto, "no closing quote"},
        {"two spaces", head + "  ssrc=1 peer-ssrc=2" + keys, "one space apart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TInvitationParse parse = ParseInvitation(c.line);
        EXPECT_FALSE(parse.invitation);
        EXPECT_NE(parse.error.find(c.reason), std::string::npos) << parse.error;
        EXPECT_EQ(parse.error.find(key), std::string::npos) << parse.error;
        EXPECT_EQ(parse.error.find(key.substr(0, 8)), std::string::npos) << parse.error;
    }
}

// The invitation file is its owner's alone, and never written through a
// link or over another kind of file; reading takes one line only.
TEST(Invitation, FileIsPrivateAndNeverWrittenThroughALink) {
    const fs::path folder =
        fs::temp_directory_path() / ("tonvel-invitation-test-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string line = FormatInvitation(NewInvitation("127.0.0.1", 5004, 9, 20, false));
    const fs::path path = folder / "invitation";
    WriteInvitationFile(path.string(), line);
    struct stat mode {};
    ASSERT_EQ(stat(path.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadInvitation(path.string()), line);
    // Written again over our own file: replaced, still private.
    WriteInvitationFile(path.string(), line);
    EXPECT_EQ(ReadInvitation(path.string()), line);

    // A link where the file goes: refused, its target untouched.
    const fs::path target = folder / "target";
    {
        std::FILE* file = std::fopen(target.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("kept\n", file);
        std::fclose(file);
    }
    const fs::path link = folder / "link";
    fs::create_symlink(target, link);
    EXPECT_THROW(WriteInvitationFile(link.string(), line), std::runtime_error);
    EXPECT_EQ(Slurp(target), "kept\n");
    EXPECT_THROW(WriteInvitationFile(folder.string(), line), std::runtime_error);

    // Two lines are refused; trailing blank lines are not.
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs((line + "\n\n").c_str(), file);
        std::fclose(file);
    }
    EXPECT_EQ(ReadInvitation(path.string()), line);
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs((line + "\n" + line + "\n").c_str(), file);
        std::fclose(file);
    }
    EXPECT_THROW(ReadInvitation(path.string()), std::runtime_error);
    fs::remove_all(folder);
}

}  // namespace
