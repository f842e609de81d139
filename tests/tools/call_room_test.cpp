// A talker shorter than the call starts over at its end, in what the
// microphone hears and in the 8 kHz copy the measures take, so that a long
// call keeps talking instead of falling silent when the file runs out. The
// echo a microphone hears is the same however the loudspeaker's harvests
// fall, from a room that keeps only its delay line, however long the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "tools/tonvel/call_resampler.h"
#include "tools/tonvel/call_room.h"

namespace tonvel::tool {
namespace {

// `frames` frames of `channels` channels, each sample different, so that a
// frame out of place or a channel swapped shows.
TTalker MakeTalker(std::uint32_t rateHz, std::uint16_t channels, std::size_t frames) {
    TTalker talker;
    talker.rateHz = rateHz;
    talker.channels = channels;
    for (std::size_t n = 0; n < frames; ++n)
        for (std::uint16_t c = 0; c < channels; ++c)
            talker.frames.push_back(
                static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(n) + c) +
                                   0.1 * std::sin(0.31 * static_cast<double>(n))));
    return talker;
}

TCallOptions Quiet() {
    TCallOptions options;
    options.echoPath = false;  // only the talker, nothing else in the room
    return options;
}

struct TRepeatCase {
    const char* name;
    std::uint32_t rateHz;
    std::uint16_t channels;
    std::size_t frames;  // the talker's length
};

void PrintTo(const TRepeatCase& c, std::ostream* out) {
    *out << c.name;
}

class TalkerRepeatTest : public ::testing::TestWithParam<TRepeatCase> {};

// The samples of `mic`, frames from `first` on, that are not the talker's
// frame of the same number taken over and over.
std::size_t NotTheTalker(const std::vector<float>& mic, std::uint64_t first,
                         const TTalker& talker) {
    const std::size_t frames = talker.frames.size() / talker.channels;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < mic.size(); ++i) {
        const std::uint64_t n = first + i / talker.channels;
        wrong += mic[i] != talker.frames[(n % frames) * talker.channels + i % talker.channels];
    }
    return wrong;
}

// Heard over 2.5 times its length, in blocks of the microphone's 10 ms that
// do not divide it, the talker is itself three times over, cut short.
TEST_P(TalkerRepeatTest, TheMicrophoneHearsTheTalkerOverAndOver) {
    const TRepeatCase& c = GetParam();
    const TTalker talker = MakeTalker(c.rateHz, c.channels, c.frames);
    CRoom room(0, Quiet(), talker);
    const std::uint32_t block = c.rateHz / 100;
    std::vector<float> mic;
    std::vector<float> chunk(std::size_t{block} * c.channels);
    for (std::size_t first = 0; first < c.frames * 5 / 2; first += block) {
        room.Fill(first, chunk.data(), block);
        mic.insert(mic.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(NotTheTalker(mic, 0, talker), 0u) << "of " << mic.size() << " samples";

    // Frames asked out of order, far into the call, are the same frames.
    const std::uint64_t late = std::uint64_t{c.frames} * 7 + 3;
    room.Fill(late, chunk.data(), block);
    EXPECT_EQ(NotTheTalker(chunk, late, talker), 0u) << "from frame " << late;
}

// The 8 kHz copy is the repeated talker through the converter, in time with
// the microphone across each start over: the same as converting copies
// laid end to end, more of them than the call and the filter's reach past
// its end take.
TEST_P(TalkerRepeatTest, TheEightKilohertzCopyStartsOverInTime) {
    const TRepeatCase& c = GetParam();
    const TTalker talker = MakeTalker(c.rateHz, c.channels, c.frames);
    const auto durationMs = static_cast<std::uint32_t>(c.frames * 2500 / c.rateHz);
    const std::vector<float> copy = TalkerAt8k(talker, durationMs);
    ASSERT_EQ(copy.size(), std::size_t{durationMs} * kEngineRateHz / 1000);

    std::vector<float> endToEnd;
    const std::size_t copies = 3 + c.rateHz / 10 / c.frames;
    for (std::size_t k = 0; k < copies; ++k)
        endToEnd.insert(endToEnd.end(), talker.frames.begin(), talker.frames.end());
    const std::vector<float> expected = Resample(endToEnd.data(), c.frames * copies, c.channels,
                                                 c.rateHz, kEngineRateHz, copy.size());
    ASSERT_EQ(expected.size(), copy.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < copy.size(); ++i) wrong += copy[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "of " << copy.size() << " samples";
    // Past the talker's length it still talks.
    double late = 0;
    for (std::size_t i = copy.size() * 2 / 3; i < copy.size(); ++i) late += copy[i] * copy[i];
    EXPECT_GT(late, 0.01 * static_cast<double>(copy.size() / 3));
}

INSTANTIATE_TEST_SUITE_P(Talkers, TalkerRepeatTest,
                         ::testing::Values(TRepeatCase{"mono_16k_as_shipped", 16000, 1, 4321},
                                           TRepeatCase{"stereo_48k", 48000, 2, 12007},
                                           TRepeatCase{"mono_8k_no_converter", 8000, 1, 999},
                                           TRepeatCase{"shorter_than_one_block", 16000, 1, 97}),
                         [](const ::testing::TestParamInfo<TRepeatCase>& each) {
                             return each.param.name;
                         });

// A silent talker at 16 kHz, so that the microphone hears only the echo of
// a loudspeaker playing a warbling tone; each harvest of `block` frames is
// followed by the microphone's 10 ms frames up to it. The room's memory
// stays that of its delay line from the first seconds to the last.
std::vector<float> EchoHeard(std::size_t block, double seconds, std::size_t& keptEarly,
                             std::size_t& keptLate) {
    TCallOptions options;
    options.echoDelayMs = 50;
    CRoom room(0, options, MakeTalker(16000, 1, 0));
    const auto frames = static_cast<std::size_t>(seconds * kSpeakerRateHz);
    std::vector<float> played(frames * kSpeakerChannels);
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < kSpeakerChannels; ++c)
            played[n * kSpeakerChannels + c] = static_cast<float>(
                0.5 * std::sin(0.01 * static_cast<double>(n) * (1 + 0.5 * std::sin(1e-4 * n))));
    std::vector<float> mic, chunk(160);
    std::size_t filled = 0;
    for (std::size_t at = 0; at < frames; at += block) {
        const std::size_t n = std::min(block, frames - at);
        room.Hear(&played[at * kSpeakerChannels], n);
        for (; (filled + 160) * 3 <= at + n; filled += 160) {
            room.Fill(filled, chunk.data(), 160);
            mic.insert(mic.end(), chunk.begin(), chunk.end());
        }
        if (at <= 2 * kSpeakerRateHz && at + n > 2 * kSpeakerRateHz) keptEarly = room.KeptBytes();
    }
    keptLate = room.KeptBytes();
    return mic;
}

TEST(RoomEcho, TheEchoIsTheSameWhateverTheHarvestsAndTheRoomKeepsOnlyItsDelayLine) {
    std::size_t early10 = 0, late10 = 0, earlyOdd = 0, lateOdd = 0;
    const std::vector<float> tenMs = EchoHeard(480, 12, early10, late10);
    const std::vector<float> odd = EchoHeard(1237, 12, earlyOdd, lateOdd);
    ASSERT_GT(tenMs.size(), 11u * 16000);
    const std::size_t n = std::min(tenMs.size(), odd.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += tenMs[i] != odd[i];
    EXPECT_EQ(wrong, 0u) << "of " << n << " samples";
    // Nothing before the echo's delay, then the echo, to the end.
    double before = 0, after = 0;
    for (std::size_t i = 0; i < 16000 * 45 / 1000; ++i) before += tenMs[i] * tenMs[i];
    for (std::size_t i = n - 16000; i < n; ++i) after += tenMs[i] * tenMs[i];
    EXPECT_EQ(before, 0.0);
    EXPECT_GT(after / 16000, 0.01);
    EXPECT_EQ(late10, early10) << "bytes at 2 s and at 12 s";
    EXPECT_EQ(lateOdd, earlyOdd) << "bytes at 2 s and at 12 s";
    EXPECT_LT(late10, std::size_t{1} << 20);
}

// A talker with nothing in it (a WAV of no frames) is silence for the whole
// call, not a read past its end.
TEST(TalkerRepeat, AnEmptyTalkerIsSilence) {
    const TTalker empty = MakeTalker(16000, 1, 0);
    CRoom room(1, Quiet(), empty);
    std::vector<float> mic(160, 1.0f);
    room.Fill(12345, mic.data(), 160);
    for (const float sample : mic) EXPECT_EQ(sample, 0.0f);
    EXPECT_EQ(TalkerAt8k(empty, 500), std::vector<float>(4000, 0.0f));
}

}  // namespace
}  // namespace tonvel::tool
