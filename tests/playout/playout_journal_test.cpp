// The playout journal: a ring of 10000 records that a new playout instance
// restarts from the first record.
#include <gtest/gtest.h>

#include "playout/scheduling/playout_journal.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;
using Journal = CPlayoutJournal;

// The journal is called through static functions only, so its records and write position are
// shared by the whole process, and Restart has to come first for the indexes 0 to 5 below to hold.
// The six calls then fill one record each in call order, which leaves the write position at 6. The
// arguments differ from one another, so a value stored in the wrong field shows up.
TEST(PlayoutJournalTest, EachKindKeepsItsFields) {
    Journal::Restart();
    const char16_t* text = u"OK";
    Journal::AudioRequest(123456789012ull, 160, 4800, 21);
    Journal::GetFrame(77, text, 3);
    Journal::RequestStart(5000, 5020, true);
    Journal::ChunkServed(40);
    Journal::ChunkProduced(208, 5046);
    Journal::SilenceWritten(120);
    ASSERT_EQ(Journal::WritePosition(), 6u);

    const TJournalRecord& request = Journal::At(0);
    EXPECT_EQ(request.kind, TJournalKind::AudioRequest);
    EXPECT_EQ(request.audioRequest.clockMs, 123456789012ull);
    EXPECT_EQ(request.audioRequest.samplesRequested, 160u);
    EXPECT_EQ(request.audioRequest.samplesSinceInitialised, 4800u);
    EXPECT_EQ(request.audioRequest.msSincePreviousRequest, 21u);

    const TJournalRecord& frame = Journal::At(1);
    EXPECT_EQ(frame.kind, TJournalKind::GetFrame);
    EXPECT_EQ(frame.getFrame.lastSequence, 77u);
    EXPECT_EQ(frame.getFrame.resultText, text);
    EXPECT_EQ(frame.getFrame.frameCount, 3u);

    const TJournalRecord& start = Journal::At(2);
    EXPECT_EQ(start.kind, TJournalKind::RequestStart);
    EXPECT_EQ(start.requestStart.clockMs, 5000u);
    EXPECT_EQ(start.requestStart.deadlineMs, 5020u);
    // The flag goes in as true and is read back as the number 1.
    EXPECT_EQ(start.requestStart.deadlineUsed, 1u);

    EXPECT_EQ(Journal::At(3).kind, TJournalKind::ChunkServed);
    EXPECT_EQ(Journal::At(3).chunkServed.samples, 40u);
    EXPECT_EQ(Journal::At(4).kind, TJournalKind::ChunkProduced);
    EXPECT_EQ(Journal::At(4).chunkProduced.chunkSamples, 208u);
    EXPECT_EQ(Journal::At(4).chunkProduced.deadlineMs, 5046u);
    EXPECT_EQ(Journal::At(5).kind, TJournalKind::SilenceWritten);
    EXPECT_EQ(Journal::At(5).silence.samples, 120u);
}

// The loop writes its own index into each record, so record i holds i and a later overwrite can be
// told from an untouched record. It stops one short of the ring, at position 9999.
TEST(PlayoutJournalTest, WritePositionWrapsAtTheRingsEndAndRestartsAtZero) {
    Journal::Restart();
    for (std::uint32_t i = 0; i < Journal::kRecordCount - 1; ++i) Journal::ChunkServed(i);
    EXPECT_EQ(Journal::WritePosition(), 9999u);
    Journal::SilenceWritten(1);  // the last record
    EXPECT_EQ(Journal::WritePosition(), 0u);
    EXPECT_EQ(Journal::At(9999).kind, TJournalKind::SilenceWritten);
    Journal::SilenceWritten(2);  // overwrites the first record
    EXPECT_EQ(Journal::At(0).kind, TJournalKind::SilenceWritten);
    EXPECT_EQ(Journal::At(0).silence.samples, 2u);
    // Still the 1 from the loop: passing the end replaces records one at a time.
    EXPECT_EQ(Journal::At(1).chunkServed.samples, 1u);

    // The write position is 1 here, so the 5 lands in record 1. After the restart the 6 goes to
    // record 0 and leaves it alone.
    Journal::ChunkServed(5);
    Journal::Restart();
    EXPECT_EQ(Journal::WritePosition(), 0u);
    Journal::ChunkServed(6);
    EXPECT_EQ(Journal::At(0).chunkServed.samples, 6u);
    EXPECT_EQ(Journal::At(1).chunkServed.samples, 5u) << "a restart rewinds, it does not clear";
}

}  // namespace
