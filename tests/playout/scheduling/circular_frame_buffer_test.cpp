// The jitter buffer: filing by sequence number, reading in order, its four
// results and their journal records, slot buffers that only grow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/trace_sink.h"
#include "playout/scheduling/circular_frame_buffer.h"
#include "playout/scheduling/playout_journal.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private;
using Buffer = CCircularFrameBuffer;

// Frames carry their sequence number in the first four bytes; the decoder
// turns a frame into 160 samples that all hold that number's low 15 bits.
// A frame whose fifth byte is 0xFF does not decode.
class FakeDecoder final : public NativeAudio::IFrameDecoder {
public:
    // The samples live inside the decoder, so the pointer handed out stays good as long as the
    // decoder does, but the next successful decode overwrites what it points to. Look at samples
    // before fetching another frame.
    bool DecodeFrame(const std::uint8_t* data, std::uint32_t length, std::int16_t** samples,
                     std::uint32_t* count) override {
        // Counted before the frame is checked, so a decode that fails counts as well.
        ++decodes;
        // The length is tested first because a shorter frame has no fifth byte to look at. On
        // failure the two output values are left as the caller set them.
        if (length < 5 || data[4] == 0xFF) return false;
        std::uint32_t sequence = 0;
        std::memcpy(&sequence, data, 4);
        // Fifteen bits never reach the sign bit of a 16-bit sample, so the number reads back
        // unchanged: 5000 stays 5000, while 40000 would be stored as 7232.
        for (auto& s : samples_) s = static_cast<std::int16_t>(sequence & 0x7FFF);
        *samples = samples_;
        *count = 160;
        return true;
    }
    int decodes = 0;

private:
    std::int16_t samples_[160] = {};
};

std::vector<std::uint8_t> Frame(std::uint32_t sequence, bool decodable = true,
                                std::uint32_t length = 12) {
    // A frame gets at least five bytes so that the flag byte below always exists.
    std::vector<std::uint8_t> bytes(length < 5 ? 5 : length, 0);
    std::memcpy(bytes.data(), &sequence, 4);
    bytes[4] = decodable ? 0 : 0xFF;
    return bytes;
}

// Returns NewData's own answer, which scripts add up as the number of accepted frames. The bytes
// are gone when this returns, so whatever is played later has to come from the buffer's copy. The
// time is tied to the sequence number, which lets a test tell from the time alone which frame it
// got.
bool Put(Buffer& buffer, std::uint32_t sequence, bool decodable = true) {
    auto bytes = Frame(sequence, decodable);
    return buffer.NewData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), sequence,
                          1000 + sequence);
}

// Every frame the buffer accepted is handed out, replaced, flushed,
// undecodable or still waiting: exactly one of them.
void ExpectEveryFrameAccountedFor(const Buffer& buffer, std::uint64_t accepted,
                                  std::uint64_t handedOut) {
    const TFrameBufferTotals& totals = buffer.Totals();
    // For example, putting 10, 11 and 11 again and then getting one frame gives 3 accepted: 1
    // handed out, 1 replaced and 1 still waiting. Totals have to survive a reset for the sum to
    // hold, since flushed frames are counted only there.
    EXPECT_EQ(
        handedOut + totals.replaced + totals.flushed + totals.undecodable + buffer.FrameCount(),
        accepted);
}

// One step of a scripted session.
struct TStep {
    enum Op { Put, PutBad, Get, Skip, Reset } op;
    std::uint32_t value = 0;   // sequence to put, or minimum frames to get with
    std::uint32_t result = 0;  // expected GetFrame result
    std::uint32_t handed = 0;  // expected sequence handed out (results 0 and 2)
    std::uint32_t frameCount = 0;
    std::uint32_t readPosition = 0;
};

// In these helpers the last two arguments are the state expected after the step. A put that is
// refused therefore repeats the count and read position of the step before it.
TStep P(std::uint32_t sequence, std::uint32_t count, std::uint32_t read) {
    return {TStep::Put, sequence, 0, 0, count, read};
}
TStep Bad(std::uint32_t sequence, std::uint32_t count, std::uint32_t read) {
    return {TStep::PutBad, sequence, 0, 0, count, read};
}
// G(1, 2, 12, 0, 3) reads: ask with a minimum of 1, expect result 2 and frame 12, and afterwards
// no frames waiting and read position 3. For results 1 and 3 the handed argument is written as 0.
TStep G(std::uint32_t minimum, std::uint32_t result, std::uint32_t handed, std::uint32_t count,
        std::uint32_t read) {
    return {TStep::Get, minimum, result, handed, count, read};
}
TStep S(std::uint32_t count, std::uint32_t read) {
    return {TStep::Skip, 0, 0, 0, count, read};
}
// A reset is expected to leave no frames and to put the read position back to slot 0.
TStep R() {
    return {TStep::Reset, 0, 0, 0, 0, 0};
}

struct TScript {
    const char* name;
    std::vector<TStep> steps;
};

// Runs a script, checking after every step the frame count, the read
// position, what GetFrame handed out and the journal record it wrote.
void RunScript(const TScript& script, TFrameBufferTotals* totals = nullptr) {
    SCOPED_TRACE(script.name);
    // Declared before the buffer so that it outlives it; the slots keep a pointer to this decoder.
    FakeDecoder decoder;
    Buffer buffer(&decoder, 20);
    std::uint64_t accepted = 0;
    std::uint64_t handedOut = 0;
    int index = 0;
    for (const TStep& step : script.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.op) {
            case TStep::Put:
                // A bool adds 1 for an accepted frame and 0 for a refused one.
                accepted += Put(buffer, step.value);
                break;
            case TStep::PutBad:
                accepted += Put(buffer, step.value, false);
                break;
            case TStep::Skip:
                buffer.SkipFrame();
                break;
            case TStep::Reset:
                buffer.Reset();
                break;
            case TStep::Get: {
                std::int16_t* samples = nullptr;
                // No scripted frame can have time 7, as their times start at 1000, so finding 7
                // afterwards shows that GetFrame did not write a time.
                std::uint64_t time = 7;
                // Taken before the call, because a GetFrame that hands nothing out must leave the
                // last sequence as it was.
                const bool hadLast = buffer.HaveLast();
                const std::uint32_t lastBefore = buffer.LastSequence();
                const std::uint32_t result = buffer.GetFrame(&samples, &time, step.value);
                // A failed ASSERT leaves only this function: the remaining steps are skipped, the
                // totals are not copied out, and the calling test goes on with its next script.
                ASSERT_EQ(result, step.result);
                const bool handed = result == Buffer::kOk || result == Buffer::kNextFrameNotPresent;
                handedOut += handed;
                if (handed) {
                    ASSERT_NE(samples, nullptr);
                    EXPECT_EQ(static_cast<std::uint32_t>(samples[0]), step.handed & 0x7FFF);
                    EXPECT_EQ(time, 1000u + step.handed);
                    EXPECT_TRUE(buffer.HaveLast());
                    EXPECT_EQ(buffer.LastSequence(), step.handed);
                } else {
                    EXPECT_EQ(samples, nullptr) << "nothing handed out";
                    EXPECT_EQ(time, 7u);
                    EXPECT_EQ(buffer.HaveLast(), hadLast);
                    EXPECT_EQ(buffer.LastSequence(), lastBefore);
                }
                // The write position is where the next record will go, so the newest record is one
                // before it. Adding the record count minus 1 avoids going below zero: at position
                // 0 this gives the last record of the ring. It has to be read before anything else
                // writes to the journal.
                const std::uint32_t at =
                    (CPlayoutJournal::WritePosition() + CPlayoutJournal::kRecordCount - 1) %
                    CPlayoutJournal::kRecordCount;
                const TJournalRecord& record = CPlayoutJournal::At(at);
                EXPECT_EQ(record.kind, TJournalKind::GetFrame);
                // The record holds 0 when nothing was handed out, even if the buffer still
                // remembers an earlier sequence.
                EXPECT_EQ(record.getFrame.lastSequence, handed ? step.handed : 0u);
                EXPECT_EQ(record.getFrame.resultText, Buffer::ResultText(result));
                EXPECT_EQ(record.getFrame.frameCount, step.frameCount);
                break;
            }
        }
        // Checked after puts, skips and resets too, so a wrong count shows at the step that caused
        // it.
        EXPECT_EQ(buffer.FrameCount(), step.frameCount);
        EXPECT_EQ(buffer.ReadPosition(), step.readPosition);
        ExpectEveryFrameAccountedFor(buffer, accepted, handedOut);
    }
    if (totals) *totals = buffer.Totals();
}

TEST(CircularFrameBufferTest, FilesAndHandsOutFramesInSequenceOrder) {
    // With 20 ms frames the ring has 100 slots, and a frame's slot is its distance from the first
    // frame modulo 100: after 10, frame 110 falls into slot 0 again. Result 2 depends on the next
    // slot, not on the count: after 10 and 12, getting 10 gives 2 although 12 still waits. A frame
    // that will not decode still fills its slot, so getting 10 before a bad 11 gives 0. A missing
    // frame moves only the read position; a bad one also lowers the count.
    const TScript scripts[] = {
        {"the first frame lands in slot 0 and a copy of it is discarded",
         {P(5000, 1, 0), P(5000, 1, 0), P(5001, 2, 0), G(2, 0, 5000, 1, 1), G(1, 2, 5001, 0, 2)}},
        {"frames arriving out of order are played in order",
         {P(12, 1, 0), P(14, 2, 0), P(13, 3, 0), G(2, 0, 12, 2, 1), G(1, 0, 13, 1, 2),
          G(1, 2, 14, 0, 3)}},
        {"a frame one ring ahead replaces the unread frame in its slot",
         {P(10, 1, 0), P(11, 2, 0), P(110, 2, 0), G(2, 0, 110, 1, 1)}},
        {"too few frames: nothing moves",
         {P(10, 1, 0), G(2, 3, 0, 1, 0), G(2, 3, 0, 1, 0), P(11, 2, 0), G(2, 0, 10, 1, 1)}},
        {"an empty slot at the read position is a loss; the frame count stays",
         {P(10, 1, 0), P(12, 2, 0), G(1, 2, 10, 1, 1), G(1, 1, 0, 1, 2), G(1, 2, 12, 0, 3)}},
        {"the last frame with nothing behind it is handed out with result 2",
         {P(7, 1, 0), G(1, 2, 7, 0, 1), G(1, 3, 0, 0, 1)}},
        {"a frame that does not decode is consumed as a loss",
         {P(10, 1, 0), Bad(11, 2, 0), P(12, 3, 0), G(1, 0, 10, 2, 1), G(1, 1, 0, 1, 2),
          G(1, 2, 12, 0, 3)}},
        {"frames at or below the last one handed out are discarded",
         {P(10, 1, 0), P(11, 2, 0), G(1, 0, 10, 1, 1), P(10, 1, 1), P(9, 1, 1), G(1, 2, 11, 0, 2),
          P(11, 0, 2), P(12, 1, 2)}},
        {"after a reset a lower sequence number starts the buffer again",
         {P(500, 1, 0), P(501, 2, 0), G(2, 0, 500, 1, 1), R(), P(20, 1, 0), P(21, 2, 0),
          G(2, 0, 20, 1, 1), G(1, 2, 21, 0, 2)}},
        {"skipping the missing frame; its late arrival is discarded",
         {P(10, 1, 0), P(12, 2, 0), G(1, 2, 10, 1, 1), S(1, 2), P(11, 1, 2), G(1, 2, 12, 0, 3)}},
        {"a frame whose turn passed as a loss is not kept for the next lap",
         {P(10, 1, 0), P(13, 2, 0), G(1, 2, 10, 1, 1), G(1, 1, 0, 1, 2), P(11, 1, 2), P(12, 2, 2),
          G(1, 0, 12, 1, 3), G(1, 2, 13, 0, 4)}},
    };
    // Each script gets its own decoder and buffer, so their order does not matter.
    for (const auto& script : scripts) RunScript(script);
}

// The frames accepted but never handed out, each counted where it went.
TEST(CircularFrameBufferTest, CountsTheFramesThatAreNotHandedOut) {
    const struct {
        const char* name;
        std::vector<TStep> steps;
        // The three numbers are replaced, flushed and undecodable, in that order. In the reset
        // case three frames went in and one was handed out, so 2 are flushed; frame 40 arrives
        // afterwards and is simply waiting.
        TFrameBufferTotals totals;
    } cases[] = {
        {"a duplicate replaces its unread twin",
         {P(10, 1, 0), P(11, 2, 0), P(11, 2, 0), G(1, 0, 10, 1, 1)},
         {1, 0, 0}},
        {"a frame a ring ahead replaces the unread frame",
         {P(10, 1, 0), P(11, 2, 0), P(110, 2, 0)},
         {1, 0, 0}},
        {"a reset flushes what is still unread",
         {P(10, 1, 0), P(11, 2, 0), P(12, 3, 0), G(1, 0, 10, 2, 1), R(), P(40, 1, 0)},
         {0, 2, 0}},
        {"a frame that does not decode at its turn",
         {P(10, 1, 0), Bad(11, 2, 0), G(1, 0, 10, 1, 1), G(1, 1, 0, 0, 2)},
         {0, 0, 1}},
        {"a refused frame counts nowhere here",
         {P(10, 1, 0), P(11, 2, 0), G(1, 0, 10, 1, 1), P(10, 1, 1), P(9, 1, 1)},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        TFrameBufferTotals totals;
        // RunScript checks the sum of all the counters after every step; the lines below check
        // that each frame landed in the right one.
        RunScript({c.name, c.steps}, &totals);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(totals.replaced, c.totals.replaced);
        EXPECT_EQ(totals.flushed, c.totals.flushed);
        EXPECT_EQ(totals.undecodable, c.totals.undecodable);
    }
}

TEST(CircularFrameBufferTest, ReadPositionWrapsAfterTheLastSlot) {
    FakeDecoder decoder;
    Buffer buffer(&decoder, 20);
    std::int16_t* samples = nullptr;
    std::uint64_t time = 0;
    // Each pass puts the current frame and the one after it, so every GetFrame finds its next slot
    // filled and returns kOk. From the second pass on, the first put repeats a frame already
    // waiting. After 99 passes frames 1000 to 1098 are played and 1099 waits in slot 99.
    for (std::uint32_t s = 0; s < 99; ++s) {
        Put(buffer, 1000 + s);
        Put(buffer, 1000 + s + 1);
        ASSERT_EQ(buffer.GetFrame(&samples, &time, 1), Buffer::kOk);
    }
    ASSERT_EQ(buffer.ReadPosition(), 99u);
    Put(buffer, 1100);  // one ring after the first frame: slot 0
    // Frame 1099 in slot 99 gets kOk only if the look at the next slot wraps to slot 0 as well,
    // where 1100 now lies.
    EXPECT_EQ(buffer.GetFrame(&samples, &time, 1), Buffer::kOk);
    EXPECT_EQ(buffer.ReadPosition(), 0u);
    EXPECT_EQ(buffer.GetFrame(&samples, &time, 1), Buffer::kNextFrameNotPresent);
    EXPECT_EQ(buffer.LastSequence(), 1100u);
    EXPECT_EQ(buffer.ReadPosition(), 1u);
}

TEST(CircularFrameBufferTest, SlotCountCoversTwoSeconds) {
    const struct {
        std::uint32_t durationMs;
        // The count is 2000 divided by the duration, rounded down: 2000 / 30 gives 66. A duration
        // of 0 counts as 1 ms, and 5000, which would give 0 slots, still gets one.
        std::uint32_t slots;
    } cases[] = {{20, 100}, {30, 66}, {40, 50}, {10, 200}, {0, 2000}, {2000, 1}, {5000, 1}};
    FakeDecoder decoder;
    for (auto c : cases) {
        Buffer buffer(&decoder, c.durationMs);
        EXPECT_EQ(buffer.SlotCount(), c.slots) << c.durationMs;
        EXPECT_FALSE(buffer.Slot(0).present);
        // A new slot owns no memory; its first frame brings the first allocation.
        EXPECT_EQ(buffer.Slot(0).capacity, 0u);
        EXPECT_EQ(buffer.Slot(0).decoder, &decoder);
    }
    // One slot still plays: every frame is the current one and none follows.
    Buffer single(&decoder, 5000);
    std::int16_t* samples = nullptr;
    std::uint64_t time = 0;
    Put(single, 3);
    // With one slot the next slot is the one just emptied, so kOk cannot occur here.
    EXPECT_EQ(single.GetFrame(&samples, &time, 1), Buffer::kNextFrameNotPresent);
    Put(single, 4);
    EXPECT_EQ(single.GetFrame(&samples, &time, 1), Buffer::kNextFrameNotPresent);
    EXPECT_EQ(single.LastSequence(), 4u);
}

TEST(CircularFrameBufferTest, ResultTextsAreTheJournalsTexts) {
    // Turned into strings so that the characters are compared and not the addresses.
    EXPECT_EQ(std::u16string(Buffer::ResultText(0)), u"OK");
    EXPECT_EQ(std::u16string(Buffer::ResultText(1)), u"CURRENT_FRAME_NOT_PRESENT");
    EXPECT_EQ(std::u16string(Buffer::ResultText(2)), u"NEXT_FRAME_NOT_PRESENT");
    EXPECT_EQ(std::u16string(Buffer::ResultText(3)), u"NOT_ENOUGH_FRAMES_IN_BUFFER");
}

TEST(CircularFrameBufferTest, DecodesOnlyFramesThatArePlayedAndPassesTheCountOn) {
    FakeDecoder decoder;
    Buffer buffer(&decoder, 20);
    Put(buffer, 1);
    Put(buffer, 2);
    Put(buffer, 2);  // a duplicate replaces, it is not decoded
    EXPECT_EQ(decoder.decodes, 0);
    std::int16_t* samples = nullptr;
    std::uint64_t time = 0;
    std::uint32_t count = 0;
    // The duplicate did not raise the count, so exactly two frames meet the minimum of 2. Frame 2
    // is seen in the next slot but not decoded ahead of its turn.
    EXPECT_EQ(buffer.GetFrame(&samples, &time, 2, &count), Buffer::kOk);
    EXPECT_EQ(decoder.decodes, 1);
    EXPECT_EQ(count, 160u);
    // Without a minimum met, nothing is decoded.
    EXPECT_EQ(buffer.GetFrame(&samples, &time, 2), Buffer::kNotEnoughFramesInBuffer);
    EXPECT_EQ(decoder.decodes, 1);
}

TEST(CircularFrameBufferTest, SlotBuffersGrowOnlyAndAreReused) {
    FakeDecoder decoder;
    Buffer buffer(&decoder, 20);
    std::int16_t* samples = nullptr;
    std::uint64_t time = 0;
    // Sizes filed into slot 0 one lap apart: capacity follows the largest.
    const struct {
        std::uint32_t length;
        std::uint32_t capacity;
        // Whether the slot keeps the memory of the lap before. The first row's value is not used,
        // as there is no earlier buffer to compare with.
        bool sameBuffer;
    } laps[] = {{12, 12, false}, {8, 12, true}, {12, 12, true}, {40, 40, false}, {5, 40, true}};
    const std::uint8_t* previous = nullptr;
    std::uint32_t sequence = 100;
    for (auto lap : laps) {
        auto bytes = Frame(sequence, true, lap.length);
        buffer.NewData(bytes.data(), lap.length, sequence, 0);
        const TFrameSlot& slot = buffer.Slot(0);
        EXPECT_EQ(slot.capacity, lap.capacity);
        EXPECT_EQ(slot.length, lap.length);
        EXPECT_EQ(std::memcmp(slot.data.get(), bytes.data(), lap.length), 0);
        // The 40-byte lap must show a new address. The new memory is obtained while the old is
        // still held, so the two cannot coincide.
        if (previous) {
            EXPECT_EQ(slot.data.get() == previous, lap.sameBuffer) << lap.length;
        }
        previous = slot.data.get();
        // Play the lap through: slot 0 and 99 others.
        for (std::uint32_t k = 0; k < 100; ++k) {
            // Frame 0 of the lap is already filed above. One put and one get per slot bring the
            // read position back to slot 0, so the next sequence, 100 higher, lands there as a
            // fresh frame and not as a replacement.
            if (k != 0) Put(buffer, sequence + k);
            buffer.GetFrame(&samples, &time, 1);
        }
        sequence += 100;
    }
}

TEST(CircularFrameBufferTest, FailedGrowthLeavesTheSlotAndCountAsTheyWere) {
    FakeDecoder decoder;
    Buffer buffer(&decoder, 20);
    Put(buffer, 10);
    Put(buffer, 11);
    // Frame 10 is the first and takes slot 0, so 11 is in slot 1, and 111 maps there too, 101
    // places on.
    const std::uint8_t* before = buffer.Slot(1).data.get();

    // A larger frame one ring ahead of the unread frame in slot 1.
    auto big = Frame(111, true, 64);
    // Armed right before the call so that the allocation that fails is NewData's own. It is needed
    // because 64 bytes do not fit the 12 the slot holds.
    tonvel::test::FailNextArrayAllocation();
    EXPECT_THROW(buffer.NewData(big.data(), 64, 111, 0), std::bad_alloc);
    EXPECT_EQ(buffer.FrameCount(), 2u);
    // The old frame survives only if memory is obtained before the slot or any count is changed.
    EXPECT_EQ(buffer.Slot(1).data.get(), before);
    EXPECT_EQ(buffer.Slot(1).capacity, 12u);
    EXPECT_EQ(buffer.Slot(1).sequence, 11u);
    EXPECT_TRUE(buffer.Slot(1).present);

    // A new slot whose first allocation fails stays empty and uncounted.
    auto next = Frame(12);
    tonvel::test::FailNextArrayAllocation();
    EXPECT_THROW(buffer.NewData(next.data(), 12, 12, 0), std::bad_alloc);
    EXPECT_EQ(buffer.FrameCount(), 2u);
    EXPECT_FALSE(buffer.Slot(2).present);
    EXPECT_EQ(buffer.Slot(2).data.get(), nullptr);
    EXPECT_EQ(buffer.Slot(2).capacity, 0u);

    // The stream carries on with what was filed.
    std::int16_t* samples = nullptr;
    std::uint64_t time = 0;
    // A minimum of 2 is met only if both failures left the count at 2, and kOk shows that frame 11
    // is still in its slot.
    EXPECT_EQ(buffer.GetFrame(&samples, &time, 2), Buffer::kOk);
    EXPECT_EQ(buffer.GetFrame(&samples, &time, 1), Buffer::kNextFrameNotPresent);
    EXPECT_EQ(buffer.LastSequence(), 11u);
    // The failed attempt did not mark frame 12 as seen, so the same frame can be filed again and
    // now gets its memory.
    buffer.NewData(next.data(), 12, 12, 0);
    EXPECT_EQ(buffer.Slot(2).capacity, 12u);
}

TEST(CircularFrameBufferTest, NewDataRunsInItsTraceScope) {
    auto sink = tonvel::client::Make<tonvel::test::RecordingSink>();
    NativeAudio::Diag::InstallTraceSink(sink.Get());
    FakeDecoder decoder;
    Buffer buffer(&decoder, 20);
    Put(buffer, 3);
    Put(buffer, 3);  // discarded, still traced
    // Removed before the lines are read and before the sink goes away, so no later call can write
    // to it.
    NativeAudio::Diag::InstallTraceSink(nullptr);
    const std::u16string name =
        u"Write:Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private::"
        u"CCircularFrameBuffer::NewData";
    // Three lines per call and nothing else: creating the buffer with the sink installed adds
    // none.
    EXPECT_EQ(sink->Lines(), (std::vector<std::u16string>{name, u"Indent", u"Unindent", name,
                                                          u"Indent", u"Unindent"}));
}

}  // namespace
