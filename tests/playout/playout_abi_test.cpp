// NativeAudio.Playout as an application drives it, on the virtual clock:
// silence before a stream starts, the dropped first frames, sequence numbers
// across the wrap, quality reports, bad arguments and cancelled handles, and
// two playouts driven from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "platform/host/host_control.h"
#include "tests/support/component_fixture.h"
#include "tests/support/playout_fixture.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

class QualityListener final
    : public tonvel::client::InspectableImplements<QualityListener, IPlayoutInstance> {
public:
    HRESULT ReportQuality(std::int32_t quality) override {
        std::lock_guard lock(mutex_);
        reports.push_back(quality);
        return fail_ ? E_FAIL : S_OK;
    }
    std::vector<std::int32_t> reports;
    bool fail_ = false;

private:
    std::mutex mutex_;
};

// G.726 frames are 80 bytes of 4-bit codes, and any 80 bytes decode: frame k
// of a stream is a fixed pattern varied by k, so two streams with the same
// frames give the same samples.
std::vector<std::uint8_t> Frame(std::uint32_t k) {
    std::vector<std::uint8_t> bytes(80);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37 + k * 11) ^ (i >> 2));
    return bytes;
}

// Each frame put ends in exactly one of these.
std::uint64_t FramesAccountedFor(const TPlayoutStatistics& s) {
    return s.framesDropped + s.framesLate + s.framesPlayed + s.framesReplaced + s.framesFlushed +
           s.framesUndecodable + s.framesWaiting;
}

class PlayoutAbiTest : public tonvel::test::PlayoutComponentTest {
protected:
    ComPtr<IPlayoutInstance> Start(IPlayoutInstance* listener = nullptr, std::int32_t rate = 8000,
                                   std::int32_t codec = 4) {
        ComPtr<IPlayoutInstance> playout;
        EXPECT_EQ(statics_->Start(listener, rate, codec, false, 20, nullptr, playout.Put()), S_OK);
        return playout;
    }
    HRESULT Put(IPlayoutInstance* playout, std::uint16_t sequence, std::uint32_t content) {
        auto bytes = Frame(content);
        return statics_->PutFrame(playout, static_cast<std::uint32_t>(bytes.size()), bytes.data(),
                                  static_cast<std::int32_t>(bytes.size()), sequence);
    }
    std::vector<std::int16_t> Get(IPlayoutInstance* playout, std::int32_t count = 160) {
        std::uint32_t length = 0;
        std::int16_t* samples = nullptr;
        EXPECT_EQ(statics_->GetAudio(playout, count, &length, &samples), S_OK);
        std::vector<std::int16_t> out(samples, samples + length);
        CoTaskMemFree(samples);
        return out;
    }
    static bool Silent(const std::vector<std::int16_t>& v) {
        for (auto s : v)
            if (s != 0) return false;
        return true;
    }
    // One frame in and 160 samples out every 20 ms; the frames carry the
    // given sequence numbers and contents 1, 2, 3, ... The first frame
    // initialises, one request starts the estimator.
    std::vector<std::int16_t> Stream(const std::vector<std::uint16_t>& sequences) {
        auto playout = Start();
        Put(playout.Get(), static_cast<std::uint16_t>(sequences[0] - 1), 0);
        Get(playout.Get());
        std::vector<std::int16_t> all;
        for (std::size_t i = 0; i < sequences.size(); ++i) {
            tonvel::host::AdvanceVirtualClock(20);
            Put(playout.Get(), sequences[i], static_cast<std::uint32_t>(i + 1));
            auto out = Get(playout.Get());
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
        return all;
    }
};

TEST_F(PlayoutAbiTest, SilenceAndNoReportBeforeAnyFrame) {
    auto listener = ComPtr<QualityListener>::Attach(new QualityListener);
    auto playout = Start(listener.Get());
    for (int i = 0; i < 600; ++i) {  // 12 s
        tonvel::host::AdvanceVirtualClock(20);
        EXPECT_TRUE(Silent(Get(playout.Get())));
    }
    EXPECT_TRUE(listener->reports.empty());
    EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
}

// The initialising frame and every frame before the first request after it
// are dropped: playback then needs two frames of its own.
TEST_F(PlayoutAbiTest, FramesBeforeTheFirstRequestAreDropped) {
    auto playout = Start();
    ASSERT_EQ(Put(playout.Get(), 0, 0), S_OK);
    ASSERT_EQ(Put(playout.Get(), 1, 1), S_OK);
    EXPECT_TRUE(Silent(Get(playout.Get())));
    tonvel::host::AdvanceVirtualClock(20);
    Put(playout.Get(), 2, 2);
    EXPECT_TRUE(Silent(Get(playout.Get())));  // only frame 2 is buffered
    tonvel::host::AdvanceVirtualClock(20);
    Put(playout.Get(), 3, 3);
    EXPECT_FALSE(Silent(Get(playout.Get())));
    EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
}

// Numbers across the wrap, in order and with a frame sent before the wrap
// arriving after it, play exactly as the same frames numbered far from it.
TEST_F(PlayoutAbiTest, SequenceNumbersExtendAcrossTheWrap) {
    const auto reference = Stream({100, 101, 102, 103, 104, 105, 106, 107});
    ASSERT_FALSE(Silent(reference));
    EXPECT_EQ(Stream({65532, 65533, 65534, 65535, 0, 1, 2, 3}), reference);
    const auto swapped = Stream({100, 101, 102, 104, 103, 105, 106, 107});
    EXPECT_EQ(Stream({65532, 65533, 65534, 0, 65535, 1, 2, 3}), swapped);
    // Swapped around the half of the range: no wrap is taken for it.
    EXPECT_EQ(Stream({32764, 32765, 32766, 32768, 32767, 32769, 32770, 32771}), swapped);
}

TEST_F(PlayoutAbiTest, SteadyStreamReportsQualityEveryTenSeconds) {
    auto listener = ComPtr<QualityListener>::Attach(new QualityListener);
    auto playout = Start(listener.Get());
    Put(playout.Get(), 0, 0);
    std::uint16_t sequence = 1;
    for (int i = 0; i < 1600; ++i) {  // 32 s
        Get(playout.Get());
        tonvel::host::AdvanceVirtualClock(20);
        Put(playout.Get(), sequence, sequence);
        ++sequence;
    }
    EXPECT_EQ(listener->reports, (std::vector<std::int32_t>{10, 10, 10}));
    // A listener that fails makes the request during which it heard fail.
    listener->fail_ = true;
    std::uint32_t length = 0;
    std::int16_t* samples = nullptr;
    HRESULT failed = S_OK;
    for (int i = 0; i < 500 && failed == S_OK; ++i) {
        tonvel::host::AdvanceVirtualClock(20);
        failed = statics_->GetAudio(playout.Get(), 160, &length, &samples);
        CoTaskMemFree(samples);
    }
    EXPECT_EQ(failed, E_FAIL);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
}

TEST_F(PlayoutAbiTest, StreamsThatCannotStartGiveSilence) {
    const struct {
        const char* name;
        std::int32_t rate;
        std::int32_t codec;
    } cases[] = {{"unsupported codec", 8000, 1},
                 {"sample rate 0", 0, 4},
                 {"negative rate", -8000, 4},
                 {"rate so high a frame is under 1 ms", 1'000'000, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto playout = Start(nullptr, c.rate, c.codec);
        for (std::uint16_t s = 0; s < 20; ++s) {
            EXPECT_EQ(Put(playout.Get(), s, s), S_OK);
            tonvel::host::AdvanceVirtualClock(20);
            EXPECT_TRUE(Silent(Get(playout.Get())));
        }
        EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
    }
}

TEST_F(PlayoutAbiTest, BadArgumentsGetClearCodesAndChangeNothing) {
    auto playout = Start();
    std::uint8_t bytes[80] = {};
    std::uint32_t length = 7;
    std::int16_t* samples = reinterpret_cast<std::int16_t*>(0x1);
    EXPECT_EQ(statics_->Cancel(nullptr), E_POINTER);
    EXPECT_EQ(statics_->PutFrame(nullptr, 80, bytes, 80, 0), E_POINTER);
    EXPECT_EQ(statics_->GetAudio(nullptr, 160, &length, &samples), E_POINTER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(statics_->GetAudio(playout.Get(), 160, nullptr, &samples), E_POINTER);
    // An object that is not a playout.
    auto foreign = ComPtr<QualityListener>::Attach(new QualityListener);
    EXPECT_EQ(statics_->Cancel(foreign.Get()), E_NOINTERFACE);
    EXPECT_EQ(statics_->PutFrame(foreign.Get(), 80, bytes, 80, 0), E_NOINTERFACE);
    EXPECT_EQ(statics_->GetAudio(foreign.Get(), 160, &length, &samples), E_NOINTERFACE);
    // Arrays: no storage, no elements, a length beyond them or negative.
    EXPECT_EQ(statics_->PutFrame(playout.Get(), 80, nullptr, 80, 0), E_POINTER);
    EXPECT_EQ(statics_->PutFrame(playout.Get(), 0, bytes, 0, 0), E_BOUNDS);
    EXPECT_EQ(statics_->PutFrame(playout.Get(), 40, bytes, 80, 0), E_BOUNDS);
    EXPECT_EQ(statics_->PutFrame(playout.Get(), 80, bytes, -1, 0), E_BOUNDS);
    // Counts below 1 or absurdly large.
    for (const std::int32_t count : {0, -160, 16000 * 60 + 1}) {
        EXPECT_EQ(statics_->GetAudio(playout.Get(), count, &length, &samples), E_INVALIDARG);
        EXPECT_EQ(samples, nullptr);
    }
    // None of the refused frames initialised the stream: these two are
    // dropped (initialisation, then before the first request).
    Put(playout.Get(), 0, 0);
    Get(playout.Get());
    Put(playout.Get(), 1, 1);
    Put(playout.Get(), 2, 2);
    EXPECT_FALSE(Silent(Get(playout.Get())));
    EXPECT_EQ(Get(playout.Get(), 16000 * 60).size(), 16000u * 60);  // the largest request
    EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
}

TEST_F(PlayoutAbiTest, CancelledPlayoutDropsFramesAndGivesSilence) {
    auto playout = Start();
    Put(playout.Get(), 0, 0);
    Get(playout.Get());
    Put(playout.Get(), 1, 1);
    Put(playout.Get(), 2, 2);
    ASSERT_EQ(statics_->Cancel(playout.Get()), S_OK);
    EXPECT_EQ(Put(playout.Get(), 3, 3), S_OK);
    const auto out = Get(playout.Get(), 321);
    EXPECT_EQ(out.size(), 321u);
    EXPECT_TRUE(Silent(out));
    EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
}

// A playout the application lets go of without Cancel goes with its
// instance: the component can unload (checked after the test).
TEST_F(PlayoutAbiTest, ReleasedWithoutCancelIsFreed) {
    auto playout = Start();
    Put(playout.Get(), 0, 0);
    Get(playout.Get());
}

// The newest playout is the clock's source; when it goes, the older one
// keeps playing on a clock that neither stops nor jumps: its output is the
// same as when it ran alone.
TEST_F(PlayoutAbiTest, OlderPlayoutKeepsItsClockWhenTheNewestGoes) {
    const auto alone = Stream({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    auto older = Start();
    Put(older.Get(), 0, 0);
    Get(older.Get());
    std::vector<std::int16_t> all;
    ComPtr<IPlayoutInstance> newer;
    for (std::uint16_t i = 1; i <= 12; ++i) {
        if (i == 3) newer = Start();
        if (i == 7) {
            EXPECT_EQ(statics_->Cancel(newer.Get()), S_OK);
            newer = nullptr;
        }
        tonvel::host::AdvanceVirtualClock(20);
        Put(older.Get(), i, i);
        auto out = Get(older.Get());
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(all, alone);
    EXPECT_EQ(statics_->Cancel(older.Get()), S_OK);
}

// A seeded storm of loss, reordering, duplicates, short frames and request
// sizes from 1 to 1000 samples, at 8 and 16 kHz: every request gets exactly
// its count, whatever state the scheduler is in (the sanitizer builds check
// the buffers).
TEST_F(PlayoutAbiTest, AnyMixOfFramesAndRequestsGivesExactCounts) {
    for (const std::int32_t codec : {4, 11}) {
        SCOPED_TRACE(codec);
        std::mt19937 random(1234);
        auto playout = Start(nullptr, codec == 4 ? 8000 : 16000, codec);
        std::uint16_t sequence = 0;
        for (int i = 0; i < 3000; ++i) {
            const auto roll = random() % 100;
            if (roll < 60) {
                auto bytes = Frame(sequence);
                const auto cut = static_cast<std::int32_t>(roll < 5 ? random() % 80 + 1 : 80);
                const auto step =
                    static_cast<std::int32_t>(random() % 7) - 2;  // back, repeat, skip
                sequence = static_cast<std::uint16_t>(sequence + step);
                ASSERT_EQ(statics_->PutFrame(playout.Get(), 80, bytes.data(), cut, sequence), S_OK);
            } else {
                tonvel::host::AdvanceVirtualClock(random() % 45);
                const auto count = static_cast<std::int32_t>(random() % 1000 + 1);
                ASSERT_EQ(Get(playout.Get(), count).size(), static_cast<std::size_t>(count));
            }
        }
        EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
    }
}

// Two parties of a call in one process, each driven from its own thread: the
// shared clock and journal stay race-free and each thread hears what it
// would alone.
TEST_F(PlayoutAbiTest, PlayoutsOnTwoThreadsAreRaceFree) {
    auto run = [this] {
        auto playout = Start();
        Put(playout.Get(), 0, 0);
        Get(playout.Get());
        std::vector<std::int16_t> all;
        for (std::uint16_t i = 1; i <= 200; ++i) {
            Put(playout.Get(), i, i);
            auto out = Get(playout.Get(), 80);
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(statics_->Cancel(playout.Get()), S_OK);
        return all;
    };
    const auto alone = run();
    std::vector<std::int16_t> first, second;
    std::thread a([&] { first = run(); });
    std::thread b([&] { second = run(); });
    a.join();
    b.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

// The statistics through the handle's diagnostic interface, on a scripted
// stream: frame 0 initialises (dropped), frames 1 to 60 follow every 20 ms
// except that 10 is lost and 20 comes only after 24, when its turn has
// passed; then nothing for 200 ms, then 61 to 70.
TEST_F(PlayoutAbiTest, StatisticsCountAScriptedStream) {
    auto playout = Start();
    ComPtr<IPlayoutStatistics> statistics;
    ASSERT_EQ(playout.As(&statistics), S_OK);
    EXPECT_EQ(statistics->GetStatistics(nullptr), E_POINTER);
    TPlayoutStatistics got{};
    got.framesPut = 99;
    ASSERT_EQ(statistics->GetStatistics(&got), S_OK);
    EXPECT_EQ(got.framesPut, 0u);
    EXPECT_EQ(got.requests, 0u);

    Put(playout.Get(), 0, 0);
    Get(playout.Get());
    std::uint64_t requests = 1;
    auto step = [&](std::initializer_list<std::uint16_t> frames) {
        tonvel::host::AdvanceVirtualClock(20);
        for (const std::uint16_t s : frames) Put(playout.Get(), s, s);
        Get(playout.Get());
        ++requests;
    };
    for (std::uint16_t s = 1; s <= 60; ++s) {
        if (s == 10 || s == 20) {
            step({});
        } else if (s == 24) {
            step({24, 20});
        } else {
            step({s});
        }
    }
    ASSERT_EQ(statistics->GetStatistics(&got), S_OK);
    EXPECT_EQ(got.framesPut, 60u);  // 0 to 60 but 10
    EXPECT_EQ(got.framesDropped, 1u);
    EXPECT_EQ(got.framesLate, 1u);
    EXPECT_EQ(got.framesBuffered, 58u);
    EXPECT_EQ(got.requests, requests);
    EXPECT_EQ(got.samplesServed, requests * 160);
    // 10 and 20 are bridged by their predecessors; nothing ran dry.
    EXPECT_EQ(got.bridgedChunks, 2u);
    EXPECT_EQ(got.concealedChunks, 2u);
    EXPECT_EQ(got.underruns, 0u);
    EXPECT_EQ(got.silentSamples, 0u);
    EXPECT_EQ(got.framesPlayed, 54u);  // the newest are still waiting their turn
    EXPECT_EQ(got.framesWaiting, 4u);
    EXPECT_EQ(FramesAccountedFor(got), got.framesPut);
    std::uint64_t histogram = 0;
    for (const std::uint32_t bin : got.delayHistogram10Ms) histogram += bin;
    EXPECT_EQ(histogram, got.framesBuffered);
    EXPECT_GT(got.delaySumMs, 0);
    EXPECT_GE(std::uint64_t{got.delayMaxMs} * got.framesBuffered,
              static_cast<std::uint64_t>(got.delaySumMs));

    // The gap: the buffered frames play, three concealments restart the
    // stream, and the silence after it is the same one underrun. On the
    // restart the first frames run far behind and are compressed, so the
    // frames that come just in time after them find their turns taken.
    for (int i = 0; i < 10; ++i) step({});
    for (std::uint16_t s = 61; s <= 70; ++s) step({s});
    ASSERT_EQ(statistics->GetStatistics(&got), S_OK);
    EXPECT_EQ(got.framesPut, 70u);
    EXPECT_EQ(got.underruns, 1u);
    EXPECT_GT(got.silentSamples, 0u);
    EXPECT_EQ(got.concealedChunks, 9u);
    EXPECT_EQ(got.bridgedChunks, 5u);
    EXPECT_EQ(got.framesLate, 3u);
    EXPECT_EQ(got.framesBuffered + got.framesLate + got.framesDropped, got.framesPut);
    EXPECT_EQ(FramesAccountedFor(got), got.framesPut);

    // The figures outlive Cancel, and a cancelled playout counts no more.
    ASSERT_EQ(statics_->Cancel(playout.Get()), S_OK);
    Put(playout.Get(), 71, 71);
    Get(playout.Get());
    TPlayoutStatistics after{};
    ASSERT_EQ(statistics->GetStatistics(&after), S_OK);
    EXPECT_EQ(std::memcmp(&after, &got, sizeof got), 0);
}

// Network traces of one 20 ms stream, replayed against a request every
// 20 ms: after every PutFrame and every GetAudio each frame put so far is in
// exactly one counter. The sequence numbers cross the 16-bit wrap.
TEST_F(PlayoutAbiTest, EveryFramePutEndsInExactlyOneCounter) {
    struct TArrival {
        std::uint32_t frame;  // sent at 20 ms times this
        std::uint32_t atMs;
    };
    using Trace = std::vector<TArrival>;
    constexpr std::uint32_t kFrames = 400;
    constexpr std::uint32_t kDelayMs = 40;
    auto made = [](auto arrivalOf) {
        std::mt19937 random(7);
        Trace trace;
        for (std::uint32_t k = 0; k < kFrames; ++k) arrivalOf(k, random, trace);
        std::stable_sort(trace.begin(), trace.end(),
                         [](const TArrival& a, const TArrival& b) { return a.atMs < b.atMs; });
        return trace;
    };
    auto on = [](std::uint32_t k) { return 20 * k + kDelayMs; };
    const struct {
        const char* name;
        Trace trace;
        std::uint64_t TPlayoutStatistics::*shown;  // the counter the trace must reach
    } cases[] = {
        {"clean", made([&](std::uint32_t k, auto&, Trace& t) {
             t.push_back({k, on(k)});
         }),
         &TPlayoutStatistics::framesPlayed},
        {"jitter, in order", made([&, last = 0u](std::uint32_t k, auto& random, Trace& t) mutable {
             last = std::max(last, on(k) + static_cast<std::uint32_t>(random() % 50));
             t.push_back({k, last});
         }),
         &TPlayoutStatistics::scaledFrames},
        {"reorder", made([&](std::uint32_t k, auto& random, Trace& t) {
             t.push_back({k, on(k) + static_cast<std::uint32_t>(random() % 70)});
         }),
         &TPlayoutStatistics::framesPlayed},
        {"bursty loss",  // 5 % in bursts of 3 on average
         made([&, lost = false](std::uint32_t k, auto& random, Trace& t) mutable {
             lost = lost ? random() % 3 != 0 : random() % 1000 < 17;
             if (!lost) t.push_back({k, on(k)});
         }),
         &TPlayoutStatistics::framesFlushed},
        {"duplicates", made([&](std::uint32_t k, auto& random, Trace& t) {
             t.push_back({k, on(k)});
             if (k % 5 == 0) t.push_back({k, on(k) + static_cast<std::uint32_t>(random() % 60)});
         }),
         &TPlayoutStatistics::framesReplaced},
        {"late frames", made([&](std::uint32_t k, auto&, Trace& t) {
             t.push_back({k, k % 25 == 3 ? on(k) + 150 : on(k)});
         }),
         &TPlayoutStatistics::framesLate},
        {"a reset",  // 80 ms gone: the frames behind the gap are in when it comes
         made([&](std::uint32_t k, auto&, Trace& t) {
             if (k < 150 || k >= 154) t.push_back({k, on(k)});
         }),
         &TPlayoutStatistics::framesFlushed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto playout = Start();
        ComPtr<IPlayoutStatistics> statistics;
        ASSERT_EQ(playout.As(&statistics), S_OK);
        TPlayoutStatistics got{};
        std::uint64_t put = 0;
        auto accountedFor = [&]() -> ::testing::AssertionResult {
            if (statistics->GetStatistics(&got) != S_OK)
                return ::testing::AssertionFailure() << "no statistics";
            if (got.framesPut == put && FramesAccountedFor(got) == put)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << put << " put, " << got.framesPut << " counted put, "
                   << FramesAccountedFor(got) << " accounted for";
        };
        std::size_t next = 0;
        for (std::uint32_t ms = 0; ms <= 20 * kFrames + 1000; ms += 20) {
            for (; next < c.trace.size() && c.trace[next].atMs <= ms; ++next) {
                const std::uint32_t k = c.trace[next].frame;
                Put(playout.Get(), static_cast<std::uint16_t>(65400 + k), k);
                ++put;
                ASSERT_TRUE(accountedFor()) << "after PutFrame of frame " << k;
            }
            Get(playout.Get());
            ASSERT_TRUE(accountedFor()) << "after GetAudio at " << ms << " ms";
            tonvel::host::AdvanceVirtualClock(20);
        }
        EXPECT_GT(got.*c.shown, 0u);
        EXPECT_EQ(got.framesWaiting, 0u);  // a second after the last arrival
        const TPlayoutStatistics live = got;
        ASSERT_EQ(statics_->Cancel(playout.Get()), S_OK);
        ASSERT_TRUE(accountedFor()) << "after Cancel";
        EXPECT_EQ(std::memcmp(&got, &live, sizeof got), 0);
    }
}

}  // namespace
