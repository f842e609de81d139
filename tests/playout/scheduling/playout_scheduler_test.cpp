// The scheduler on the virtual tick source: silence until two frames are
// buffered, requests split across chunks, the deadline, a frame lost with and
// without announcement, three concealments resetting the buffer, the warm
// flag and the counters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/host_control.h"
#include "playout/playout_time.h"
#include "playout/scheduling/circular_frame_buffer.h"
#include "playout/scheduling/playout_journal.h"
#include "playout/scheduling/playout_scheduler.h"
#include "playout/tick_time.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;
using NativeAudio::PlayoutClock;

constexpr std::uint32_t kFs = 160;

// A frame decodes to 160 samples that all hold 100 × its sequence number; a
// frame whose second byte is 0xFF does not decode.
class ConstantDecoder final : public NativeAudio::IFrameDecoder {
public:
    bool DecodeFrame(const std::uint8_t* data, std::uint32_t length, std::int16_t** samples,
                     std::uint32_t* count) override {
        if (length < 2 || data[1] == 0xFF) return false;
        for (auto& s : samples_) s = static_cast<std::int16_t>(100 * data[0]);
        *samples = samples_;
        *count = kFs;
        return true;
    }

private:
    std::int16_t samples_[kFs] = {};
};

class PlayoutSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tonvel::host::UseVirtualClock(7'000'000);
        time_ = std::make_unique<NativeAudio::CTickTime>();
        PlayoutClock::SetSource(time_.get());
        buffer_ = std::make_unique<CCircularFrameBuffer>(&decoder_, 20);
        scheduler_ = std::make_unique<CPlayoutScheduler>(buffer_.get(), kFs, 8000, 20);
    }
    void TearDown() override {
        PlayoutClock::ForgetSource(time_.get());
        tonvel::host::UseRealClock();
    }

    // Frame `sequence` scheduled `leadMs` after now, a lead the policy plays
    // unchanged when it is between -100 and -40 ms.
    void Put(std::uint32_t sequence, std::int64_t leadMs = -50, bool decodable = true) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(sequence),
                                       static_cast<std::uint8_t>(decodable ? 0 : 0xFF)};
        const auto time =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(PlayoutClock::Now()) + leadMs);
        buffer_->NewData(bytes, 2, sequence, time);
    }
    std::vector<std::int16_t> Fill(std::uint32_t count) {
        std::vector<std::int16_t> out(count, -1);
        scheduler_->FillOutput(PlayoutClock::Now(), count, out.data());
        return out;
    }
    // Requests one chunk's worth at a time, 20 ms apart; the state after each.
    std::vector<TScheduleState> PlayChunks(int chunks) {
        std::vector<TScheduleState> states;
        for (int i = 0; i < chunks; ++i) {
            tonvel::host::AdvanceVirtualClock(20);
            const std::uint32_t left = scheduler_->ChunkLength() - scheduler_->Consumed();
            Fill(left + 1);  // what is left, and one sample of a new chunk
            states.push_back(scheduler_->State());
            chunkLengths_.push_back(scheduler_->ChunkLength());
        }
        return states;
    }
    static std::size_t CountOf(const std::vector<std::int16_t>& v, std::int16_t value) {
        return static_cast<std::size_t>(std::count(v.begin(), v.end(), value));
    }

    ConstantDecoder decoder_;
    std::unique_ptr<NativeAudio::CTickTime> time_;
    std::unique_ptr<CCircularFrameBuffer> buffer_;
    std::unique_ptr<CPlayoutScheduler> scheduler_;
    std::vector<std::uint32_t> chunkLengths_;
};

TEST_F(PlayoutSchedulerTest, EmptyBufferGivesSilenceAndADeadline) {
    const std::uint64_t now = PlayoutClock::Now();
    const auto out = Fill(120);
    EXPECT_EQ(CountOf(out, 0), 120u);
    EXPECT_TRUE(scheduler_->HaveDeadline());
    EXPECT_EQ(scheduler_->DeadlineMs(), now + 15);
    EXPECT_EQ(scheduler_->Counters().underruns, 0u);  // not warm yet
}

TEST_F(PlayoutSchedulerTest, StartNeedsTwoFrames) {
    Put(1);
    EXPECT_EQ(CountOf(Fill(160), 0), 160u);
    EXPECT_EQ(buffer_->FrameCount(), 1u);  // the frame stays
    Put(2);
    tonvel::host::AdvanceVirtualClock(20);
    const auto out = Fill(160);
    EXPECT_EQ(CountOf(out, 100), 160u);
    EXPECT_EQ(scheduler_->MinimumFrames(), 1u);
    EXPECT_EQ(scheduler_->State(), TScheduleState::Normal);
}

// A request for 10 samples with 5 left in the chunk: 5 from it and 5 from the
// next frame, whose chunk starts at the deadline when the caller came back
// early, at the clock when it came back late.
TEST_F(PlayoutSchedulerTest, RequestSplitAcrossChunksUsesTheDeadlineOnlyWhenEarly) {
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "early" : "late");
        SetUp();
        Put(1);
        Put(2);
        Put(3);
        Fill(155);
        const std::uint64_t firstChunkEnd = scheduler_->DeadlineMs();
        tonvel::host::AdvanceVirtualClock(early ? 5 : 19);
        const std::uint64_t now = PlayoutClock::Now();
        const std::uint32_t before = CPlayoutJournal::WritePosition();
        const auto out = Fill(10);
        EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 5),
                  std::vector<std::int16_t>(5, 100));
        EXPECT_EQ(std::vector<std::int16_t>(out.begin() + 5, out.end()),
                  std::vector<std::int16_t>(5, 200));
        const auto& start = CPlayoutJournal::At(before);
        ASSERT_EQ(start.kind, TJournalKind::RequestStart);
        EXPECT_EQ(start.requestStart.deadlineUsed, early ? 1 : 0);
        const std::uint64_t chunkStart = early ? firstChunkEnd : now;
        EXPECT_EQ(scheduler_->DeadlineMs(), chunkStart + scheduler_->ChunkLength() / 8);
        EXPECT_EQ(scheduler_->Consumed(), 5u);
        TearDown();
    }
}

// What a frame waited from its filing to its first sample leaving a request:
// the request's time plus the samples before it in that request.
TEST_F(PlayoutSchedulerTest, EachPlayedFrameCountsHowLongItWaited) {
    const std::uint8_t bytes[2][2] = {{1, 0}, {2, 0}};
    const std::uint64_t filedMs = PlayoutClock::Now();
    buffer_->NewData(bytes[0], 2, 1, filedMs - 50, filedMs);
    buffer_->NewData(bytes[1], 2, 2, filedMs - 30, filedMs);
    tonvel::host::AdvanceVirtualClock(30);
    Fill(100);  // frame 1 leaves at the request's start
    EXPECT_EQ(scheduler_->Totals().framesHeld, 1u);
    EXPECT_EQ(scheduler_->Totals().heldSumUs, 30'000);
    Fill(100);  // frame 2 leaves 60 samples into it: 7.5 ms after the request
    EXPECT_EQ(scheduler_->Totals().framesHeld, 2u);
    EXPECT_EQ(scheduler_->Totals().heldSumUs, 30'000 + 37'500);
}

// Frame 3 is missing and frame 2 announces it: frame 2 is stretched to about
// two frames with half a frame held back, slot 3 is skipped, and frame 4 is
// joined on, stretched by at least 1.3.
TEST_F(PlayoutSchedulerTest, AnnouncedLossIsBridgedAndJoined) {
    Put(1);
    Put(2);
    Put(4);
    Put(5);
    const auto states = PlayChunks(3);
    EXPECT_EQ(states, (std::vector<TScheduleState>{TScheduleState::Normal, TScheduleState::Bridged,
                                                   TScheduleState::Normal}));
    ASSERT_EQ(chunkLengths_.size(), 3u);
    EXPECT_EQ(chunkLengths_[0], kFs);
    EXPECT_GE(chunkLengths_[1] + 80, 2 * kFs - 60);  // stretched toward 2 × fs, 80 withheld
    EXPECT_GE(chunkLengths_[2], 208u);               // tail + frame 4 stretched ≥ 1.3 × fs
    EXPECT_EQ(buffer_->LastSequence(), 4u);          // 3 was skipped, not waited for
    Put(3);                                          // too late now: refused
    EXPECT_EQ(buffer_->FrameCount(), 1u);
}

// A frame that does not decode at its own turn in state 0 (its slot looked
// present when the frame before it was read): silence for the rest of that
// request, still state 0.
TEST_F(PlayoutSchedulerTest, UnannouncedLossInNormalStateIsSilence) {
    Put(1);
    Put(2, -50, false);
    Put(3);
    Put(4);
    Fill(160);
    tonvel::host::AdvanceVirtualClock(20);
    const auto out = Fill(160);
    EXPECT_EQ(CountOf(out, 0), 160u);
    EXPECT_EQ(scheduler_->State(), TScheduleState::Normal);
    tonvel::host::AdvanceVirtualClock(20);
    EXPECT_EQ(CountOf(Fill(160), 300), 160u);  // frame 3 plays next
}

// Frames stop after 2: bridged, then three concealments; the third resets the
// buffer, counts an underrun although not warm, and is played in full.
TEST_F(PlayoutSchedulerTest, ThreeConcealmentsResetTheBuffer) {
    Put(1);
    Put(2);
    const auto states = PlayChunks(5);
    EXPECT_EQ(states,
              (std::vector<TScheduleState>{TScheduleState::Normal, TScheduleState::Bridged,
                                           TScheduleState::Concealing, TScheduleState::Concealing,
                                           TScheduleState::Normal}));
    // The second and third concealments have the same input; only the second
    // holds half a frame back.
    EXPECT_EQ(chunkLengths_[4], chunkLengths_[3] + kFs / 2);
    EXPECT_EQ(scheduler_->Counters().underruns, 1u);
    EXPECT_EQ(scheduler_->MinimumFrames(), 2u);
    EXPECT_EQ(buffer_->FrameCount(), 0u);
    // After the reset any sequence is accepted again, and two are needed.
    Put(50);
    tonvel::host::AdvanceVirtualClock(20);
    const std::uint32_t left = scheduler_->ChunkLength() - scheduler_->Consumed();
    const auto out = Fill(left + 160);
    EXPECT_EQ(CountOf(out, 0), 160u);
}

TEST_F(PlayoutSchedulerTest, CountersCountOnlyOnceWarmAndTakeClearsThem) {
    Put(1);
    Put(2);
    std::uint32_t next = 3;
    // 5 s of steady frames: the stream warms up.
    for (int i = 0; i < 251; ++i) {
        tonvel::host::AdvanceVirtualClock(20);
        Put(next++);
        Fill(160);
    }
    EXPECT_TRUE(scheduler_->Warm());
    EXPECT_EQ(scheduler_->Counters().underruns, 0u);
    // A missing frame is a gap; then the stream runs dry: underruns.
    tonvel::host::AdvanceVirtualClock(20);
    ++next;
    Put(next++);
    for (int i = 0; i < 10; ++i) {
        tonvel::host::AdvanceVirtualClock(20);
        Fill(160);
    }
    const TPlayoutCounters taken = scheduler_->TakeCounters();
    EXPECT_EQ(taken.gaps, 2u);  // the missing frame, and the last one before the stream stopped
    EXPECT_GE(taken.underruns, 2u);
    const TPlayoutCounters again = scheduler_->TakeCounters();
    EXPECT_EQ(again.underruns + again.gaps + again.scaledFrames, 0u);
}

}  // namespace
