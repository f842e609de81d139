// A call across two processes through the namespaced network bed, laid
// beside a simulated call of the same parameters: the listener in one
// party's namespace, the connector in the other's, each on simulated devices
// on the real clock with a talker WAV in and its loudspeaker recorded, for
// 40 s through 40 ms ± 20 ms and one datagram in 20 lost on the media port;
// the simulated call on the model that has the bed's distribution
// (ModelOfBed: 20 ms + 0..40 ms, order kept, 5 % random loss). `tonvel
// compare --check` holds each figure of the two calls to its tolerance.
//
// Then the same call, shorter, with both processes and busy loops pinned to
// the same two cores: it must still end cleanly both ways, carry each
// talker's speech to the far loudspeaker, and conceal no more than twice what
// the simulated call did (kLoadedConcealment).
//
// Everything started here is stopped by its id: the bed by its own script,
// the calls and the busy loops by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A child started by the test, its output into a file of its own (a call
// writes for 40 s; a pipe nobody reads meanwhile would stop it).
struct Child {
    pid_t pid = -1;
    std::string log;
};

// Starts `args`, on `cores` when given (inherited through exec and by what
// the command starts).
Child Start(const std::vector<std::string>& args, const std::string& log,
            const std::optional<cpu_set_t>& cores = std::nullopt) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, 0);
        if (cores && sched_setaffinity(0, sizeof *cores, &*cores) != 0) _exit(126);
        std::vector<std::string> owned = args;
        std::vector<char*> argv;
        for (std::string& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return {pid, log};
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Its exit code once it ends by the deadline; else it is stopped, -1.
int Finish(Child& c, std::int64_t deadlineNs) {
    if (c.pid <= 0) return -1;
    int status = 0;
    while (NowNs() < deadlineNs) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            c.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(20'000);
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    c.pid = -1;
    return -1;
}

// Runs a command to its end, at most `seconds`: its exit code and output.
int RunToEnd(const std::vector<std::string>& args, const std::string& log, std::string& text,
             int seconds) {
    Child c = Start(args, log);
    const int code = Finish(c, NowNs() + std::int64_t{seconds} * 1'000'000'000);
    text = Slurp(log);
    return code;
}

// A busy loop until it is stopped: load on the cores it is given.
[[noreturn]] void Burn() {
    volatile std::uint64_t spin = 0;
    for (;;) spin = spin + 1;
}

constexpr int kPort = 5004;
constexpr int kLossEvery = 20;
constexpr int kDelayMs = 40, kJitterMs = 20;
constexpr int kCallSeconds = 40;
constexpr int kLoadedSeconds = 20;
constexpr int kBurners = 4;  // two a core
// Under load a call may conceal more than the network's loss makes it, as
// its threads wait for a core: at most twice what the simulated call of the
// same network concealed a second.
constexpr double kLoadedConcealment = 2.0;

const std::string kTalkers[2] = {std::string(TONVEL_DATA_DIR) + "/talker_a_16k.wav",
                                 std::string(TONVEL_DATA_DIR) + "/talker_b_16k.wav"};

class RealCall : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/tonvel-real-call-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    void TearDown() override {
        for (Child& c : children_) Finish(c, 0);
        for (pid_t pid : burners_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string text;
        RunToEnd({TONVEL_NETBED_SCRIPT, "down", dir_}, dir_ + "/down.log", text, 30);
        std::error_code ignored;
        if (!HasFailure())
            fs::remove_all(dir_, ignored);
        else
            std::printf("kept for a look: %s\n", dir_.c_str());
    }

    // The bed up; false with the reason in skipped_ where it cannot be made.
    bool Up() {
        std::string text;
        const int code =
            RunToEnd({TONVEL_NETBED_SCRIPT, "up", dir_ + "/bed", "--delay",
                      std::to_string(kDelayMs), "--jitter", std::to_string(kJitterMs),
                      "--loss-every", std::to_string(kLossEvery), "--port", std::to_string(kPort)},
                     dir_ + "/up.log", text, 60);
        if (code == 77) {
            skipped_ = "no network namespaces here: " + text;
            return false;
        }
        EXPECT_EQ(code, 0) << text;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (const auto eq = line.find('='); eq != std::string::npos)
                env_[line.substr(0, eq)] = line.substr(eq + 1);
        return code == 0;
    }

    // The two-process call through the bed: the listener in A, the
    // connector in B, each its own folder; both exit codes.
    std::pair<int, int> RealTwoProcessCall(const std::string& name, int seconds,
                                           const std::optional<cpu_set_t>& cores) {
        const std::string folder = dir_ + "/" + name;
        fs::create_directories(folder);
        const std::string invitation = folder + "/invitation";
        const std::string duration = std::to_string(seconds);
        const std::string listenAt = env_["NETBED_A_ADDR"] + ":" + std::to_string(kPort);
        const std::string bindAt = env_["NETBED_B_ADDR"] + ":" + std::to_string(kPort);
        children_.push_back(
            Start({"ip", "netns", "exec", env_["NETBED_A"], TONVEL_TOOL_PATH, "call", "--listen",
                   listenAt, "--invitation", invitation, "--codec", "4", "--talker", kTalkers[0],
                   "--duration", duration, "--output", folder + "/listener"},
                  folder + "/listener.log", cores));
        Child& listener = children_.back();
        // The invitation is written once the listener is bound.
        const std::int64_t invited = NowNs() + 20'000'000'000;
        while (!fs::exists(invitation) && NowNs() < invited) usleep(20'000);
        EXPECT_TRUE(fs::exists(invitation)) << Slurp(listener.log);
        children_.push_back(
            Start({"ip", "netns", "exec", env_["NETBED_B"], TONVEL_TOOL_PATH, "call", "--connect",
                   invitation, "--bind", bindAt, "--talker", kTalkers[1], "--duration", duration,
                   "--output", folder + "/connector"},
                  folder + "/connector.log", cores));
        Child& connector = children_.back();
        const std::int64_t deadline = NowNs() + std::int64_t{seconds + 30} * 1'000'000'000;
        const int connected = Finish(connector, deadline);
        const int listened = Finish(children_[children_.size() - 2], deadline);
        std::printf("%s listener:\n%s%s connector:\n%s", name.c_str(),
                    Slurp(folder + "/listener.log").c_str(), name.c_str(),
                    Slurp(folder + "/connector.log").c_str());
        return {listened, connected};
    }

    // The simulated call on the bed's model.
    void SimulatedCall() {
        std::string text;
        const int code = RunToEnd({TONVEL_TOOL_PATH, "call",
                                   "--codec",        "4",
                                   "--duration",     std::to_string(kCallSeconds),
                                   "--delay",        std::to_string(kDelayMs - kJitterMs),
                                   "--jitter",       std::to_string(2 * kJitterMs),
                                   "--loss",         std::to_string(100.0 / kLossEvery),
                                   "--burst",        "1",
                                   "--talker-a",     kTalkers[0],
                                   "--talker-b",     kTalkers[1],
                                   "--output",       dir_ + "/simulated"},
                                  dir_ + "/simulated.log", text, 300);
        ASSERT_EQ(code, 0) << text;
    }

    // `tonvel compare` of a real call's folder beside the simulated one:
    // its exit code, the table printed, the JSON.
    int Compare(const std::string& name, bool check, nlohmann::json& table) {
        const std::string folder = dir_ + "/" + name;
        std::vector<std::string> args = {TONVEL_TOOL_PATH,
                                         "compare",
                                         "--listener",
                                         folder + "/listener",
                                         "--connector",
                                         folder + "/connector",
                                         "--simulated",
                                         dir_ + "/simulated",
                                         "--talker-listener",
                                         kTalkers[0],
                                         "--talker-connector",
                                         kTalkers[1],
                                         "--json",
                                         folder + "/table.json"};
        if (check) args.push_back("--check");
        std::string text;
        const int code = RunToEnd(args, folder + "/compare.log", text, 120);
        std::printf("%s beside the simulated call:\n%s", name.c_str(), text.c_str());
        std::ifstream in(folder + "/table.json");
        table = nlohmann::json::parse(in, nullptr, false);
        return code;
    }

    std::string dir_;
    std::string skipped_;
    std::map<std::string, std::string> env_;
    std::vector<Child> children_;
    std::vector<pid_t> burners_;
};

const nlohmann::json* RowOf(const nlohmann::json& direction, const std::string& key) {
    for (const nlohmann::json& row : direction["rows"])
        if (row["key"] == key) return &row;
    return nullptr;
}

TEST_F(RealCall, ThroughTheBedAgreesWithTheSimulationAndHoldsUnderLoad) {
    std::string help;
    RunToEnd({TONVEL_TOOL_PATH, "call", "--help"}, dir_ + "/help.log", help, 30);
    if (help.find("--listen") == std::string::npos)
        GTEST_SKIP() << "this tool has no call across processes (tonvel call --listen)";
    if (!Up()) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SimulatedCall());

    const auto [listened, connected] = RealTwoProcessCall("unloaded", kCallSeconds, std::nullopt);
    EXPECT_EQ(listened, 0);
    EXPECT_EQ(connected, 0);
    nlohmann::json table;
    EXPECT_EQ(Compare("unloaded", true, table), 0) << "a row beyond its tolerance, above";
    ASSERT_TRUE(table.is_object());
    ASSERT_EQ(table["directions"].size(), 2u);

    // Under load: the two processes and the busy loops on the same two cores.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(taken, 2) << "two cores to share";
    for (int i = 0; i < kBurners; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            sched_setaffinity(0, sizeof two, &two);
            Burn();
        }
        ASSERT_GT(pid, 0);
        burners_.push_back(pid);
    }
    const auto [loadedListener, loadedConnector] =
        RealTwoProcessCall("loaded", kLoadedSeconds, two);
    for (pid_t pid : burners_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    burners_.clear();
    EXPECT_EQ(loadedListener, 0);
    EXPECT_EQ(loadedConnector, 0);
    nlohmann::json loaded;
    Compare("loaded", false, loaded);
    ASSERT_TRUE(loaded.is_object());
    ASSERT_EQ(loaded["directions"].size(), 2u);
    for (const nlohmann::json& d : loaded["directions"]) {
        const std::string name = d["name"].get<std::string>();
        const nlohmann::json* m2e = RowOf(d, "mouth_to_ear_ms");
        ASSERT_NE(m2e, nullptr) << name;
        // Speech carried: the far loudspeaker matched the talker somewhere.
        EXPECT_GT((*m2e).value("real_seconds_measured", 0), 0) << name << ": " << m2e->dump();
        const nlohmann::json* concealed = RowOf(d, "concealed_chunks_per_s");
        ASSERT_NE(concealed, nullptr) << name;
        ASSERT_TRUE((*concealed)["real"].is_number()) << name << ": " << concealed->dump();
        ASSERT_TRUE((*concealed)["simulated"].is_number()) << name << ": " << concealed->dump();
        EXPECT_LE((*concealed)["real"].get<double>(),
                  kLoadedConcealment * (*concealed)["simulated"].get<double>())
            << name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
