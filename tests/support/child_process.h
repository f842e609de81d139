// A program the test starts as a child process: its standard input from a
// file, its output and errors to files, waited for within a bound and
// killed past it, so a hang fails the test instead of stopping the suite.
// The caller keeps the pids it started and kills what is left at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/slurp.h"

namespace tonvel::test {

struct TChild {
    pid_t pid = -1;
    std::filesystem::path out, err;
};

struct TExit {
    int code = -1;        // 128 + the signal for a child a signal ended
    bool killed = false;  // it outlived the bound and was killed
    std::string out, err;
};

// `argv[0]` is looked up on the PATH unless it holds a '/'. In `workDir`
// when given; exit status 127 when the child could not be set up.
inline TChild StartChild(const std::vector<std::string>& argv, const std::filesystem::path& out,
                         const std::filesystem::path& err, const std::string& input = "/dev/null",
                         const std::filesystem::path& workDir = {}) {
    TChild child{-1, out, err};
    child.pid = fork();
    if (child.pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        std::vector<std::string> owned = argv;
        std::vector<char*> pointers;
        for (std::string& a : owned) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    return child;
}

inline TExit FinishChild(const TChild& child, std::chrono::nanoseconds bound) {
    TExit exit;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    pid_t done = 0;
    while ((done = waitpid(child.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        exit.killed = true;
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    }
    exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    exit.out = Slurp(child.out);
    exit.err = Slurp(child.err);
    return exit;
}

// Until `file` holds `text`; false once the child ended or the bound passed.
inline bool AwaitText(const TChild& child, const std::filesystem::path& file,
                      const std::string& text, std::chrono::nanoseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Slurp(file).find(text) != std::string::npos) return true;
        // Looked at, not reaped: FinishChild still reads its status.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tonvel::test
