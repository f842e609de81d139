// The playout journal: a ring of 10000 records that a new playout instance
// restarts from the first record. What each kind of record holds is checked
// by the tests of the pieces that write it.
#include <gtest/gtest.h>

#include "playout/scheduling/playout_journal.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;
using Journal = CPlayoutJournal;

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
    EXPECT_EQ(Journal::At(1).chunkServed.samples, 1u);

    Journal::ChunkServed(5);
    Journal::Restart();
    EXPECT_EQ(Journal::WritePosition(), 0u);
    Journal::ChunkServed(6);
    EXPECT_EQ(Journal::At(0).chunkServed.samples, 6u);
    EXPECT_EQ(Journal::At(1).chunkServed.samples, 5u) << "a restart rewinds, it does not clear";
}

}  // namespace
