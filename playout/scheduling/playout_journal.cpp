#include "playout/scheduling/playout_journal.h"

#include <atomic>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

struct TSlot {
    TJournalRecord record;
    std::atomic<bool> filling;  // a writer holds the record
};

struct TJournal {
    TSlot slots[CPlayoutJournal::kRecordCount];
    // Records claimed since the last restart; the ring index is this modulo
    // the record count. 64 bits never wrap, so the index never jumps.
    std::atomic<std::uint64_t> claimed;
};

// Zero-initialised static storage: the ring exists before the first playout
// and is never allocated.
TJournal g_journal;

// A thread claims records a run at a time and fills its run in order: one
// atomic step per run rather than per record, and threads writing at once
// fill records apart rather than side by side in one cache line. The ring
// size is a whole number of runs.
constexpr std::uint64_t kRun = 16;
static_assert(CPlayoutJournal::kRecordCount % kRun == 0);

struct TRun {
    std::uint64_t next = 0;
    std::uint64_t end = 0;  // next == end: nothing claimed
};
thread_local TRun t_run;

template <class Fill>
void Write(TJournalKind kind, Fill fill) noexcept {
    TRun& run = t_run;
    for (;;) {
        if (run.next == run.end) {
            run.next = g_journal.claimed.fetch_add(kRun, std::memory_order_relaxed);
            run.end = run.next + kRun;
        }
        TSlot& slot = g_journal.slots[run.next++ % CPlayoutJournal::kRecordCount];
        if (slot.filling.exchange(true, std::memory_order_acquire)) continue;
        slot.record.kind = kind;
        fill(slot.record);
        slot.filling.store(false, std::memory_order_release);
        return;
    }
}

}  // namespace

void CPlayoutJournal::Restart() noexcept {
    g_journal.claimed.store(0, std::memory_order_relaxed);
    t_run = {};  // this thread's next record is the first
}

void CPlayoutJournal::AudioRequest(std::uint64_t clockMs, std::uint32_t samplesRequested,
                                   std::uint32_t samplesSinceInitialised,
                                   std::uint32_t msSincePreviousRequest) noexcept {
    Write(TJournalKind::AudioRequest, [&](TJournalRecord& record) {
        record.audioRequest = {clockMs, samplesRequested, samplesSinceInitialised,
                               msSincePreviousRequest};
    });
}

void CPlayoutJournal::GetFrame(std::uint32_t lastSequence, const char16_t* resultText,
                               std::uint32_t frameCount) noexcept {
    Write(TJournalKind::GetFrame, [&](TJournalRecord& record) {
        record.getFrame = {lastSequence, resultText, frameCount};
    });
}

void CPlayoutJournal::RequestStart(std::uint64_t clockMs, std::uint64_t deadlineMs,
                                   bool deadlineUsed) noexcept {
    Write(TJournalKind::RequestStart, [&](TJournalRecord& record) {
        record.requestStart = {clockMs, deadlineMs,
                               static_cast<std::uint8_t>(deadlineUsed ? 1 : 0)};
    });
}

void CPlayoutJournal::ChunkServed(std::uint32_t samples) noexcept {
    Write(TJournalKind::ChunkServed,
          [&](TJournalRecord& record) { record.chunkServed = {samples}; });
}

void CPlayoutJournal::ChunkProduced(std::uint32_t chunkSamples, std::uint64_t deadlineMs) noexcept {
    Write(TJournalKind::ChunkProduced, [&](TJournalRecord& record) {
        record.chunkProduced = {chunkSamples, deadlineMs};
    });
}

void CPlayoutJournal::SilenceWritten(std::uint32_t samples) noexcept {
    Write(TJournalKind::SilenceWritten,
          [&](TJournalRecord& record) { record.silence = {samples}; });
}

std::uint32_t CPlayoutJournal::WritePosition() noexcept {
    const TRun& run = t_run;
    const std::uint64_t next =
        run.next != run.end ? run.next : g_journal.claimed.load(std::memory_order_relaxed);
    return static_cast<std::uint32_t>(next % kRecordCount);
}

const TJournalRecord& CPlayoutJournal::At(std::uint32_t index) noexcept {
    return g_journal.slots[index < kRecordCount ? index : kRecordCount - 1].record;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
