// The playout journal: rings of 10000 records, one a writing thread, that a
// new playout instance restarts from the first record. What each kind of
// record holds is checked by the tests of the pieces that write it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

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

// Threads that write at once write rings of their own, so their records
// never share a cache line: each thread's records follow each other from the
// first record of its ring, whatever the others wrote meanwhile.
TEST(PlayoutJournalTest, EachThreadWritesARingOfItsOwn) {
    constexpr std::uint32_t kThreads = 3;
    constexpr std::uint32_t kEach = 40;  // more than one claimed run
    Journal::Restart();
    std::uint32_t positions[kThreads] = {};
    std::uint32_t mismatches[kThreads] = {};
    std::thread writers[kThreads];
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        writers[t] = std::thread([&, t] {
            for (std::uint32_t i = 0; i < kEach; ++i) Journal::ChunkServed(t * 1000 + i);
            positions[t] = Journal::WritePosition();
            for (std::uint32_t i = 0; i < kEach; ++i)
                if (Journal::At(i).kind != TJournalKind::ChunkServed ||
                    Journal::At(i).chunkServed.samples != t * 1000 + i)
                    ++mismatches[t];
        });
    }
    for (auto& writer : writers) writer.join();
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(positions[t], kEach) << "thread " << t;
        EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
    }
}

}  // namespace
