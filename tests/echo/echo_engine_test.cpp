// The echo engine's own pieces: the DC filter, the reference buffer with its
// growth, starvation and make-up, and the engine's warm-up and
// resynchronisation around speexdsp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "echo/dc_filter.h"
#include "echo/echo_engine.h"
#include "echo/echo_registry.h"
#include "echo/far_end_buffer.h"

namespace {

using namespace NativeAudio;
using TFrame = std::array<std::int16_t, 160>;

std::vector<std::int16_t> Filtered(TDcFilterState& state, std::vector<std::int16_t> samples) {
    DcFilter(state, samples);
    return samples;
}

// A frame of a tone, different for every index, so an unchanged frame is easy
// to tell from a processed one.
TFrame ToneFrame(int index) {
    TFrame frame{};
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::int16_t>(
            6000 * std::sin(0.07 * static_cast<double>(index * 160 + static_cast<int>(i))) + 500);
    return frame;
}

std::vector<std::int16_t> QueuedSamples(const CFarEndBuffer& buffer) {
    const auto bytes = buffer.Queued();
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(DcFilter, PassesAStepClampsFullScaleAndLetsAConstantDecay) {
    struct {
        std::int16_t input;
        std::int16_t first;
    } const steps[] = {{1000, 1000}, {-1000, -1000}, {32767, 31000}, {-32768, -31000}, {0, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.input);
        TDcFilterState state;
        EXPECT_EQ(Filtered(state, {step.input}).front(), step.first);
    }

    // A constant decays by 3/32768 per sample: after 32768 samples to e^-3 of it.
    TDcFilterState state;
    const auto out = Filtered(state, std::vector<std::int16_t>(32768 + 1, 1000));
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i], out[i - 1]) << i;
    EXPECT_EQ(out[1], 999);
    EXPECT_NEAR(out.back(), 1000 * std::exp(-3.0), 2.0);

    // The clamp is on the output only: the state keeps 32767, so a following
    // 0 gives a small negative step, not the -1767 a clamped state would give.
    TDcFilterState clamped;
    const auto afterFullScale = Filtered(clamped, {32767, 0});
    EXPECT_EQ(afterFullScale[0], 31000);
    EXPECT_GE(afterFullScale[1], -5);
    EXPECT_LT(afterFullScale[1], 0);

    // Any full-scale sequence stays inside the clamp and is the same split or whole.
    TDcFilterState whole, split;
    std::vector<std::int16_t> square(4000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 3) % 2 ? std::int16_t{-32768} : std::int16_t{32767};
    const auto all = Filtered(whole, square);
    auto first = Filtered(split, {square.begin(), square.begin() + 1234});
    const auto second = Filtered(split, {square.begin() + 1234, square.end()});
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(all, first);
    for (std::int16_t s : all) ASSERT_LE(std::abs(s), 31000);
}

TEST(FarEndBuffer, StartsWithFiftyMillisecondsOfSilenceAndGrowsInSteps) {
    CFarEndBuffer buffer;
    buffer.Initialise();
    EXPECT_EQ(buffer.CapacityBytes(), 1536);
    EXPECT_EQ(buffer.FillBytes(), 800);
    EXPECT_EQ(QueuedSamples(buffer), std::vector<std::int16_t>(400, 0));

    std::vector<std::int16_t> block(350, 7);
    buffer.Append(block);  // 1500 bytes: still fits
    EXPECT_EQ(buffer.CapacityBytes(), 1536);
    EXPECT_EQ(buffer.FillBytes(), 1500);
    buffer.Append(std::vector<std::int16_t>(160, 9));  // 1820 bytes
    EXPECT_EQ(buffer.CapacityBytes(), 2048);
    EXPECT_EQ(buffer.FillBytes(), 1820);
    const auto queued = QueuedSamples(buffer);
    EXPECT_EQ(queued[399], 0);
    EXPECT_EQ(queued[400], 7);
    EXPECT_EQ(queued[749], 7);
    EXPECT_EQ(queued[750], 9);

    // 10000 samples onto 800 bytes: the buffer stops at 16384 and keeps the
    // block's first 7792 samples.
    CFarEndBuffer big;
    big.Initialise();
    std::vector<std::int16_t> ramp(10000);
    std::iota(ramp.begin(), ramp.end(), std::int16_t{1});
    big.Append(ramp);
    EXPECT_EQ(big.CapacityBytes(), 16384);
    EXPECT_EQ(big.FillBytes(), 16384);
    const auto kept = QueuedSamples(big);
    EXPECT_EQ(std::vector<std::int16_t>(kept.begin() + 400, kept.end()),
              std::vector<std::int16_t>(ramp.begin(), ramp.begin() + 7792));
    big.Append(ramp);  // full at the largest size: dropped whole
    EXPECT_EQ(big.FillBytes(), 16384);
}

TEST(FarEndBuffer, AStarvedReadIsZeroCompletedOwedAndMadeUpFromTheOldestNewSamples) {
    CFarEndBuffer buffer;
    buffer.Initialise();
    buffer.Append(std::vector<std::int16_t>{11, 12, 13});  // 806 bytes
    TFrame frame{};
    ASSERT_TRUE(buffer.ReadFrame(frame));
    ASSERT_TRUE(buffer.ReadFrame(frame));
    EXPECT_EQ(buffer.FillBytes(), 166);
    frame.fill(-1);
    ASSERT_TRUE(buffer.ReadFrame(frame));  // 83 samples there, 77 owed
    EXPECT_EQ(frame[79], 0);
    EXPECT_EQ(frame[80], 11);
    EXPECT_EQ(frame[82], 13);
    for (std::size_t i = 83; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << i;
    EXPECT_EQ(buffer.FillBytes(), 0) << "what a short read used has left the buffer";
    EXPECT_EQ(buffer.DeficitBytes(), 154);

    // 50 samples pay off 50 of the 77 owed and queue nothing.
    buffer.Append(std::vector<std::int16_t>(50, 5));
    EXPECT_EQ(buffer.DeficitBytes(), 54);
    EXPECT_EQ(buffer.FillBytes(), 0);
    // The next block pays the remaining 27 samples from its front; the rest is queued.
    std::vector<std::int16_t> ramp(40);
    std::iota(ramp.begin(), ramp.end(), std::int16_t{100});
    buffer.Append(ramp);
    EXPECT_EQ(buffer.DeficitBytes(), 0);
    EXPECT_EQ(QueuedSamples(buffer), std::vector<std::int16_t>(ramp.begin() + 27, ramp.end()));
}

TEST(FarEndBuffer, StarvationPastTwoHundredMillisecondsStartsTheBufferAfresh) {
    CFarEndBuffer buffer;
    buffer.Initialise();
    buffer.Append(std::vector<std::int16_t>(80, 3));  // 960 bytes: three reads, the last short
    TFrame frame{};
    int reads = 0;
    while (buffer.ReadFrame(frame)) {
        ++reads;
        ASSERT_LT(reads, 100);
    }
    // Reads 1 and 2 are whole, 3 owes 0 and leaves nothing, 4 owes 320, ...:
    // the deficit first passes 3200 bytes at the 14th read.
    EXPECT_EQ(reads, 13);
    EXPECT_EQ(buffer.CapacityBytes(), 1536);
    EXPECT_EQ(buffer.FillBytes(), 800);
    EXPECT_EQ(buffer.DeficitBytes(), 0);
    EXPECT_EQ(QueuedSamples(buffer), std::vector<std::int16_t>(400, 0));
}

// Drives a new engine through the warm-up: far, near, far, near.
void WarmUp(CEchoEngine& engine, int firstIndex = 0) {
    for (int i = 0; i < 2; ++i) {
        std::vector<std::int16_t> far(160, 1234);
        engine.FarEndInput(far);
        EXPECT_EQ(far, std::vector<std::int16_t>(160, 1234)) << "warm-up far end untouched";
        TFrame near = ToneFrame(firstIndex + i);
        engine.NearEndFrame(near);
        EXPECT_EQ(near, ToneFrame(firstIndex + i)) << "warm-up near end untouched";
    }
}

TEST(EchoEngine, WarmsUpOnTwoCallsOfEachSideAndCleansTheThirdNearEndFrame) {
    auto engine = CEchoEngine::Create();
    ASSERT_TRUE(engine->IsSetUp());
    EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::WarmUp);
    // Near-end calls alone never end the warm-up; nor does a count of 0 fail
    // to count as a far-end call.
    TFrame near = ToneFrame(0);
    engine->NearEndFrame(near);
    engine->NearEndFrame(near);
    engine->NearEndFrame(near);
    EXPECT_EQ(near, ToneFrame(0));
    EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::WarmUp);
    engine->FarEndInput({});
    EXPECT_EQ(engine->FarEndCalls(), 1);
    EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::WarmUp);
    engine->FarEndInput({});
    EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::Active);
    EXPECT_EQ(engine->Reference().FillBytes(), 800) << "warm-up far end is not buffered";

    auto fresh = CEchoEngine::Create();
    WarmUp(*fresh);
    EXPECT_EQ(fresh->CurrentPhase(), CEchoEngine::Phase::Active);
    EXPECT_EQ(fresh->Reference().FillBytes(), 800);
    TFrame third = ToneFrame(2);
    fresh->NearEndFrame(third);
    EXPECT_NE(third, ToneFrame(2));
}

TEST(EchoEngine, CancelsAgainstQueuedSilenceThenZerosThenResynchronises) {
    auto engine = CEchoEngine::Create();
    WarmUp(*engine);
    TDcFilterState expectedFilter;
    struct {
        std::int32_t fill;
        std::int32_t deficit;
    } const afterFrame[] = {{480, 0}, {160, 0}, {0, 160}};
    int index = 2;
    for (const auto& after : afterFrame) {
        TFrame near = ToneFrame(index++);
        std::vector<std::int16_t> copy(near.begin(), near.end());
        DcFilter(expectedFilter, copy);
        engine->NearEndFrame(near);
        EXPECT_EQ(engine->Reference().FillBytes(), after.fill);
        EXPECT_EQ(engine->Reference().DeficitBytes(), after.deficit);
        EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::Active);
    }
    // Every further frame owes 320 bytes; the tenth takes the deficit past
    // 3200 and leaves with only its DC removed.
    for (int owed = 1; owed <= 10; ++owed) {
        TFrame near = ToneFrame(index++);
        std::vector<std::int16_t> copy(near.begin(), near.end());
        DcFilter(expectedFilter, copy);
        engine->NearEndFrame(near);
        if (owed < 10) {
            EXPECT_EQ(engine->Reference().DeficitBytes(), 160 + 320 * owed);
            EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::Active);
        } else {
            EXPECT_EQ(std::vector<std::int16_t>(near.begin(), near.end()), copy);
        }
    }
    EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::WarmUpAfterResync);
    EXPECT_EQ(engine->FarEndCalls(), 0);
    EXPECT_EQ(engine->NearEndCalls(), 0);
    EXPECT_EQ(engine->Reference().FillBytes(), 800);
    EXPECT_EQ(engine->Reference().DeficitBytes(), 0);
    EXPECT_EQ(QueuedSamples(engine->Reference()), std::vector<std::int16_t>(400, 0));

    // Two more calls on each side before cancellation resumes.
    WarmUp(*engine, index);
    EXPECT_EQ(engine->CurrentPhase(), CEchoEngine::Phase::Active);
    TFrame near = ToneFrame(index + 2);
    engine->NearEndFrame(near);
    EXPECT_NE(near, ToneFrame(index + 2));
    EXPECT_EQ(engine->Reference().FillBytes(), 480);
}

TEST(EchoEngine, TheActiveFarEndIsDcFilteredInPlaceAndQueuedBehindTheSilence) {
    auto engine = CEchoEngine::Create();
    WarmUp(*engine);
    std::vector<std::int16_t> far(300, 1000);
    engine->FarEndInput(far);
    TDcFilterState expectedFilter;
    const auto expected = Filtered(expectedFilter, std::vector<std::int16_t>(300, 1000));
    EXPECT_EQ(far, expected);
    EXPECT_EQ(far.front(), 1000);
    EXPECT_EQ(engine->Reference().FillBytes(), 1400);
    const auto queued = QueuedSamples(engine->Reference());
    EXPECT_EQ(std::vector<std::int16_t>(queued.begin() + 400, queued.end()), expected);
}

TEST(EchoEngine, WithoutItsSpeexStatesItNeverCancelsAndKeepsWarmingUp) {
    CEchoEngine engine;  // set-up not done, as after a failed one
    ASSERT_FALSE(engine.IsSetUp());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        WarmUp(engine, round * 10);
        ASSERT_EQ(engine.CurrentPhase(), CEchoEngine::Phase::Active);
        std::vector<std::int16_t> far(160, 50);
        engine.FarEndInput(far);
        TFrame near = ToneFrame(round * 10 + 2);
        std::vector<std::int16_t> expected(near.begin(), near.end());
        TDcFilterState fresh;  // the near-end filter ran only on these frames
        if (round == 0) DcFilter(fresh, expected);
        engine.NearEndFrame(near);
        if (round == 0) {
            EXPECT_EQ(std::vector<std::int16_t>(near.begin(), near.end()), expected);
        }
        EXPECT_NE(near, ToneFrame(round * 10 + 2)) << "its DC is removed";
        EXPECT_EQ(engine.CurrentPhase(), CEchoEngine::Phase::WarmUpAfterResync);
        // Each active frame is a resynchronisation and none is cancelled.
        const TEchoStatistics figures = engine.Statistics();
        EXPECT_EQ(figures.resynchronisations, static_cast<std::uint32_t>(round + 1));
        EXPECT_EQ(figures.framesCancelled, 0u);
        EXPECT_EQ(figures.nearEndFrames, static_cast<std::uint64_t>(3 * (round + 1)));
        EXPECT_EQ(figures.farEndSamples, static_cast<std::uint64_t>(480 * (round + 1)));
        EXPECT_EQ(figures.phase, 2);
    }
}

TEST(EchoRegistry, HoldsEnginesFromAddToRemoveAndReleasesTheRestWhenItGoes) {
    auto registry = std::make_unique<CEchoRegistry>();
    auto first = registry->Add(CEchoEngine::Create());
    auto second = registry->Add(CEchoEngine::Create());
    EXPECT_EQ(registry->Count(), 2u);
    CEchoEngine* engine = first->engine.get();
    std::vector<std::int16_t> far(100, 7);
    engine->FarEndInput(far);
    auto removed = registry->Remove(*first);
    EXPECT_EQ(removed.get(), engine);
    EXPECT_FALSE(first->engine) << "the slot is empty once cancelled";
    EXPECT_EQ(first->lastFigures.farEndSamples, 100u) << "the slot keeps the engine's figures";
    EXPECT_EQ(first->lastFigures.fillBytes, 800);
    removed->FarEndInput(far);
    EXPECT_EQ(first->lastFigures.farEndSamples, 100u) << "taken as the engine left";
    EXPECT_EQ(registry->Count(), 1u);
    EXPECT_FALSE(registry->Remove(*first)) << "a second removal finds nothing";
    EXPECT_EQ(registry->Count(), 1u);
    // The second engine is still registered; the registry's end releases it
    // and leaves its slot empty for a handle that outlives it.
    second->engine->FarEndInput(far);
    second->engine->FarEndInput(far);
    registry.reset();
    EXPECT_FALSE(second->engine);
    EXPECT_EQ(second->lastFigures.farEndSamples, 200u);
}

}  // namespace
