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

// Each device samples the room by its own clock: a click the loudspeaker
// plays as its frame m reaches the microphone as its frame
// m (Rm (1 + em)) / (Rs (1 + es)) + the echo delay, wherever the clocks
// are. At 1000 ppm apart, 20 s in, the nominal mapping would put it 107
// frames off; each echo is looked for within one frame of its place.
TEST(RoomClocks, TheEchoArrivesWhereBothClocksPutIt) {
    struct TCase {
        const char* name;
        double speakerPpm, micPpm;
    } const cases[] = {
        {"nominal", 0, 0},
        {"loudspeaker fast", 1000, 0},
        {"microphone fast", 0, 1000},
        {"loudspeaker slow, microphone fast", -1000, 2000},
        {"both alike", 500, 500},
    };
    constexpr std::uint32_t kMicHz = 16000, kDelayMs = 50;
    constexpr std::size_t kSeconds = 21, kBlock = 480;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCallOptions options;
        options.echoDelayMs = kDelayMs;
        options.renderClock[0].ratePpm = c.speakerPpm;
        options.captureClock[0].ratePpm = c.micPpm;
        CRoom room(0, options, MakeTalker(kMicHz, 1, 0));
        // A click every second, at frame 48000 k + 24000 of the loudspeaker.
        const std::size_t frames = kSeconds * kSpeakerRateHz;
        std::vector<float> played(frames * kSpeakerChannels, 0.0f);
        for (std::size_t k = 0; k + 1 < kSeconds; ++k)
            for (std::size_t ch = 0; ch < kSpeakerChannels; ++ch)
                played[(k * kSpeakerRateHz + kSpeakerRateHz / 2) * kSpeakerChannels + ch] = 0.9f;
        std::vector<float> mic, chunk(160);
        std::size_t filled = 0;
        for (std::size_t at = 0; at < frames; at += kBlock) {
            room.Hear(&played[at * kSpeakerChannels], kBlock);
            // The microphone's frames up to the present, at its clock.
            const double present = static_cast<double>(at + kBlock) / kSpeakerRateHz *
                                   (1 + c.speakerPpm * 1e-6);  // seconds played
            for (; static_cast<double>(filled + 160) <= present * kMicHz * (1 + c.micPpm * 1e-6);
                 filled += 160) {
                room.Fill(filled, chunk.data(), 160);
                mic.insert(mic.end(), chunk.begin(), chunk.end());
            }
        }
        const double ratio =
            kMicHz * (1 + c.micPpm * 1e-6) / (kSpeakerRateHz * (1 + c.speakerPpm * 1e-6));
        for (std::size_t k = 0; k + 1 < kSeconds; ++k) {
            const double expected =
                static_cast<double>(k * kSpeakerRateHz + kSpeakerRateHz / 2) * ratio +
                kMicHz * kDelayMs / 1000.0;
            const auto from = static_cast<std::size_t>(expected) - 200;
            ASSERT_LT(from + 400, mic.size());
            std::size_t peak = from;
            for (std::size_t i = from; i < from + 400; ++i)
                if (std::abs(mic[i]) > std::abs(mic[peak])) peak = i;
            EXPECT_NEAR(static_cast<double>(peak), expected, 1.0) << "click " << k;
        }
    }
}

// The talker, a sound in the room at its file's rate, is read at the
// microphone's frame n as its frame n / (1 + em): a fast microphone hears it
// slowed by as much, so that it stays on the room's time.
TEST(RoomClocks, AMicrophoneOffItsRateHearsTheTalkerOnTheRoomsTime) {
    const double ppms[] = {0, 1000, -1000, 10000};
    for (const double ppm : ppms) {
        SCOPED_TRACE(ppm);
        TCallOptions options = Quiet();
        options.captureClock[1].ratePpm = ppm;
        const std::size_t frames = 16000 * 3;
        CRoom room(1, options, MakeTalker(16000, 1, frames));
        const TTalker& talker = room.Talker();
        // At 2 s of the microphone's frames: the talker's frame n / (1 + e),
        // between its frames.
        const std::uint64_t first = 32000;
        std::vector<float> mic(160);
        room.Fill(first, mic.data(), 160);
        double worst = 0;
        for (std::size_t i = 0; i < mic.size(); ++i) {
            const double at = static_cast<double>(first + i) / (1 + ppm * 1e-6);
            const auto below = static_cast<std::size_t>(at);
            const double t = at - static_cast<double>(below);
            const double expected = (1 - t) * talker.frames[below] + t * talker.frames[below + 1];
            worst = std::max(worst, std::abs(mic[i] - expected));
        }
        // Linear between frames is off by at most a few thousandths for
        // these slow sines; a frame off is off by up to 0.05.
        EXPECT_LT(worst, 0.005);
    }
}

}  // namespace
}  // namespace tonvel::tool
