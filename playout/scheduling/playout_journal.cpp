/*
 * Stores playout events in one fixed array shared by the whole process. Each event method claims a
 * slot through Next, which stamps the kind and moves the write position on, and then fills the
 * union member belonging to that kind. A reader must therefore check a record's kind before
 * touching its payload.
 */
#include "playout/scheduling/playout_journal.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

struct TJournal {
    TJournalRecord records[CPlayoutJournal::kRecordCount];
    std::uint32_t writePosition;
};

// Zero-initialised static storage: the ring exists before the first playout
// and is never allocated.
TJournal g_journal;

// The position moves on before the caller has filled the payload, so the returned reference is the
// only handle on the claimed slot. A write at index 9999 sets the position back to 0, and the next
// event overwrites the oldest record.
TJournalRecord& Next(TJournalKind kind) noexcept {
    TJournalRecord& record = g_journal.records[g_journal.writePosition];
    g_journal.writePosition = g_journal.writePosition + 1 == CPlayoutJournal::kRecordCount
                                  ? 0
                                  : g_journal.writePosition + 1;
    record.kind = kind;
    return record;
}

}  // namespace

// Only the position is reset. Records of an earlier playout stay in the array until new events
// overwrite them.
void CPlayoutJournal::Restart() noexcept {
    g_journal.writePosition = 0;
}

void CPlayoutJournal::AudioRequest(std::uint64_t clockMs, std::uint32_t samplesRequested,
                                   std::uint32_t samplesSinceInitialised,
                                   std::uint32_t msSincePreviousRequest) noexcept {
    Next(TJournalKind::AudioRequest).audioRequest = {
        clockMs, samplesRequested, samplesSinceInitialised, msSincePreviousRequest};
}

// Only the pointer to the text is stored, so the text must outlive the record.
void CPlayoutJournal::GetFrame(std::uint32_t lastSequence, const char16_t* resultText,
                               std::uint32_t frameCount) noexcept {
    Next(TJournalKind::GetFrame).getFrame = {lastSequence, resultText, frameCount};
}

void CPlayoutJournal::RequestStart(std::uint64_t clockMs, std::uint64_t deadlineMs,
                                   bool deadlineUsed) noexcept {
    Next(TJournalKind::RequestStart).requestStart = {
        clockMs, deadlineMs, static_cast<std::uint8_t>(deadlineUsed ? 1 : 0)};
}

void CPlayoutJournal::ChunkServed(std::uint32_t samples) noexcept {
    Next(TJournalKind::ChunkServed).chunkServed = {samples};
}

void CPlayoutJournal::ChunkProduced(std::uint32_t chunkSamples, std::uint64_t deadlineMs) noexcept {
    Next(TJournalKind::ChunkProduced).chunkProduced = {chunkSamples, deadlineMs};
}

void CPlayoutJournal::SilenceWritten(std::uint32_t samples) noexcept {
    Next(TJournalKind::SilenceWritten).silence = {samples};
}

std::uint32_t CPlayoutJournal::WritePosition() noexcept {
    return g_journal.writePosition;
}

// An index past the end yields the last record, so 10000 reads slot 9999.
const TJournalRecord& CPlayoutJournal::At(std::uint32_t index) noexcept {
    return g_journal.records[index < kRecordCount ? index : kRecordCount - 1];
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
