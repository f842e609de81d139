// Playouts across cores, through the ABI: libTonvel.so is loaded as an
// application loads it, and 1, 2, 4 and 8 threads each drive playouts of
// their own (G.726, one frame in and 160 samples out per 20 ms step) on the
// virtual clock. The main thread moves the clock 20 ms and lets every thread
// run its round (tests/support/rounds.h: a wait spins briefly, then sleeps);
// a thread's CPU time is taken over its rounds' work only, so it is its
// playouts' work and not its waits. Each thread is pinned to a core of its
// own where the machine allows.
//
// Per thread count, the median of the runs: real-time streams per thread
// (its playouts times the virtual time served over the wall time taken),
// and that over one thread's (1.00 is perfect scaling). A round lasts as
// long as its slowest thread, so that wall figure also counts the threads'
// waits for each other, which only the lockstep makes: each thread's streams
// on its own working time (from taking a round to being done with it) leave
// them out. Then the threads' CPU per stream-step within their work, exact;
// getrusage's user and system CPU per stream-step over the whole timed run,
// the waits included (a spinning wait is user time, a sleep system time);
// the streams one core's CPU would carry (20 ms over the CPU per stream-step
// in work), and that over one thread's. Other load on the machine shows in
// these figures: the table says how loaded it was.
//
//   bench_playout_scaling [--threads 1,2,4,8] [--per-thread 125] [--seconds 60]
//                         [--runs 5] [--cores 0,1,2,...]
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/host_control.h"
#include "tests/support/rounds.h"

namespace {

using NativeAudio::IPlayoutInstance;
using NativeAudio::IPlayoutStatics;
using tonvel::ComPtr;

constexpr std::uint64_t kStepMs = 20;
constexpr std::int32_t kRequestSamples = 160;
constexpr std::uint64_t kWarmUpSteps = 100;  // two seconds: past the streams' start

struct TOptions {
    std::vector<int> threads{1, 2, 4, 8};
    int perThread = 125;
    int seconds = 60;
    int runs = 5;
    std::vector<int> cores;
};

std::vector<int> ParseList(const char* text) {
    std::vector<int> values;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p || value < 0) return {};
        values.push_back(static_cast<int>(value));
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return {};
    }
    return values;
}

// The cores this process may run on, in order.
std::vector<int> AllowedCores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

bool Pin(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

struct TCpu {
    std::uint64_t userNs = 0;
    std::uint64_t systemNs = 0;
};

TCpu ThreadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto ns = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
               static_cast<std::uint64_t>(t.tv_usec) * 1000u;
    };
    return {ns(usage.ru_utime), ns(usage.ru_stime)};
}

// Per thread, over its timed rounds' work only: the wall time from taking a
// round to saying it is done, and the CPU time in it. Each thread's own, on
// a cache line of its own.
struct alignas(64) TWork {
    std::uint64_t wallNs = 0;
    std::uint64_t cpuNs = 0;
};

// The calling thread's CPU time, exact to the moment (getrusage's is only as
// fresh as the last tick, too coarse for one round).
std::uint64_t ThreadCpuClockNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

struct TRun {
    double streamsPerThread = 0;
    double streamsPerWorkingThread = 0;
    double workNsPerStep = 0;
    double userNsPerStep = 0;
    double systemNsPerStep = 0;
    std::uint64_t failures = 0;
    bool pinned = true;
};

TRun RunOnce(IPlayoutStatics* statics, int threads, const TOptions& options,
             const std::vector<int>& cores) {
    const int playouts = threads * options.perThread;
    std::vector<ComPtr<IPlayoutInstance>> handles(static_cast<std::size_t>(playouts));
    for (auto& handle : handles)
        if (FAILED(statics->Start(nullptr, 8000, 4, false, 20, nullptr, handle.Put())))
            std::exit(1);

    const std::uint64_t timedSteps = static_cast<std::uint64_t>(options.seconds) * 1000 / kStepMs;
    tonvel::test::CRounds<> rounds(threads);
    std::vector<TCpu> cpu(static_cast<std::size_t>(threads));
    std::vector<TWork> worked(static_cast<std::size_t>(threads));
    std::vector<std::uint64_t> failures(static_cast<std::size_t>(threads));
    std::vector<char> pinned(static_cast<std::size_t>(threads), 1);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            const auto at = static_cast<std::size_t>(w);
            if (!cores.empty()) pinned[at] = Pin(cores[at % cores.size()]) ? 1 : 0;
            std::vector<std::uint8_t> frame(80);
            TCpu start{};
            TWork& work = worked[at];
            for (std::uint64_t round = 0; (round = rounds.Next(round)) != 0;) {
                if (round == kWarmUpSteps + 1) start = ThreadCpu();
                const bool timed = round > kWarmUpSteps;
                const auto wallStart = std::chrono::steady_clock::now();
                const std::uint64_t cpuStart = timed ? ThreadCpuClockNs() : 0;
                for (int i = 0; i < options.perThread; ++i) {
                    const auto index = static_cast<std::size_t>(w * options.perThread + i);
                    for (std::size_t b = 0; b < frame.size(); ++b)
                        frame[b] =
                            static_cast<std::uint8_t>((b * 37 + round * 11 + index * 5) ^ (b >> 2));
                    IPlayoutInstance* playout = handles[index].Get();
                    if (FAILED(statics->PutFrame(playout, 80, frame.data(), 80,
                                                 static_cast<std::uint16_t>(round))))
                        ++failures[at];
                    std::uint32_t length = 0;
                    std::int16_t* samples = nullptr;
                    if (FAILED(statics->GetAudio(playout, kRequestSamples, &length, &samples)) ||
                        length != static_cast<std::uint32_t>(kRequestSamples))
                        ++failures[at];
                    CoTaskMemFree(samples);
                }
                if (timed) {
                    work.cpuNs += ThreadCpuClockNs() - cpuStart;
                    work.wallNs += static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - wallStart)
                            .count());
                }
                if (round == kWarmUpSteps + timedSteps) {
                    const TCpu end = ThreadCpu();
                    cpu[at] = {end.userNs - start.userNs, end.systemNs - start.systemNs};
                }
                rounds.Done();
            }
        });
    }
    std::chrono::steady_clock::time_point begin;
    for (std::uint64_t round = 1; round <= kWarmUpSteps + timedSteps; ++round) {
        if (round == kWarmUpSteps + 1) begin = std::chrono::steady_clock::now();
        tonvel::host::AdvanceVirtualClock(kStepMs);
        rounds.Run(round);
    }
    const double wallS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rounds.Stop();
    for (auto& worker : workers) worker.join();
    for (auto& handle : handles)
        if (FAILED(statics->Cancel(handle.Get()))) std::exit(1);

    TRun run;
    const double steps = static_cast<double>(timedSteps) * playouts;
    for (int w = 0; w < threads; ++w) {
        const auto at = static_cast<std::size_t>(w);
        run.userNsPerStep += static_cast<double>(cpu[at].userNs) / steps;
        run.systemNsPerStep += static_cast<double>(cpu[at].systemNs) / steps;
        run.workNsPerStep += static_cast<double>(worked[at].cpuNs) / steps;
        run.streamsPerWorkingThread += options.perThread * static_cast<double>(options.seconds) /
                                       (static_cast<double>(worked[at].wallNs) / 1e9) / threads;
        run.failures += failures[at];
        run.pinned = run.pinned && pinned[at];
    }
    run.streamsPerThread = options.perThread * static_cast<double>(options.seconds) / wallS;
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_playout_scaling [--threads 1,2,4,8] [--per-thread N] "
                 "[--seconds N] [--runs N] [--cores 0,1,...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--threads") {
            options.threads = ParseList(value);
        } else if (arg == "--per-thread") {
            options.perThread = std::atoi(value);
        } else if (arg == "--seconds") {
            options.seconds = std::atoi(value);
        } else if (arg == "--runs") {
            options.runs = std::atoi(value);
        } else if (arg == "--cores") {
            options.cores = ParseList(value);
            if (options.cores.empty()) return Usage();
        } else {
            return Usage();
        }
    }
    if (options.threads.empty() || options.perThread < 1 || options.seconds < 1 || options.runs < 1)
        return Usage();
    if (options.cores.empty()) options.cores = AllowedCores();

    int status = 0;
    {
        tonvel::client::Library library(TONVEL_LIBRARY_PATH);
        auto statics = library.GetStatics<IPlayoutStatics>(NativeAudio::kClassPlayout);
        tonvel::host::UseVirtualClock(1'000'000);
        double load[3] = {};
        getloadavg(load, 3);
        std::printf(
            "playouts across cores: %d G.726 playouts per thread, %d virtual s, median "
            "of %d runs; cores %s; load average %.2f at the start, %ld cores online\n",
            options.perThread, options.seconds, options.runs,
            options.cores.empty() ? "not pinned" : "pinned one a thread", load[0],
            sysconf(_SC_NPROCESSORS_ONLN));
        std::printf(
            "| threads | streams per thread | per thread / one thread's | streams per thread "
            "on its working time | working / one thread's | CPU per stream-step in work, ns | "
            "whole run: user ns | system ns | streams per core's CPU | per core / one thread's "
            "|\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
        double one = 0;
        double oneWorking = 0;
        double oneCpu = 0;
        for (const int threads : options.threads) {
            std::vector<double> streams, working, work, user, system;
            bool pinned = true;
            for (int r = 0; r < options.runs; ++r) {
                const TRun run = RunOnce(statics.Get(), threads, options, options.cores);
                if (run.failures != 0) {
                    std::fprintf(stderr, "%llu failed calls\n",
                                 static_cast<unsigned long long>(run.failures));
                    status = 1;
                }
                pinned = pinned && run.pinned;
                streams.push_back(run.streamsPerThread);
                working.push_back(run.streamsPerWorkingThread);
                work.push_back(run.workNsPerStep);
                user.push_back(run.userNsPerStep);
                system.push_back(run.systemNsPerStep);
            }
            const double perThread = Median(streams);
            const double perWorking = Median(working);
            const double cpuNs = Median(work);
            const double perCore = cpuNs > 0 ? 20e6 / cpuNs : 0;
            if (threads == 1) {
                one = perThread;
                oneWorking = perWorking;
                oneCpu = perCore;
            }
            auto ratio = [](double value, double base) {
                if (base <= 0) return std::string("not measured (no one-thread run)");
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", value / base);
                return std::string(text);
            };
            std::printf("| %d%s | %.0f | %s | %.0f | %s | %.0f | %.0f | %.0f | %.0f | %s |\n",
                        threads, pinned ? "" : " (not pinned)", perThread,
                        ratio(perThread, one).c_str(), perWorking,
                        ratio(perWorking, oneWorking).c_str(), cpuNs, Median(user), Median(system),
                        perCore, ratio(perCore, oneCpu).c_str());
        }
        statics = nullptr;
        tonvel::host::UseRealClock();
        if (library.CanUnloadNow() != S_OK) {
            std::fprintf(stderr, "a playout is still alive\n");
            status = 1;
        }
    }
    return status;
}
