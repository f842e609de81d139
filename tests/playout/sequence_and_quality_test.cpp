// The instance's small rules: 16-bit sequence numbers extended to 32 bits,
// the quality score, and which instance the playout clock reads.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/host_control.h"
#include "playout/playout_instance.h"
#include "playout/playout_time.h"
#include "playout/sequence_extender.h"

namespace {

using NativeAudio::CSequenceExtender;
using NativeAudio::PlayoutClock;

TEST(SequenceExtenderTest, ExtendsAcrossTheWrapAndPlacesLateFrames) {
    const struct {
        const char* name;
        std::vector<std::uint16_t> in;
        std::vector<std::int64_t> out;  // -1: refused
        std::uint16_t last;
    } cases[] = {
        {"across the wrap", {65534, 65535, 0, 1}, {65534, 65535, 65536, 65537}, 1},
        {"sent before the wrap", {65535, 10, 65535}, {65535, 65546, 65535}, 10},
        {"reordered, the reference stays", {100, 102, 101, 103}, {100, 102, 101, 103}, 103},
        {"swapped around 32768 fakes no wrap",
         {32767, 32769, 32768, 32770},
         {32767, 32769, 32768, 32770},
         32770},
        {"swapped across the wrap", {65534, 0, 65535, 1}, {65534, 65536, 65535, 65537}, 1},
        {"before the first wrap point", {10, 65535}, {10, -1}, 10},
        {"second wrap",
         {65535, 0, 30000, 60000, 65535, 0},
         {65535, 65536, 95536, 125536, 131071, 131072},
         0},
        {"more than half the range ahead is older", {0, 40000}, {0, -1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSequenceExtender extender;
        std::vector<std::int64_t> out;
        for (auto s : c.in) {
            std::uint32_t extended = 0;
            out.push_back(extender.Extend(s, &extended) ? std::int64_t{extended} : -1);
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(extender.LastSequence(), c.last);
    }
}

TEST(PlayoutQualityTest, ScoresTheThreeRates) {
    EXPECT_EQ(NativeAudio::PlayoutQuality(3, 2, 0), 10);
    EXPECT_EQ(NativeAudio::PlayoutQuality(51, 8, 1), 4);   // 5 × 9 × 10 / 100
    EXPECT_EQ(NativeAudio::PlayoutQuality(96, 38, 8), 0);  // 1 × 1 × 1 / 100
    EXPECT_EQ(NativeAudio::PlayoutQuality(6, 3, 1), 10);
    EXPECT_EQ(NativeAudio::PlayoutQuality(7, 3, 1), 10);  // 10 - 1 × 10 / 90 = 10 - 0
    EXPECT_EQ(NativeAudio::PlayoutQuality(15, 3, 1), 9);  // 10 - 9 × 10 / 90
}

TEST(PlayoutClockSourcesTest, ClockFollowsTheTickCountWhicheverSourcesGo) {
    tonvel::host::UseVirtualClock(500);
    auto first = std::make_unique<NativeAudio::CTickTime>();
    NativeAudio::PlayoutClockSources::Register(first.get());
    const std::uint64_t start = PlayoutClock::Now();
    tonvel::host::AdvanceVirtualClock(30);
    auto second = std::make_unique<NativeAudio::CTickTime>();
    NativeAudio::PlayoutClockSources::Register(second.get());  // takes over, nothing lost
    EXPECT_EQ(PlayoutClock::Now(), start + 30);
    tonvel::host::AdvanceVirtualClock(40);
    NativeAudio::PlayoutClockSources::Unregister(second.get());  // the older one takes over
    second.reset();
    tonvel::host::AdvanceVirtualClock(5);
    EXPECT_EQ(PlayoutClock::Now(), start + 75);  // counted once, not from the older one's start
    NativeAudio::PlayoutClockSources::Unregister(first.get());
    first.reset();
    tonvel::host::AdvanceVirtualClock(100);
    EXPECT_EQ(PlayoutClock::Now(), start + 75);  // no source: the clock holds
    tonvel::host::UseRealClock();
}

}  // namespace
