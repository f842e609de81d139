// Load: a thousand playouts in one process, as a server holding many calls
// has them, fed and drained from eight threads for ten minutes of virtual
// time. Each thread owns its share of the playouts (the application's rule:
// one call on a playout at a time); the test thread moves the clock 20 ms at
// a time while they wait, so every run puts the same frames at the same
// times. Every request must be answered in full, and the process's memory
// must not grow after the first minute. Under a sanitizer the load is
// smaller, to stay within the test's time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/host_control.h"
#include "tests/support/component_fixture.h"
#include "tests/support/playout_fixture.h"
#include "tests/support/rounds.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kPerThread = 25;
constexpr std::uint64_t kMinutes = 2;
#else
constexpr int kPerThread = 125;
constexpr std::uint64_t kMinutes = 10;
#endif
constexpr int kThreads = 8;
constexpr std::uint64_t kFrameMs = 20;
constexpr std::int32_t kRequestSamples = 160;
constexpr std::uint64_t kRoundsPerMinute = 60'000 / kFrameMs;
constexpr double kMemoryTolerance = 0.05;

std::uint64_t ResidentKb() {
    std::uint64_t kb = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned long long value = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmRSS: %llu kB", &value) == 1) kb = value;
        std::fclose(status);
    }
    return kb;
}

// Counts the quality reports of one playout; called on its owner's thread.
class QualityCounter final
    : public tonvel::client::InspectableImplements<QualityCounter, IPlayoutInstance> {
public:
    HRESULT ReportQuality(std::int32_t) override {
        ++reports;
        return S_OK;
    }
    std::uint64_t reports = 0;
};

// G.726 frames: any 80 bytes decode; frame k of playout p is a pattern of
// both, so that no two streams are alike.
void FillFrame(std::vector<std::uint8_t>& bytes, std::uint32_t playout, std::uint32_t k) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37 + k * 11 + playout * 5) ^ (i >> 2));
}

// One frame in 50 is lost, at a different place for each playout.
bool Lost(std::uint32_t playout, std::uint32_t k) {
    return (k + playout * 7) % 50 == 49;
}

struct TWorkerResult {
    std::uint64_t requests = 0;
    std::uint64_t shortAnswers = 0;
    std::uint64_t failures = 0;
};

class PlayoutLoadTest : public tonvel::test::PlayoutComponentTest {
protected:
    // One round of one worker: a frame into each of its playouts, then 20 ms
    // of audio out of each.
    void Round(int worker, std::uint32_t k, std::vector<std::uint8_t>& frame,
               TWorkerResult& result) {
        for (int i = 0; i < kPerThread; ++i) {
            const auto index = static_cast<std::uint32_t>(worker * kPerThread + i);
            IPlayoutInstance* playout = playouts_[index].Get();
            if (!Lost(index, k)) {
                FillFrame(frame, index, k);
                if (FAILED(statics_->PutFrame(playout, static_cast<std::uint32_t>(frame.size()),
                                              frame.data(), static_cast<std::int32_t>(frame.size()),
                                              static_cast<std::uint16_t>(k))))
                    ++result.failures;
            }
            std::uint32_t length = 0;
            std::int16_t* samples = nullptr;
            if (FAILED(statics_->GetAudio(playout, kRequestSamples, &length, &samples)))
                ++result.failures;
            ++result.requests;
            if (length != static_cast<std::uint32_t>(kRequestSamples)) ++result.shortAnswers;
            CoTaskMemFree(samples);
        }
    }

    std::vector<ComPtr<IPlayoutInstance>> playouts_;
};

TEST_F(PlayoutLoadTest, ManyPlayoutsFromEightThreadsAnswerInFullWithFlatMemory) {
    constexpr int kPlayouts = kThreads * kPerThread;
    std::vector<ComPtr<QualityCounter>> counters(kPlayouts);
    playouts_.resize(kPlayouts);
    for (int i = 0; i < kPlayouts; ++i) {
        counters[i] = ComPtr<QualityCounter>::Attach(new QualityCounter);
        ASSERT_EQ(
            statics_->Start(counters[i].Get(), 8000, 4, false, 20, nullptr, playouts_[i].Put()),
            S_OK);
        ASSERT_TRUE(playouts_[i]);
    }

    tonvel::test::CRounds<> rounds(kThreads);
    std::vector<TWorkerResult> results(kThreads);
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            std::vector<std::uint8_t> frame(80);
            for (std::uint64_t round = 0; (round = rounds.Next(round)) != 0;) {
                Round(w, static_cast<std::uint32_t>(round), frame, results[w]);
                rounds.Done();
            }
        });
    }
    std::uint64_t minuteKb = 0;
    for (std::uint64_t round = 1; round <= kMinutes * kRoundsPerMinute; ++round) {
        tonvel::host::AdvanceVirtualClock(kFrameMs);
        rounds.Run(round);
        if (round == kRoundsPerMinute) minuteKb = ResidentKb();
    }
    const std::uint64_t endKb = ResidentKb();
    rounds.Stop();
    for (std::thread& worker : workers) worker.join();

    std::uint64_t requests = 0, shortAnswers = 0, failures = 0;
    for (const TWorkerResult& result : results) {
        requests += result.requests;
        shortAnswers += result.shortAnswers;
        failures += result.failures;
    }
    EXPECT_EQ(requests, kPlayouts * kMinutes * kRoundsPerMinute);
    EXPECT_EQ(shortAnswers, 0u);
    EXPECT_EQ(failures, 0u);
    // A report every 10 s of the run, the last at its end.
    for (int i = 0; i < kPlayouts; ++i)
        EXPECT_EQ(counters[i]->reports, kMinutes * 6) << "playout " << i;
    ASSERT_GT(minuteKb, 0u);
    EXPECT_NEAR(static_cast<double>(endKb), static_cast<double>(minuteKb),
                kMemoryTolerance * static_cast<double>(minuteKb));
    std::printf(
        "%d playouts, %llu virtual minutes: resident %llu kB at 1 min, %llu kB at the "
        "end; %llu quality reports each\n",
        kPlayouts, static_cast<unsigned long long>(kMinutes),
        static_cast<unsigned long long>(minuteKb), static_cast<unsigned long long>(endKb),
        static_cast<unsigned long long>(counters[0]->reports));

    for (auto& playout : playouts_) EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
    playouts_.clear();
    counters.clear();
}

}  // namespace
