// Many playouts on many threads through the ABI, on the virtual clock: eight
// threads drive four playouts each while a ninth cancels some of them under
// their owners' calls, owners release playouts and start new ones (the clock's
// newest source goes while the others read the clock), and listeners call back
// into their playout while they hear a quality report. The test thread moves
// the clock 20 ms a round while every thread waits, so a playout nobody
// touches plays exactly what it plays alone. The sanitizer builds check that
// the shared clock and journal stay race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/host_control.h"
#include "tests/support/playout_fixture.h"
#include "tests/support/rounds.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

constexpr int kThreads = 8;
constexpr int kPerThread = 4;
constexpr int kPlayouts = kThreads * kPerThread;
constexpr std::uint32_t kRounds = 550;  // 11 s: one quality report
constexpr std::uint32_t kCancelRound = 200;
constexpr std::uint32_t kReleaseRounds[] = {300, 400};

// A playout's part, by its index.
enum class TRole { Steady, Cancelled, Replaced, CallsBack };
TRole RoleOf(int playout) {
    return static_cast<TRole>(playout % kPerThread);
}

// Counts its reports; one that calls back reads its playout's statistics
// while it hears the report, which a playout lock still held would deadlock.
class Listener final : public tonvel::client::InspectableImplements<Listener, IPlayoutInstance> {
public:
    HRESULT ReportQuality(std::int32_t) override {
        ++reports;
        if (statistics) {
            TPlayoutStatistics figures{};
            if (statistics->GetStatistics(&figures) != S_OK || figures.requests == 0)
                ++failedCallbacks;
        }
        return S_OK;
    }
    std::atomic<int> reports{0};
    std::atomic<int> failedCallbacks{0};
    IPlayoutStatistics* statistics = nullptr;  // not held: the playout holds its listener
};

void FillFrame(std::vector<std::uint8_t>& bytes, int playout, std::uint32_t k) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(
            (i * 37 + k * 11 + static_cast<std::size_t>(playout) * 5) ^ (i >> 2));
}

bool Lost(int playout, std::uint32_t k) {
    return (k + static_cast<std::uint32_t>(playout) * 7) % 50 == 49;
}

std::uint64_t Digest(std::uint64_t digest, const std::int16_t* samples, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        digest = (digest ^ static_cast<std::uint16_t>(samples[i])) * 1099511628211u;
    return digest;
}

struct TPlayoutRun {
    ComPtr<Listener> listener;
    ComPtr<IPlayoutInstance> handle;
    std::uint64_t digest = 14695981039346656037u;
    std::uint32_t failures = 0;         // a call that failed or answered short
    std::uint32_t loudAfterCancel = 0;  // requests after Cancel that were not silent
};

class PlayoutThreadsTest : public tonvel::test::PlayoutComponentTest {
protected:
    void Start(TPlayoutRun& run, TRole role) {
        run.listener = ComPtr<Listener>::Attach(new Listener);
        ASSERT_EQ(
            statics_->Start(run.listener.Get(), 8000, 4, false, 20, nullptr, run.handle.Put()),
            S_OK);
        if (role == TRole::CallsBack) {
            ComPtr<IPlayoutStatistics> statistics;
            ASSERT_EQ(run.handle.As(&statistics), S_OK);
            run.listener->statistics = statistics.Get();
        }
    }

    // One frame in (unless lost), 160 samples out.
    void Step(TPlayoutRun& run, int playout, std::uint32_t k, std::vector<std::uint8_t>& frame,
              bool cancelled) {
        if (!Lost(playout, k)) {
            FillFrame(frame, playout, k);
            if (statics_->PutFrame(run.handle.Get(), 80, frame.data(), 80,
                                   static_cast<std::uint16_t>(k)) != S_OK)
                ++run.failures;
        }
        std::uint32_t length = 0;
        std::int16_t* samples = nullptr;
        if (statics_->GetAudio(run.handle.Get(), 160, &length, &samples) != S_OK || length != 160) {
            ++run.failures;
        } else {
            run.digest = Digest(run.digest, samples, length);
            if (cancelled)
                for (std::uint32_t i = 0; i < length; ++i)
                    if (samples[i] != 0) {
                        ++run.loudAfterCancel;
                        break;
                    }
        }
        CoTaskMemFree(samples);
    }
};

TEST_F(PlayoutThreadsTest, ManyPlayoutsOnManyThreadsWithCancelReleaseAndReports) {
    // What each untouched playout plays alone, one at a time.
    std::vector<std::uint64_t> alone(kPlayouts);
    std::vector<std::uint8_t> frame(80);
    for (int p = 0; p < kPlayouts; ++p) {
        if (RoleOf(p) != TRole::Steady && RoleOf(p) != TRole::CallsBack) continue;
        TPlayoutRun run;
        Start(run, RoleOf(p));
        for (std::uint32_t k = 1; k <= kRounds; ++k) {
            tonvel::host::AdvanceVirtualClock(20);
            Step(run, p, k, frame, false);
        }
        EXPECT_EQ(run.failures, 0u);
        EXPECT_EQ(run.listener->reports, 1);
        EXPECT_EQ(statics_->Cancel(run.handle.Get()), S_OK);
        alone[static_cast<std::size_t>(p)] = run.digest;
    }

    std::vector<TPlayoutRun> runs(kPlayouts);
    for (int p = 0; p < kPlayouts; ++p) Start(runs[static_cast<std::size_t>(p)], RoleOf(p));
    std::vector<std::atomic<bool>> cancelled(kPlayouts);
    tonvel::test::CRounds<std::uint32_t> rounds(kThreads + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&, w] {
            std::vector<std::uint8_t> bytes(80);
            for (std::uint32_t k = 0; (k = rounds.Next(k)) != 0;) {
                for (int p = w * kPerThread; p < (w + 1) * kPerThread; ++p) {
                    TPlayoutRun& run = runs[static_cast<std::size_t>(p)];
                    if (RoleOf(p) == TRole::Replaced)
                        for (const std::uint32_t at : kReleaseRounds)
                            if (k == at) Start(run, TRole::Replaced);  // the old one is released
                    Step(run, p, k, bytes, cancelled[static_cast<std::size_t>(p)].load());
                }
                rounds.Done();
            }
        });
    }
    // Cancels under the owners' calls of the same round.
    std::vector<HRESULT> cancels;
    threads.emplace_back([&] {
        for (std::uint32_t k = 0; (k = rounds.Next(k)) != 0;) {
            for (int p = 0; p < kPlayouts; ++p) {
                if (RoleOf(p) != TRole::Cancelled ||
                    k != kCancelRound + static_cast<std::uint32_t>(p))
                    continue;
                cancels.push_back(statics_->Cancel(runs[static_cast<std::size_t>(p)].handle.Get()));
                // Once Cancel has returned: an owner that sees this expects silence.
                cancelled[static_cast<std::size_t>(p)] = true;
            }
            rounds.Done();
        }
    });
    for (std::uint32_t k = 1; k <= kRounds; ++k) {
        tonvel::host::AdvanceVirtualClock(20);
        rounds.Run(k);
    }
    rounds.Stop();
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(cancels, std::vector<HRESULT>(kThreads, S_OK));
    for (int p = 0; p < kPlayouts; ++p) {
        SCOPED_TRACE(p);
        const TPlayoutRun& run = runs[static_cast<std::size_t>(p)];
        EXPECT_EQ(run.failures, 0u);
        EXPECT_EQ(run.listener->failedCallbacks, 0);
        switch (RoleOf(p)) {
            case TRole::Steady:
            case TRole::CallsBack:
                EXPECT_EQ(run.digest, alone[static_cast<std::size_t>(p)]);
                EXPECT_EQ(run.listener->reports, 1);
                break;
            case TRole::Cancelled:
                EXPECT_TRUE(cancelled[static_cast<std::size_t>(p)]);
                EXPECT_EQ(run.loudAfterCancel, 0u);
                EXPECT_EQ(run.listener->reports, 0);
                break;
            case TRole::Replaced:
                EXPECT_EQ(run.listener->reports, 0);  // 150 rounds old at the end
                break;
        }
    }
    for (auto& run : runs) EXPECT_EQ(statics_->Cancel(run.handle.Get()), S_OK);
    runs.clear();
}

// One playout fed from a network thread and drained from a render thread at
// once: its own lock keeps the two apart, every frame is counted once and
// every request answered in full.
TEST_F(PlayoutThreadsTest, OnePlayoutFedAndDrainedFromTwoThreads) {
    ComPtr<IPlayoutInstance> playout;
    ASSERT_EQ(statics_->Start(nullptr, 8000, 4, false, 20, nullptr, playout.Put()), S_OK);
    constexpr int kCalls = 3000;
    std::atomic<int> failures{0};
    std::thread network([&] {
        std::vector<std::uint8_t> bytes(80);
        for (int k = 0; k < kCalls; ++k) {
            FillFrame(bytes, 0, static_cast<std::uint32_t>(k));
            if (statics_->PutFrame(playout.Get(), 80, bytes.data(), 80,
                                   static_cast<std::uint16_t>(k)) != S_OK)
                ++failures;
        }
    });
    std::thread render([&] {
        for (int k = 0; k < kCalls; ++k) {
            std::uint32_t length = 0;
            std::int16_t* samples = nullptr;
            if (statics_->GetAudio(playout.Get(), 160, &length, &samples) != S_OK || length != 160)
                ++failures;
            CoTaskMemFree(samples);
        }
    });
    network.join();
    render.join();
    EXPECT_EQ(failures, 0);
    ComPtr<IPlayoutStatistics> statistics;
    ASSERT_EQ(playout.As(&statistics), S_OK);
    TPlayoutStatistics got{};
    ASSERT_EQ(statistics->GetStatistics(&got), S_OK);
    EXPECT_EQ(got.framesPut, static_cast<std::uint64_t>(kCalls));
    EXPECT_EQ(got.requests, static_cast<std::uint64_t>(kCalls));
    EXPECT_EQ(got.framesBuffered + got.framesLate + got.framesDropped, got.framesPut);
    EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
}

}  // namespace
