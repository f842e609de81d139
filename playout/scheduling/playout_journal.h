// The playout journal: process-wide, in-memory rings of fixed-size records of
// what the read side of playout did. Nothing in the engine reads them back;
// they are there to be inspected in a debugger or a crash dump, so they cost
// one record store per event and never allocate.
//
// Playouts on several threads write at once, without a lock. A line of
// memory written from two cores moves between their caches at every write,
// so the threads do not share one ring: there are kRingCount rings of
// kRecordCount records, and a thread takes the next ring in turn at its first
// record and keeps it. Up to kRingCount threads thus each write a ring and a
// claim count of their own, and threads on different cores write no line in
// common; beyond that, threads share rings. Within a ring a thread claims a
// run of records with one atomic step and fills them in order, marking each
// record its own while it fills it. A writer that finds its record still
// marked (another writer of the ring a whole ring behind, or one that a
// restart sent back to the start) leaves it and takes the next, so no record
// is ever written by two at once and no writer waits. One thread's records
// follow each other; the runs of threads sharing a ring interleave.
// WritePosition (the calling thread's next record) and At (a record of the
// calling thread's ring) are for a thread that no writer of its ring runs
// beside (a test, a debugger on a stopped process).
#pragma once

#include <cstdint>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

enum class TJournalKind : std::uint8_t {
    None = 0,
    AudioRequest = 1,    // the instance was asked for audio
    GetFrame = 2,        // the frame buffer's read side
    RequestStart = 3,    // the scheduler starts serving a request
    ChunkServed = 4,     // a request served from the current chunk
    ChunkProduced = 5,   // the scheduler produced a new chunk
    SilenceWritten = 6,  // the scheduler wrote silence
};

struct TAudioRequestRecord {
    std::uint64_t clockMs;
    std::uint32_t samplesRequested;
    std::uint32_t samplesSinceInitialised;
    std::uint32_t msSincePreviousRequest;
};

struct TGetFrameRecord {
    std::uint32_t lastSequence;  // 0 when nothing was handed out
    const char16_t* resultText;  // one of the four result texts
    std::uint32_t frameCount;    // when the call returned
};

struct TRequestStartRecord {
    std::uint64_t clockMs;
    std::uint64_t deadlineMs;  // 0 when none is set
    std::uint8_t deadlineUsed;
};

struct TChunkServedRecord {
    std::uint32_t samples;
};

struct TChunkProducedRecord {
    std::uint32_t chunkSamples;
    std::uint64_t deadlineMs;
};

struct TSilenceRecord {
    std::uint32_t samples;
};

struct TJournalRecord {
    TJournalKind kind;
    union {
        TAudioRequestRecord audioRequest;
        TGetFrameRecord getFrame;
        TRequestStartRecord requestStart;
        TChunkServedRecord chunkServed;
        TChunkProducedRecord chunkProduced;
        TSilenceRecord silence;
    };
};

class CPlayoutJournal {
public:
    static constexpr std::uint32_t kRecordCount = 10000;  // in each ring
    static constexpr std::uint32_t kRingCount = 16;

    // A new playout instance starts writing from the first record again:
    // every ring is rewound.
    static void Restart() noexcept;

    static void AudioRequest(std::uint64_t clockMs, std::uint32_t samplesRequested,
                             std::uint32_t samplesSinceInitialised,
                             std::uint32_t msSincePreviousRequest) noexcept;
    static void GetFrame(std::uint32_t lastSequence, const char16_t* resultText,
                         std::uint32_t frameCount) noexcept;
    static void RequestStart(std::uint64_t clockMs, std::uint64_t deadlineMs,
                             bool deadlineUsed) noexcept;
    static void ChunkServed(std::uint32_t samples) noexcept;
    static void ChunkProduced(std::uint32_t chunkSamples, std::uint64_t deadlineMs) noexcept;
    static void SilenceWritten(std::uint32_t samples) noexcept;

    // For tests and a debugger: the index this thread's next record goes to
    // in its ring, and a record of that ring by index (0 to kRecordCount - 1).
    static std::uint32_t WritePosition() noexcept;
    static const TJournalRecord& At(std::uint32_t index) noexcept;
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
