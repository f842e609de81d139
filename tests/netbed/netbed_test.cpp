// The namespaced network bed as a call will use it: a stream of datagrams from
// one party to the other at a voice packet rate, through the bed's delay,
// jitter and loss. Loss is exact (every Nth datagram on the media port), the
// delay a range around what was asked for. The bed must keep its traffic to
// itself and leave nothing behind once it is taken down.
//
// The same binary is the sender and the receiver, run inside the parties'
// namespaces: `--send ADDR PORT COUNT RATE` and `--receive ADDR PORT COUNT`.
// The datagrams carry their send time on the monotonic clock, which all
// namespaces of one host share, so the receiver measures one-way delay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bed_env.h"

namespace {

constexpr std::uint32_t kMagic = 0x54424544;  // marks the bed's own datagrams
constexpr std::size_t kDatagramBytes = 172;   // a 20 ms G.711 frame behind an RTP header

struct Header {
    std::uint32_t magic;
    std::uint32_t sequence;
    std::int64_t sent_ns;
};

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool Resolve(const char* address, const char* port, sockaddr_storage& out, socklen_t& length) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address, port, &hints, &found) != 0) return false;
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

// Sends COUNT datagrams at RATE a second, paced on absolute times so the
// rate does not drift with the time each send takes.
int Send(const char* address, const char* port, int count, int rate) {
    sockaddr_storage to{};
    socklen_t to_length = 0;
    if (!Resolve(address, port, to, to_length)) return 2;
    int fd = socket(to.ss_family, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    const std::int64_t interval = 1'000'000'000 / rate;
    const std::int64_t start = NowNs();
    char buffer[kDatagramBytes] = {};
    for (int i = 0; i < count; ++i) {
        const std::int64_t due = start + i * interval;
        timespec t{static_cast<time_t>(due / 1'000'000'000),
                   static_cast<long>(due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
        }
        Header h{kMagic, static_cast<std::uint32_t>(i), NowNs()};
        std::memcpy(buffer, &h, sizeof h);
        if (sendto(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&to), to_length) < 0) {
            std::perror("sendto");
            close(fd);
            return 1;
        }
    }
    close(fd);
    return 0;
}

// Receives until COUNT datagrams came, or none for two seconds after the
// first, or a minute in all; prints "ready" once bound, then one line of
// figures: received, duplicates, foreign, reordered, and the delay's mean,
// standard deviation, minimum and maximum in microseconds.
int Receive(const char* address, const char* port, int count) {
    sockaddr_storage at{};
    socklen_t at_length = 0;
    if (!Resolve(address, port, at, at_length)) return 2;
    int fd = socket(at.ss_family, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), at_length) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::set<std::uint32_t> seen;
    std::vector<double> delays_us;
    int duplicates = 0, foreign = 0, reordered = 0;
    std::int64_t highest = -1;
    const std::int64_t give_up = NowNs() + 60'000'000'000;
    while (static_cast<int>(seen.size()) < count && NowNs() < give_up) {
        pollfd p{fd, POLLIN, 0};
        const int wait_ms = seen.empty() ? 10'000 : 2'000;
        if (poll(&p, 1, wait_ms) <= 0) break;
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        const std::int64_t arrived = NowNs();
        Header h{};
        if (n != static_cast<ssize_t>(kDatagramBytes)) {
            ++foreign;
            continue;
        }
        std::memcpy(&h, buffer, sizeof h);
        if (h.magic != kMagic) {
            ++foreign;
            continue;
        }
        if (!seen.insert(h.sequence).second) {
            ++duplicates;
            continue;
        }
        if (static_cast<std::int64_t>(h.sequence) < highest) ++reordered;
        highest = std::max<std::int64_t>(highest, h.sequence);
        delays_us.push_back(static_cast<double>(arrived - h.sent_ns) / 1000.0);
    }
    close(fd);
    double mean = 0, deviation = 0, low = 0, high = 0;
    if (!delays_us.empty()) {
        for (double d : delays_us) mean += d;
        mean /= static_cast<double>(delays_us.size());
        for (double d : delays_us) deviation += (d - mean) * (d - mean);
        deviation = std::sqrt(deviation / static_cast<double>(delays_us.size()));
        low = *std::min_element(delays_us.begin(), delays_us.end());
        high = *std::max_element(delays_us.begin(), delays_us.end());
    }
    std::printf("%zu %d %d %d %.0f %.0f %.0f %.0f\n", seen.size(), duplicates, foreign, reordered,
                mean, deviation, low, high);
    return 0;
}

// A child started by the test, its output read through a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char*> argv;
        std::vector<std::string> owned = args;
        for (std::string& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads what the child writes until end of file, the line `until` (when not
// empty), or the deadline; false when the deadline came first.
bool ReadFrom(Child& c, std::string& text, std::int64_t deadline_ns,
              const std::string& until = "") {
    while (true) {
        if (!until.empty() && text.find(until + "\n") != std::string::npos) return true;
        const std::int64_t left_ms = (deadline_ns - NowNs()) / 1'000'000;
        if (left_ms <= 0) return false;
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left_ms)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(c.out, buffer, sizeof buffer);
        if (n <= 0) return until.empty();
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for the child's exit until the deadline, then stops it; its exit code,
// or -1 when it had to be stopped.
int Finish(Child& c, std::int64_t deadline_ns) {
    int status = 0;
    while (NowNs() < deadline_ns) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            close(c.out);
            c.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10'000);
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    close(c.out);
    c.pid = -1;
    return -1;
}

// Runs a command to its end, at most `seconds`; its exit code and output.
int RunCommand(const std::vector<std::string>& args, std::string& text, int seconds = 30) {
    Child c = Start(args);
    if (c.pid < 0) return -1;
    const std::int64_t deadline = NowNs() + seconds * 1'000'000'000LL;
    ReadFrom(c, text, deadline);
    return Finish(c, deadline);
}

std::string RunCommand(const std::vector<std::string>& args) {
    std::string text;
    RunCommand(args, text);
    return text;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The names of the host's own interfaces: the bed adds none.
std::set<std::string> HostLinks() {
    std::set<std::string> names;
    std::istringstream lines(RunCommand({"ip", "-o", "link", "show"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        names.insert(name);
    }
    return names;
}

std::set<std::string> Namespaces() {
    std::set<std::string> names;
    std::istringstream lines(RunCommand({"ip", "netns", "list"}));
    std::string line;
    while (std::getline(lines, line)) names.insert(line.substr(0, line.find(' ')));
    return names;
}

// Whether process `pid` still runs and is not a zombie.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() &&
           text[close_paren + 2] != 'Z';
}

struct Figures {
    int received = 0, duplicates = 0, foreign = 0, reordered = 0;
    double mean_us = 0, deviation_us = 0, low_us = 0, high_us = 0;
};

struct Case {
    const char* name;
    const char* to;  // b's address in the family under test
    int count;
    bool reorder;  // the filter lets a later datagram overtake an earlier one
};

constexpr int kPort = 5004;
constexpr int kLossEvery = 20;
constexpr int kRate = 50;

class Bed : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/tonvel-netbed-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    void TearDown() override {
        if (receiver_.pid > 0) Finish(receiver_, 0);
        RunCommand({TONVEL_NETBED_SCRIPT, "down", dir_});
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Brings the bed up with 40 ms ± 20 ms between the sides and `extra`;
    // false (with the test skipped) where it cannot be made.
    bool Up(const std::vector<std::string>& extra) {
        std::string text;
        std::vector<std::string> args = {TONVEL_NETBED_SCRIPT, "up", dir_, "--delay", "40",
                                         "--jitter",           "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        const int code = RunCommand(args, text);
        if (code == 77) {
            skipped_ = "no network namespaces here: " + text;
            return false;
        }
        EXPECT_EQ(code, 0) << text;
        env_ = tonvel::test::ParseBedEnv(text);
        return code == 0;
    }

    std::vector<pid_t> Pids() {
        std::vector<pid_t> pids;
        std::ifstream file(dir_ + "/pids");
        pid_t pid;
        std::string name;
        while (file >> pid >> name) pids.push_back(pid);
        return pids;
    }

    // COUNT datagrams from the party `from` to `to` in the party `at`.
    Figures Stream(const std::string& from, const std::string& at, const char* to, int count) {
        Figures f;
        const std::string self = SelfPath();
        const std::string port = std::to_string(kPort);
        receiver_ = Start(
            {"ip", "netns", "exec", env_[at], self, "--receive", to, port, std::to_string(count)});
        std::string text;
        EXPECT_TRUE(ReadFrom(receiver_, text, NowNs() + 10'000'000'000, "ready")) << text;
        std::string sent;
        const int seconds = count / kRate + 10;
        EXPECT_EQ(RunCommand({"ip", "netns", "exec", env_[from], self, "--send", to, port,
                              std::to_string(count), std::to_string(kRate)},
                             sent, seconds),
                  0)
            << sent;
        const std::int64_t deadline = NowNs() + 15'000'000'000;
        ReadFrom(receiver_, text, deadline);
        EXPECT_EQ(Finish(receiver_, deadline), 0) << text;
        std::istringstream figures(text.substr(text.find("ready\n") + 6));
        figures >> f.received >> f.duplicates >> f.foreign >> f.reordered >> f.mean_us >>
            f.deviation_us >> f.low_us >> f.high_us;
        return f;
    }

    // Nothing added to the host, no way off the bed from any of `parties`.
    void ExpectKeptToItself(const std::set<std::string>& links_before,
                            const std::vector<const char*>& parties) {
        EXPECT_EQ(HostLinks(), links_before);
        for (const char* party : parties) {
            EXPECT_EQ(RunCommand({"ip", "-n", env_[party], "route", "show", "default"}), "")
                << party;
            EXPECT_EQ(RunCommand({"ip", "-n", env_[party], "-6", "route", "show", "default"}), "")
                << party;
        }
    }

    // Down twice (the second finds nothing to do and says so by succeeding),
    // then none of `parties` nor the bed's processes are left.
    void ExpectDownLeavesNothing(const std::set<std::string>& links_before,
                                 const std::vector<pid_t>& pids,
                                 const std::vector<const char*>& parties) {
        std::string down;
        EXPECT_EQ(RunCommand({TONVEL_NETBED_SCRIPT, "down", dir_}, down), 0) << down;
        EXPECT_EQ(RunCommand({TONVEL_NETBED_SCRIPT, "down", dir_}, down), 0) << down;
        const std::set<std::string> left = Namespaces();
        for (const char* ns : parties) EXPECT_EQ(left.count(env_[ns]), 0u) << env_[ns];
        for (pid_t pid : pids) EXPECT_FALSE(Running(pid)) << pid;
        EXPECT_EQ(HostLinks(), links_before);
    }

    std::string dir_;
    std::string skipped_;
    std::map<std::string, std::string> env_;
    Child receiver_;
};

class NetBed : public Bed, public ::testing::WithParamInterface<Case> {};

TEST_P(NetBed, CarriesAStreamWithTheDelayJitterAndLossAskedFor) {
    const Case c = GetParam();
    const std::set<std::string> links_before = HostLinks();
    std::vector<std::string> extra = {"--loss-every", std::to_string(kLossEvery), "--port",
                                      std::to_string(kPort)};
    if (c.reorder) extra.push_back("--reorder");
    if (!Up(extra)) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    const std::vector<pid_t> pids = Pids();
    ASSERT_EQ(pids.size(), 4u) << "two switches, the filter and what feeds it";

    ExpectKeptToItself(links_before, {"NETBED_A", "NETBED_B", "NETBED_MIDDLE"});
    std::string off;
    EXPECT_NE(RunCommand({"ip", "-n", env_["NETBED_A"], "route", "get", "192.0.2.1"}, off), 0)
        << off;
    EXPECT_NE(RunCommand({"ip", "-n", env_["NETBED_A"], "-6", "route", "get", "2001:db8::1"}, off),
              0)
        << off;

    const Figures f = Stream("NETBED_A", "NETBED_B", c.to, c.count);
    const int dropped = c.count / kLossEvery;
    // The loss rule drops the first datagram and every 20th after it; the
    // filter between loses none at this rate.
    EXPECT_EQ(f.received, c.count - dropped);
    const double loss = 100.0 * (c.count - f.received) / c.count;
    EXPECT_NEAR(loss, 100.0 / kLossEvery, 0.5);
    EXPECT_EQ(f.duplicates, 0);
    EXPECT_EQ(f.foreign, 0);
    std::string counted = RunCommand(
        {"ip", "netns", "exec", env_["NETBED_B"], "nft", "list", "table", "inet", "tonvel_bed"});
    EXPECT_NE(counted.find("counter packets " + std::to_string(dropped) + " "), std::string::npos)
        << counted;
    // 40 ms ± 20 ms, a little more where the filter keeps order. The mean of
    // a uniform draw may fall short of 40 ms by chance: by three standard
    // errors at most.
    EXPECT_GE(f.mean_us, 40'000 - 3 * f.deviation_us / std::sqrt(static_cast<double>(f.received)));
    EXPECT_LE(f.mean_us, 62'000);
    EXPECT_GE(f.low_us, 19'000);
    EXPECT_LE(f.high_us, 80'000);
    EXPECT_GT(f.deviation_us, 4'000) << "the delay does not vary";
    // Datagrams 20 ms apart with delays 40 ms apart overtake each other
    // unless the filter keeps them in order.
    if (c.reorder) {
        EXPECT_GT(f.reordered, 0);
    } else {
        EXPECT_EQ(f.reordered, 0);
    }
    std::printf(
        "%s: %d of %d received, delay mean %.1f ms, deviation %.1f ms, %.1f..%.1f ms, %d "
        "reordered\n",
        c.name, f.received, c.count, f.mean_us / 1000, f.deviation_us / 1000, f.low_us / 1000,
        f.high_us / 1000, f.reordered);

    ExpectDownLeavesNothing(links_before, pids, {"NETBED_A", "NETBED_B", "NETBED_MIDDLE"});
}

// A third party on b's side of the filter: it reaches b directly, without
// the delay between the sides, and a only through the filter. The least the
// filter delays is 40 - 20 ms, so a delay under that shows the direct path
// and one over it the filtered one.
TEST_F(Bed, AThirdPartyReachesBDirectlyAndAThroughTheFilter) {
    const std::set<std::string> links_before = HostLinks();
    if (!Up({"--third"})) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    ASSERT_FALSE(env_["NETBED_C"].empty()) << "bed.env names the third party";
    EXPECT_EQ(env_["NETBED_C_ADDR"], "10.77.0.3");
    EXPECT_EQ(env_["NETBED_C_ADDR6"], "fd77::3");
    const std::vector<pid_t> pids = Pids();
    ASSERT_EQ(pids.size(), 4u) << "the third party starts no process of its own";

    ExpectKeptToItself(links_before, {"NETBED_A", "NETBED_B", "NETBED_MIDDLE", "NETBED_C"});
    std::string off;
    EXPECT_NE(RunCommand({"ip", "-n", env_["NETBED_C"], "route", "get", "192.0.2.1"}, off), 0)
        << off;

    const Figures to_b = Stream("NETBED_C", "NETBED_B", "10.77.0.2", 100);
    EXPECT_EQ(to_b.received, 100);
    EXPECT_EQ(to_b.foreign, 0);
    EXPECT_LT(to_b.high_us, 19'000) << "c to b went through the filter";
    const Figures to_b6 = Stream("NETBED_C", "NETBED_B", "fd77::2", 50);
    EXPECT_EQ(to_b6.received, 50);
    EXPECT_LT(to_b6.high_us, 19'000) << "c to b went through the filter";
    const Figures to_a = Stream("NETBED_C", "NETBED_A", "10.77.0.1", 50);
    EXPECT_EQ(to_a.received, 50);
    EXPECT_GE(to_a.low_us, 19'000) << "c reached a without the filter";
    std::printf("third: to b %.2f..%.2f ms, to a %.1f..%.1f ms\n", to_b.low_us / 1000,
                to_b.high_us / 1000, to_a.low_us / 1000, to_a.high_us / 1000);

    ExpectDownLeavesNothing(links_before, pids,
                            {"NETBED_A", "NETBED_B", "NETBED_MIDDLE", "NETBED_C"});
}

INSTANTIATE_TEST_SUITE_P(Families, NetBed,
                         ::testing::Values(Case{"ipv4", "10.77.0.2", 1000, false},
                                           Case{"ipv6", "fd77::2", 200, false},
                                           Case{"ipv4_reordered", "10.77.0.2", 200, true}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--send") == 0)
        return Send(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc == 5 && std::strcmp(argv[1], "--receive") == 0)
        return Receive(argv[2], argv[3], std::atoi(argv[4]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
