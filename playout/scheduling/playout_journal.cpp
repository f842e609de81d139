#include "playout/scheduling/playout_journal.h"

#include <atomic>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

struct TSlot {
    TJournalRecord record;
    std::atomic<bool> filling;  // a writer holds the record
};

// A thread's ring. The claim count has a cache line of its own, and a ring
// is a whole number of lines, so a thread that writes its ring alone writes
// nothing any other thread reads or writes.
constexpr std::size_t kLine = 64;
struct alignas(kLine) TRing {
    TSlot slots[CPlayoutJournal::kRecordCount];
    // Records claimed since the last restart; the ring index is this modulo
    // the record count. 64 bits never wrap, so the index never jumps.
    alignas(kLine) std::atomic<std::uint64_t> claimed;
};

// Zero-initialised static storage: the rings exist before the first playout
// and are never allocated; a ring no thread writes is never touched.
TRing g_rings[CPlayoutJournal::kRingCount];
std::atomic<std::uint32_t> g_nextRing;  // read and stepped once by each writing thread

// A thread claims records a run at a time and fills its run in order: one
// atomic step per run rather than per record, and threads sharing a ring fill
// runs apart, whole cache lines each, rather than side by side in one line.
// The ring size is a whole number of runs.
constexpr std::uint64_t kRun = 16;
static_assert(CPlayoutJournal::kRecordCount % kRun == 0);
static_assert(kRun * sizeof(TSlot) % kLine == 0);

struct TRun {
    TRing* ring = nullptr;  // taken at the thread's first record
    std::uint64_t next = 0;
    std::uint64_t end = 0;  // next == end: nothing claimed
};
thread_local TRun t_run;

TRing& OwnRing(TRun& run) noexcept {
    if (!run.ring)
        run.ring = &g_rings[g_nextRing.fetch_add(1, std::memory_order_relaxed) %
                            CPlayoutJournal::kRingCount];
    return *run.ring;
}

template <class Fill>
void Write(TJournalKind kind, Fill fill) noexcept {
    TRun& run = t_run;
    TRing& ring = OwnRing(run);
    for (;;) {
        if (run.next == run.end) {
            run.next = ring.claimed.fetch_add(kRun, std::memory_order_relaxed);
            run.end = run.next + kRun;
        }
        TSlot& slot = ring.slots[run.next++ % CPlayoutJournal::kRecordCount];
        if (slot.filling.exchange(true, std::memory_order_acquire)) continue;
        slot.record.kind = kind;
        fill(slot.record);
        slot.filling.store(false, std::memory_order_release);
        return;
    }
}

}  // namespace

void CPlayoutJournal::Restart() noexcept {
    for (TRing& ring : g_rings) ring.claimed.store(0, std::memory_order_relaxed);
    TRun& run = t_run;
    run.next = run.end = 0;  // this thread's next record is the first of its ring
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
    TRun& run = t_run;
    const TRing& ring = OwnRing(run);
    const std::uint64_t next =
        run.next != run.end ? run.next : ring.claimed.load(std::memory_order_relaxed);
    return static_cast<std::uint32_t>(next % kRecordCount);
}

const TJournalRecord& CPlayoutJournal::At(std::uint32_t index) noexcept {
    return OwnRing(t_run).slots[index < kRecordCount ? index : kRecordCount - 1].record;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
