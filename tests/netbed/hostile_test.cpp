// A call across the network bed under attack from a third party on the
// listener's side of it. The listener (in b) and the connector (in a) run
// `tonvel call` on simulated devices; c captures the first genuine packets
// to b, then sends every hostile kind in turn as a, from a's address and
// port, as a party on the path can; then a flood; then garbage from its own
// address. A second call between the same namespaces, never attacked, runs
// beside it as the measure of what a call costs by itself.
//
// Checked from the listener's report: each kind's datagrams counted under
// the cause it lands in, nothing hostile accepted (the accepted packets are
// the genuine ones that arrived), the concealment and the memory within a
// small margin of the quiet call's, and no process ending other than well;
// over IPv4 and over IPv6. The same attack at a plain RTP call shows what
// plain costs: only the header's faults are seen, and what is forged under
// the genuine source is taken. The bed has no loss and a small delay, so the figures are exact;
// what the kernel itself drops from a full receive buffer is read from its
// counters and allowed for.
//
// Every child is waited for with a bound and killed by its id past it; the
// bed goes down whatever happened. Skipped where namespaces cannot be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bed_env.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kAttackedPort = 5004;
constexpr int kQuietPort = 5008;
constexpr int kCaptured = 50;
constexpr int kCallSeconds = 20;
constexpr int kUnspoofedGarbage = 20;
// Bounds on children: far beyond what each takes, so only a hang meets them.
constexpr std::int64_t kChildBoundNs = 90'000'000'000;
constexpr std::int64_t kSendBoundNs = 30'000'000'000;

void SleepMs(int ms) {
    usleep(static_cast<useconds_t>(ms) * 1000);
}

using tonvel::test::Slurp;
using tonvel::test::TChild;
using tonvel::test::TExit;

// The hostile kinds in the order sent, and the cause each lands in at a
// secured receiver. Every one but replay is moved past the receiver's
// sequence numbers, so the replay check lets it through to the check it is
// named for; with no key, the tag is what fails. Garbage and another
// source's identifier find no SRTP context. Replays fall behind the window
// or inside it, by how far behind they come.
struct TKind {
    const char* name;
    const char* securedCause;  // the report's drop key
    const char* plainCause;    // the same at a plain receiver; "taken" when it parses as genuine
};
constexpr TKind kKinds[] = {
    {"garbage", "srtp_other", "the header's checks, whichever fails"},
    {"truncated", "auth_failure", "taken"},
    {"oversized", "auth_failure", "oversized_payload"},
    {"wrong-version", "auth_failure", "wrong_version"},
    {"wrong-ssrc", "srtp_other", "wrong_ssrc"},
    {"replay", "replay", "taken"},
    {"bad-tag", "auth_failure", "taken"},
    {"rtcp-lying", "auth_failure", "rtcp_refused"},
    {"flood", "auth_failure", "taken"},
};

// The report's drop keys that no kind lands in at a secured receiver.
constexpr const char* kUntouchedWhenSecured[] = {
    "too_short",    "wrong_version",      "bad_csrc_count",     "bad_extension",
    "bad_padding",  "wrong_ssrc",         "wrong_payload_type", "oversized_payload",
    "rtcp_refused", "oversized_datagrams"};

struct TSent {
    std::uint64_t count = 0, bytes = 0;
};

struct TAttack {
    std::map<std::string, TSent> sent;          // by kind
    std::uint64_t unspoofed = 0;                // garbage from c's own address
    json attacked, attacker, quiet, quietPeer;  // reports: b and a of each call
    std::int64_t attackedRssBefore = 0, attackedRssAfter = 0;
    std::int64_t quietRssBefore = 0, quietRssAfter = 0;
    std::uint64_t kernelDropped = 0;  // UDP datagrams b's kernel had no room for
};

class HostileNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/tonvel-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    void TearDown() override {
        for (const pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string ignored;
        Run({TONVEL_NETBED_SCRIPT, "down", dir_}, ignored);
        std::error_code error;
        fs::remove_all(dir_, error);
    }

    // `args` in namespace `ns` (none: here), output to files named `name`.
    TChild Start(const std::string& name, const std::string& ns,
                 const std::vector<std::string>& args) {
        std::vector<std::string> all;
        if (!ns.empty()) all = {"ip", "netns", "exec", ns};
        all.insert(all.end(), args.begin(), args.end());
        const TChild child = tonvel::test::StartChild(all, fs::path(dir_) / (name + ".out"),
                                                      fs::path(dir_) / (name + ".err"));
        running_.push_back(child.pid);
        return child;
    }

    TExit Finish(const TChild& child, std::int64_t boundNs = kChildBoundNs) {
        const TExit exit = tonvel::test::FinishChild(child, std::chrono::nanoseconds(boundNs));
        EXPECT_FALSE(exit.killed) << child.out << ": did not end; killed";
        std::erase(running_, child.pid);
        return exit;
    }

    int Run(const std::vector<std::string>& args, std::string& out, const std::string& ns = "") {
        const TChild child = Start("run", ns, args);
        const TExit exit = Finish(child, kSendBoundNs);
        out = exit.out + exit.err;
        return exit.code;
    }

    // Until `file` holds `text`, the child ended, or the bound passed.
    bool Await(const TChild& child, const fs::path& file, const std::string& text) {
        return tonvel::test::AwaitText(child, file, text, std::chrono::nanoseconds(kChildBoundNs));
    }

    // The bed with a third party, a small delay and no loss; false (with
    // `skipped_` saying why) where it cannot be made.
    bool Up() {
        std::string text;
        const int code = Run(
            {TONVEL_NETBED_SCRIPT, "up", dir_, "--third", "--delay", "10", "--jitter", "2"}, text);
        if (code == 77) {
            skipped_ = "no network namespaces here: " + text;
            return false;
        }
        EXPECT_EQ(code, 0) << text;
        env_ = tonvel::test::ParseBedEnv(text);
        return code == 0 && !env_["NETBED_C"].empty();
    }

    // Resident memory of a running process, in KB.
    static std::int64_t ResidentKb(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                std::int64_t kb = 0;
                status >> kb;
                return kb;
            }
        }
        return 0;
    }

    // The UDP datagrams b's kernel dropped for a full receive buffer so far,
    // in both families.
    std::uint64_t KernelDropped() {
        std::uint64_t dropped = 0;
        std::string text;
        Run({"cat", "/proc/net/snmp"}, text, env_["NETBED_B"]);
        std::istringstream lines(text);
        std::string names, values;
        while (std::getline(lines, names) && std::getline(lines, values)) {
            if (names.rfind("Udp: ", 0) != 0) continue;
            std::istringstream n(names), v(values);
            std::string name, value;
            while (n >> name && v >> value)
                if (name == "RcvbufErrors") dropped += std::stoull(value);
        }
        Run({"cat", "/proc/net/snmp6"}, text, env_["NETBED_B"]);
        std::istringstream six(text);
        std::string name;
        std::uint64_t value = 0;
        while (six >> name >> value)
            if (name == "Udp6RcvbufErrors") dropped += value;
        return dropped;
    }

    static json Report(const fs::path& folder) {
        const std::string text = Slurp(folder / "report.json");
        EXPECT_FALSE(text.empty()) << folder;
        return text.empty() ? json::object() : json::parse(text);
    }

    // Two calls from a to b, one on each port; the attack at the first.
    TAttack Attack(bool plain, bool ipv6) {
        TAttack attack;
        const fs::path dir(dir_);
        const std::string b = env_["NETBED_B"], a = env_["NETBED_A"], c = env_["NETBED_C"];
        const std::string bAddress = env_[ipv6 ? "NETBED_B_ADDR6" : "NETBED_B_ADDR"];
        const std::string aAddress = env_[ipv6 ? "NETBED_A_ADDR6" : "NETBED_A_ADDR"];
        const auto endpoint = [ipv6](const std::string& address, int port) {
            return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
        };

        const TChild capture =
            Start("capture", b,
                  {TONVEL_HOSTILE_PATH, "capture", "--iface", "eth0", "--port",
                   std::to_string(kAttackedPort), "--count", std::to_string(kCaptured), "--out",
                   (dir / "captured").string(), "--seconds", "60"});
        EXPECT_TRUE(Await(capture, capture.out, "ready\n")) << Slurp(capture.err);

        std::vector<TChild> listeners, connectors;
        const std::vector<std::string> names = {"attacked", "quiet"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int port = i == 0 ? kAttackedPort : kQuietPort;
            std::vector<std::string> args = {
                TONVEL_TOOL_PATH, "call",
                "--listen",       endpoint(bAddress, port),
                "--invitation",   (dir / (names[i] + ".invitation")).string(),
                "--duration",     std::to_string(kCallSeconds),
                "--output",       (dir / (names[i] + "-b")).string(),
                "--no-wav"};
            if (plain) args.push_back("--plain-rtp");
            listeners.push_back(Start(names[i] + "-b", b, args));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(Await(listeners[i], listeners[i].err, "waiting for the other side"))
                << Slurp(listeners[i].err);
            std::vector<std::string> args = {
                TONVEL_TOOL_PATH, "call",
                "--connect",      (dir / (names[i] + ".invitation")).string(),
                "--duration",     std::to_string(kCallSeconds),
                "--output",       (dir / (names[i] + "-a")).string(),
                "--no-wav"};
            if (plain) args.push_back("--plain-rtp");
            connectors.push_back(Start(names[i] + "-a", a, args));
        }

        const TExit captured = Finish(capture);
        EXPECT_EQ(captured.code, 0) << captured.err;
        const json summary = json::parse(captured.out.substr(captured.out.find('{')));
        EXPECT_EQ(summary["captured"], kCaptured);
        // a's media endpoint, as c saw it on the wire.
        const std::string from =
            summary["from"].is_string() ? summary["from"].get<std::string>() : std::string();
        const std::string aPrefix = ipv6 ? "[" + aAddress + "]:" : aAddress + ":";
        EXPECT_EQ(from.rfind(aPrefix, 0), 0u) << from;

        attack.attackedRssBefore = ResidentKb(listeners[0].pid);
        attack.quietRssBefore = ResidentKb(listeners[1].pid);
        const std::uint64_t droppedBefore = KernelDropped();
        const auto send = [&](const std::string& kind, std::vector<std::string> more) {
            std::vector<std::string> args = {TONVEL_HOSTILE_PATH,
                                             "send",
                                             "--to",
                                             bAddress,
                                             "--port",
                                             std::to_string(kAttackedPort),
                                             kind,
                                             "--capture",
                                             (dir / "captured").string()};
            args.insert(args.end(), more.begin(), more.end());
            std::string out;
            EXPECT_EQ(Run(args, out, c), 0) << kind << ": " << out;
            const json line =
                json::parse(out.substr(std::min(out.find('{'), out.size())), nullptr, false);
            TSent sent;
            if (line.is_object())
                sent = {line["count"].get<std::uint64_t>(), line["bytes"].get<std::uint64_t>()};
            return sent;
        };
        for (const TKind& kind : kKinds) attack.sent[kind.name] = send(kind.name, {"--from", from});
        attack.unspoofed =
            send("garbage", {"--count", std::to_string(kUnspoofedGarbage), "--seed", "2"}).count;
        SleepMs(500);  // the last of it taken
        attack.kernelDropped = KernelDropped() - droppedBefore;
        attack.attackedRssAfter = ResidentKb(listeners[0].pid);
        attack.quietRssAfter = ResidentKb(listeners[1].pid);

        for (std::size_t i = 0; i < names.size(); ++i) {
            for (const auto& [child, side] :
                 {std::pair{connectors[i], "-a"}, std::pair{listeners[i], "-b"}}) {
                const TExit exit = Finish(child);
                EXPECT_EQ(exit.code, 0) << names[i] << side << ":\n" << exit.err;
            }
        }
        attack.attacked = Report(dir / "attacked-b");
        attack.attacker = Report(dir / "attacked-a");
        attack.quiet = Report(dir / "quiet-b");
        attack.quietPeer = Report(dir / "quiet-a");
        return attack;
    }

    // The table the closing note copies: what each kind sent, where it was
    // counted, and what was played.
    static void PrintTable(const char* title, const TAttack& attack, bool plain) {
        const json& received = attack.attacked["received"];
        const json& drops = received["drops"];
        const auto genuine = attack.attacker["sent"]["packets"].get<std::int64_t>();
        const auto lost = received["cumulative_lost"].get<std::int64_t>();
        const auto accepted = received["packets_accepted"].get<std::int64_t>();
        std::printf("\nhostile table: %s (%s)\n", title,
                    attack.attacked["protection"].get<std::string>().c_str());
        std::printf("  %-34s %8s %10s  %s\n", "kind", "sent", "bytes", "dropped as");
        for (const TKind& kind : kKinds) {
            const TSent& s = attack.sent.at(kind.name);
            std::printf("  %-34s %8llu %10llu  %s\n", (std::string(kind.name) + ", as a").c_str(),
                        static_cast<unsigned long long>(s.count),
                        static_cast<unsigned long long>(s.bytes),
                        plain ? kind.plainCause : kind.securedCause);
        }
        std::printf("  %-34s %8llu %10s  %s\n", "garbage, from c's own address",
                    static_cast<unsigned long long>(attack.unspoofed), "-", "wrong_source");
        std::printf("  dropped by cause in b's report:");
        for (const auto& [cause, n] : drops.items())
            if (n.get<std::uint64_t>() != 0) std::printf(" %s %s", cause.c_str(), n.dump().c_str());
        std::printf(
            "\n  played: %lld accepted and put into the playout; a sent %lld genuine, %lld "
            "of them lost (the kernel dropped %llu datagrams for a full buffer); hostile "
            "played: %lld\n",
            static_cast<long long>(accepted), static_cast<long long>(genuine),
            static_cast<long long>(lost), static_cast<unsigned long long>(attack.kernelDropped),
            static_cast<long long>(accepted - (genuine - lost)));
        const json& playout = received["playout"];
        const json& quietPlayout = attack.quiet["received"]["playout"];
        std::printf(
            "  concealed chunks %s (quiet call %s), frames late %s (%s); resident KB "
            "start/end %s/%s (quiet %s/%s), sampled across the attack %lld -> %lld (quiet "
            "%lld -> %lld)\n",
            playout["concealed_chunks"].dump().c_str(),
            quietPlayout["concealed_chunks"].dump().c_str(), playout["frames_late"].dump().c_str(),
            quietPlayout["frames_late"].dump().c_str(),
            attack.attacked["memory"]["resident_kb_start"].dump().c_str(),
            attack.attacked["memory"]["resident_kb_end"].dump().c_str(),
            attack.quiet["memory"]["resident_kb_start"].dump().c_str(),
            attack.quiet["memory"]["resident_kb_end"].dump().c_str(),
            static_cast<long long>(attack.attackedRssBefore),
            static_cast<long long>(attack.attackedRssAfter),
            static_cast<long long>(attack.quietRssBefore),
            static_cast<long long>(attack.quietRssAfter));
        std::fflush(stdout);
    }

    std::string dir_;
    std::string skipped_;
    std::map<std::string, std::string> env_;
    std::vector<pid_t> running_;
};

std::uint64_t Drop(const json& report, const char* cause) {
    return report["received"]["drops"][cause].get<std::uint64_t>();
}

// What the calls have in common under attack, secured or plain: both sides
// of both calls ended well, by the call's own end; the attacked call's
// concealment and memory stay within a margin of the quiet one's.
void ExpectCallsWentOn(const TAttack& attack) {
    for (const json* report :
         {&attack.attacked, &attack.attacker, &attack.quiet, &attack.quietPeer}) {
        const std::string ended = (*report)["ended_by"].get<std::string>();
        EXPECT_TRUE(ended == "duration" || ended == "bye") << ended;
        EXPECT_TRUE((*report)["can_unload"].get<bool>());
    }
    // Memory: what the attacked listener grew by, beside the quiet one, in
    // the report (start to end, and the peak) and sampled across the
    // attack. The report's start comes before the component is loaded, so
    // a quiet call grows by the engine's own few MB as well.
    const auto growth = [](const json& r) {
        return r["memory"]["resident_kb_end"].get<std::int64_t>() -
               r["memory"]["resident_kb_start"].get<std::int64_t>();
    };
    constexpr std::int64_t kMarginKb = 3 * 1024;
    EXPECT_LE(growth(attack.attacked), growth(attack.quiet) + kMarginKb);
    EXPECT_LE(attack.attacked["memory"]["peak_kb"].get<std::int64_t>(),
              attack.quiet["memory"]["peak_kb"].get<std::int64_t>() + kMarginKb);
    EXPECT_LE(attack.attackedRssAfter - attack.attackedRssBefore,
              std::max<std::int64_t>(0, attack.quietRssAfter - attack.quietRssBefore) + kMarginKb);
}

class SecuredUnderAttack : public HostileNetwork, public ::testing::WithParamInterface<bool> {};

TEST_P(SecuredUnderAttack, TakesOnlyItsOwnPacketsAndCountsEveryOtherByCause) {
    if (!Up()) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    const bool ipv6 = GetParam();
    const TAttack attack = Attack(false, ipv6);
    if (HasFailure()) return;
    PrintTable(ipv6 ? "a secured call over IPv6" : "a secured call over IPv4", attack, false);
    const json& received = attack.attacked["received"];
    EXPECT_EQ(attack.attacked["protection"], "SRTP AES_CM_128_HMAC_SHA1_80");

    // Each cause counted what was sent to it, less what the kernel dropped
    // before the call could see it.
    std::map<std::string, std::uint64_t> expected;
    for (const TKind& kind : kKinds) expected[kind.securedCause] += attack.sent.at(kind.name).count;
    expected["wrong_source"] = attack.unspoofed;
    EXPECT_EQ(attack.sent.at("flood").count, 50'000u) << "10 000 a second for 5 s";
    const std::uint64_t replays =
        Drop(attack.attacked, "replay_old") + Drop(attack.attacked, "replay_duplicate");
    for (const auto& [cause, n] : expected) {
        const std::uint64_t counted =
            cause == "replay" ? replays : Drop(attack.attacked, cause.c_str());
        EXPECT_LE(counted, n) << cause;
        EXPECT_GE(counted + attack.kernelDropped, n) << cause;
    }
    for (const char* cause : kUntouchedWhenSecured)
        EXPECT_EQ(Drop(attack.attacked, cause), 0u) << cause;

    // Nothing hostile played: what was accepted is what a sent, less what
    // was lost, and the stream's numbers never ran ahead of a's.
    const auto genuine = attack.attacker["sent"]["packets"].get<std::int64_t>();
    const auto lost = received["cumulative_lost"].get<std::int64_t>();
    EXPECT_EQ(received["packets_accepted"].get<std::int64_t>(), genuine - lost);
    EXPECT_EQ(received["packets_put"], received["packets_accepted"]);
    EXPECT_LE(received["expected"].get<std::int64_t>(), genuine);
    // Only the flood can cost genuine packets: the bed loses none.
    EXPECT_LE(static_cast<std::uint64_t>(lost), attack.kernelDropped);
    EXPECT_EQ(attack.quiet["received"]["cumulative_lost"], 0);
    // RTCP went on through the lying compounds.
    EXPECT_GT(received["rtcp_received"].get<int>(), 0);
    EXPECT_FALSE(attack.attacked["sent"]["round_trip_ms"].is_null());

    // No gap beyond what the flood's loss costs: the attacked playout
    // concealed about what the quiet one did. Two calls side by side on a
    // busy machine differ by up to some 60 chunks of a frame each, either
    // way; a flood that held the call up for half its 5 s would conceal 125
    // frames more.
    const auto concealed = received["playout"]["concealed_chunks"].get<std::int64_t>();
    const auto quietConcealed =
        attack.quiet["received"]["playout"]["concealed_chunks"].get<std::int64_t>();
    constexpr std::int64_t kConcealedMargin = 100;  // 2 s of 20 ms frames
    EXPECT_LE(concealed, quietConcealed + kConcealedMargin + 3 * lost);
    ExpectCallsWentOn(attack);
}

TEST_F(HostileNetwork, APlainCallSeesOnlyTheHeadersFaults) {
    if (!Up()) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    const TAttack attack = Attack(true, false);
    if (HasFailure()) return;
    PrintTable("a plain RTP call over IPv4", attack, true);
    EXPECT_EQ(attack.attacked["protection"], "plain RTP (--plain-rtp)");
    // The faults a header shows are each counted at least as often as the
    // kind that has them was sent (garbage adds to them); another source's
    // identifier is refused. What is forged under the genuine source (a
    // flipped byte, a cut, a replay, the flood) parses and is taken.
    for (const auto& [kind, cause] :
         {std::pair{"wrong-ssrc", "wrong_ssrc"}, std::pair{"wrong-version", "wrong_version"},
          std::pair{"oversized", "oversized_payload"}, std::pair{"rtcp-lying", "rtcp_refused"}})
        EXPECT_GE(Drop(attack.attacked, cause) + attack.kernelDropped, attack.sent.at(kind).count)
            << cause;
    EXPECT_EQ(Drop(attack.attacked, "wrong_source"), attack.unspoofed);
    for (const char* cause : {"auth_failure", "replay_old", "replay_duplicate", "srtp_other"})
        EXPECT_EQ(Drop(attack.attacked, cause), 0u) << cause;
    ExpectCallsWentOn(attack);
}

INSTANTIATE_TEST_SUITE_P(Families, SecuredUnderAttack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "ipv6" : "ipv4");
                         });

}  // namespace
