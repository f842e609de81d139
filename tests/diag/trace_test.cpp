// The trace as the engine uses it: formatting, lines to the sink and the
// debugger, scopes and thread brackets, and sink failures.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/trace.h"
#include "diag/trace_sink.h"
#include "platform/host/host_control.h"
#include "platform/rt/boundary.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace NativeAudio::Diag;
using tonvel::test::RecordingSink;

// Copies the characters out of the string handle, so a comparison and the message it prints on
// failure work on a value that outlives the temporary passed in.
std::u16string Text(const tonvel::rt::HString& s) {
    return std::u16string(s.View());
}

// Counts its calls by kind and flags every call (AddRef included) that comes
// after its last Release. It is not deleted then, so the flags can still be
// read; the test owns its memory.
class CheckingSink final
    : public tonvel::client::InspectableImplements<CheckingSink, NativeAudio::ITraceSink> {
public:
    std::uint32_t AddRef() override {
        // The check comes before the increment: an AddRef on a count of 0 raises it back to 1, and
        // looking afterwards would miss that the last reference had already gone.
        CheckHeld();
        return ++references_;
    }
    std::uint32_t Release() override {
        CheckHeld();
        // Only the count goes down. Nothing is deleted at 0, so a late call still finds valid
        // memory and CheckHeld can record it.
        return --references_;
    }
    HRESULT EnterThread() override { return Count(enters_); }
    HRESULT LeaveThread() override { return Count(leaves_); }
    HRESULT Indent() override { return Count(indents_); }
    HRESULT Unindent() override { return Count(unindents_); }
    HRESULT Write(HSTRING text, std::int32_t, std::int32_t) override {
        std::uint32_t length = 0;
        // The length comes from the string itself, not from a search for a zero. raw[length] is
        // therefore the place just past the counted characters, where the terminator is expected.
        const char16* raw = WindowsGetStringRawBuffer(text, &length);
        // Sinks may hand the buffer on as a zero-terminated text.
        if (raw[length] != 0) ++unterminated_;
        {
            std::lock_guard lock(mutex_);
            // Copied, because the string belongs to the caller. The lock is needed since several
            // tracing threads can be in Write at once, and a u16string, unlike the counters, is
            // not atomic.
            lastWrite_.assign(raw, length);
        }
        return Count(writes_);
    }

    // Includes the test's own reference, as references_ starts at 1: a sink that nobody else holds
    // reads 1, and 0 means that the test's share has been given up too.
    std::uint32_t ReferencesLeft() const { return references_; }
    int CallsAfterRelease() const { return afterRelease_; }
    int Enters() const { return enters_; }
    int Leaves() const { return leaves_; }
    int Indents() const { return indents_; }
    int Unindents() const { return unindents_; }
    int Writes() const { return writes_; }
    int Unterminated() const { return unterminated_; }
    std::u16string LastWrite() const {
        std::lock_guard lock(mutex_);
        return lastWrite_;
    }

private:
    void CheckHeld() {
        if (references_ == 0) ++afterRelease_;
    }
    // Shared by the five trace calls. It returns S_OK each time, so this sink refuses nothing;
    // refusals are tested with RecordingSink.
    HRESULT Count(std::atomic<int>& calls) {
        CheckHeld();
        ++calls;
        return S_OK;
    }

    std::atomic<std::uint32_t> references_{1};
    // Atomics, because tracing threads raise them while the test thread may be polling, as the
    // replacement test does with Indents().
    std::atomic<int> afterRelease_{0}, enters_{0}, leaves_{0}, indents_{0}, unindents_{0},
        writes_{0}, unterminated_{0};
    mutable std::mutex mutex_;
    std::u16string lastWrite_;
};

struct TFormatCase {
    const char16* format;
    std::vector<TTraceArg> args;
    std::u16string expected;
};

TEST(TraceFormatTest, ConversionsProduceExactlyTheirText) {
    // %ld prints a signed 32-bit value: 0x88890004 is 2290679812 unsigned, less 4294967296 gives
    // -2004287484. %p prints the same kind of value as eight upper-case hex digits, so 10 becomes
    // 0000000A. A null string and a conversion without an argument both give empty text, while an
    // unknown conversion such as %d and a lone % at the end stay as written. The smallest value is
    // spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
    const TFormatCase cases[] = {
        {u"Initializing: (%s)", {u"\\\\?\\SWD#MMDEVAPI"}, u"Initializing: (\\\\?\\SWD#MMDEVAPI)"},
        {u"%s|%s", {static_cast<const char16*>(nullptr), u"x"}, u"|x"},
        {u"frames %I64u", {std::uint64_t{18446744073709551615ull}}, u"frames 18446744073709551615"},
        {u"Capture Device Started(%ld)",
         {static_cast<std::int32_t>(0x88890004u)},
         u"Capture Device Started(-2004287484)"},
        {u"%ld %ld", {std::int32_t{0}, std::int32_t{-2147483647 - 1}}, u"0 -2147483648"},
        {u"Something went wrong with the audio (%p)",
         {static_cast<std::int32_t>(0x80004005u)},
         u"Something went wrong with the audio (80004005)"},
        {u"(%p)", {std::int32_t{10}}, u"(0000000A)"},
        {u"100%% %d %", {}, u"100% %d %"},
        {u"missing %ld and %s", {}, u"missing  and "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(Text(FormatTraceText(c.format, c.args)), c.expected);
    }
}

// The capacity is a multiple of 1024 that leaves room for one character more than the text. 1023
// characters just fit 1024, 1024 characters need 2048, and 5000 need five steps, 5120. The pairs
// on both sides of a step catch a buffer that forgets that extra place.
TEST(TraceFormatTest, LongLinesGrowTheBufferInStepsAndAreNeverCut) {
    struct {
        std::size_t length;
        std::size_t capacity;
    } const cases[] = {{0, 1024},    {1023, 1024}, {1024, 2048},
                       {2047, 2048}, {2048, 3072}, {5000, 5120}};
    for (auto c : cases) {
        std::u16string line(c.length, u'x');
        std::size_t capacity = 0;
        auto text = FormatTraceText(u"%s", std::vector<TTraceArg>{line.c_str()}, &capacity);
        EXPECT_EQ(capacity, c.capacity) << c.length;
        EXPECT_EQ(text.View().size(), c.length);
    }
}

class TraceTest : public ::testing::Test {
protected:
    // Make hands the fixture one reference and installing adds the trace's own. Taking the debug
    // output once and dropping it discards text left from before, so each test compares only what
    // it caused.
    void SetUp() override {
        sink_ = tonvel::client::Make<RecordingSink>();
        InstallTraceSink(sink_.Get());
        tonvel::host::CaptureDebugOutput(true);
        tonvel::host::TakeDebugOutput();
    }
    void TearDown() override {
        // The sink is removed before its references are counted. The one left must be sink_
        // itself, so a test in which a scope, bracket or line kept a reference fails here.
        InstallTraceSink(nullptr);
        tonvel::host::CaptureDebugOutput(false);
        EXPECT_EQ(sink_->References(), 1u);
    }
    tonvel::ComPtr<RecordingSink> sink_;
};

// The debugger copy gets a newline after each line, the sink copy does not. A text that already
// ends in one, such as RunAsync, therefore shows two in the debugger output.
TEST_F(TraceTest, LineGoesToSinkAndDebuggerWithASeparateNewline) {
    TraceLine(u"Capture Device Started(%ld)", std::int32_t{-5});
    TraceLine(u"RunAsync\n");
    EXPECT_EQ(sink_->Lines(), (std::vector<std::u16string>{u"Write:Capture Device Started(-5)",
                                                           u"Write:RunAsync\n"}));
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"Capture Device Started(-5)\nRunAsync\n\n");
}

TEST_F(TraceTest, A5000CharacterLineReachesTheSinkWhole) {
    std::u16string line(5000, u'q');
    TraceLine(u"%s", line.c_str());
    ASSERT_EQ(sink_->Lines().size(), 1u);
    EXPECT_EQ(sink_->Lines()[0], u"Write:" + line);
}

// DebuggerLine passes its text on as it is: unlike TraceLine it adds no newline, so the caller's
// own is the only one.
TEST_F(TraceTest, DebuggerLinesSkipTheSink) {
    DebuggerLine(u"Capture destructed\n");
    EXPECT_TRUE(sink_->Lines().empty());
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"Capture destructed\n");
}

TEST_F(TraceTest, ScopesAndBracketsNestAndUnwindOnExceptions) {
    auto body = [] {
        // Declaration order sets the closing order. Locals are destroyed in reverse, so the
        // exception closes inner, then outer, then the bracket, which gives Unindent, Unindent,
        // Leave. AbiCall then turns the exception into its HRESULT.
        CTraceThreadScope bracket;
        CTraceScope outer(u"NativeAudio::Capture::Start");
        CTraceScope inner(u"NativeAudio::Capture::_Start");
        TraceLine(u"inside");
        tonvel::rt::Throw(E_ACCESSDENIED);
    };
    EXPECT_EQ(tonvel::rt::AbiCall(body), E_ACCESSDENIED);
    EXPECT_EQ(sink_->Lines(), (std::vector<std::u16string>{
                                  u"Enter", u"Write:NativeAudio::Capture::Start", u"Indent",
                                  u"Write:NativeAudio::Capture::_Start", u"Indent", u"Write:inside",
                                  u"Unindent", u"Unindent", u"Leave"}));
}

// A bracket opens only on a thread that is neither in an application call
// nor in another bracket, and whatever unwinds leaves the thread as it was.
TEST_F(TraceTest, BracketsOpenOnlyOutsideApplicationCallsAndOtherBrackets) {
    struct {
        const char* name;
        std::function<void()> body;
        std::vector<std::u16string> seen;
    } const cases[] = {
        {"inside_a_call",
         [] {
             CApplicationCall call;
             // An application call holds back only the bracket: scopes and lines inside it still
             // reach the sink, as the expected list shows.
             CTraceScope scope(u"NativeAudio::Capture::Start");
             CTraceThreadScope bracket;
             TraceLine(u"line");
         },
         {u"Write:NativeAudio::Capture::Start", u"Indent", u"Write:line", u"Unindent"}},
        {"inside_a_bracket",
         [] {
             CTraceThreadScope outer;
             CTraceThreadScope inner;
             TraceLine(u"line");
         },
         {u"Enter", u"Write:line", u"Leave"}},
        {"a_call_made_inside_a_bracket",
         [] {
             CTraceThreadScope bracket;
             {
                 CApplicationCall call;
                 CTraceThreadScope none;
                 TraceLine(u"called back");
             }
             // The call has ended, but the bracket around it is still open, so this one must stay
             // silent. Ending a call has to restore the state before it, not reset the thread to
             // outside everything.
             CTraceThreadScope stillNone;
             TraceLine(u"after");
         },
         {u"Enter", u"Write:called back", u"Write:after", u"Leave"}},
        {"after_nested_calls_end",
         [] {
             {
                 CApplicationCall outer;
                 { CApplicationCall inner; }
                 CTraceThreadScope none;
                 TraceLine(u"in the outer call");
             }
             CTraceThreadScope bracket;
             TraceLine(u"outside");
         },
         {u"Write:in the outer call", u"Enter", u"Write:outside", u"Leave"}},
        {"after_each_of_two_brackets",
         [] {
             { CTraceThreadScope first; }
             CTraceThreadScope second;
         },
         {u"Enter", u"Leave", u"Enter", u"Leave"}},
        {"after_an_exception_left_a_call_and_a_bracket",
         [] {
             // The inner AbiCall absorbs the failure, so the body goes on in the same thread and
             // can show that both marks, bracket and call, were taken back by the unwinding.
             tonvel::rt::AbiCall([] {
                 CTraceThreadScope bracket;
                 CApplicationCall call;
                 tonvel::rt::Throw(E_FAIL);
             });
             CTraceThreadScope again;
         },
         {u"Enter", u"Leave", u"Enter", u"Leave"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink_->Clear();
        c.body();
        EXPECT_EQ(sink_->Lines(), c.seen);
    }
}

// A sink that refused EnterThread opened no bracket: the next one opens.
TEST_F(TraceTest, ARefusedEnterThreadLeavesNoBracketOpen) {
    sink_->FailOn(RecordingSink::Call::EnterThread, E_INVALIDARG);
    EXPECT_EQ(tonvel::rt::AbiCall([] { CTraceThreadScope bracket; }), E_INVALIDARG);
    // S_OK takes the refusal back. Clearing the record afterwards leaves only the second bracket's
    // calls to compare.
    sink_->FailOn(RecordingSink::Call::EnterThread, S_OK);
    sink_->Clear();
    { CTraceThreadScope bracket; }
    EXPECT_EQ(sink_->Lines(), (std::vector<std::u16string>{u"Enter", u"Leave"}));
}

TEST_F(TraceTest, AFailingSinkFailsTheTracingCallWithItsCode) {
    constexpr HRESULT kSinkCode = static_cast<HRESULT>(0x8007001Fu);
    struct {
        RecordingSink::Call call;
        std::vector<std::u16string> seen;
    } const cases[] = {
        {RecordingSink::Call::Write, {u"Enter", u"Write:Scope", u"Leave"}},
        {RecordingSink::Call::Indent, {u"Enter", u"Write:Scope", u"Indent", u"Leave"}},
        {RecordingSink::Call::Unindent,
         {u"Enter", u"Write:Scope", u"Indent", u"Write:line", u"Unindent", u"Leave"}},
        {RecordingSink::Call::LeaveThread,
         {u"Enter", u"Write:Scope", u"Indent", u"Write:line", u"Unindent", u"Leave"}},
    };
    for (const auto& c : cases) {
        sink_->Clear();
        sink_->FailOn(c.call, kSinkCode);
        HRESULT hr = tonvel::rt::AbiCall([] {
            CTraceThreadScope bracket;
            CTraceScope scope(u"Scope");
            TraceLine(u"line");
        });
        EXPECT_EQ(hr, kSinkCode);
        EXPECT_EQ(sink_->Lines(), c.seen);
    }
}

TEST(TraceTextTest, ScopeNamesAndLinesOfAnyLengthReachTheSinkWholeAndTerminated) {
    CheckingSink sink;
    InstallTraceSink(&sink);
    // The lengths lie on both sides of the 1024-character steps, plus the empty text and one
    // several steps long.
    for (std::size_t length : {0u, 1u, 1023u, 1024u, 2047u, 2048u, 5000u}) {
        SCOPED_TRACE(length);
        std::u16string text(length, u'n');
        {
            CTraceScope scope(text);
            // Checked while the scope is open, since the line traced below overwrites the last
            // text.
            EXPECT_EQ(sink.LastWrite(), text);
        }
        TraceLine(u"%s", text.c_str());
        EXPECT_EQ(sink.LastWrite(), text);
    }
    InstallTraceSink(nullptr);
    EXPECT_EQ(sink.Unterminated(), 0);
    EXPECT_EQ(sink.ReferencesLeft(), 1u);
}

TEST(TraceWithoutSinkTest, LinesStillReachTheDebuggerAndNothingFails) {
    InstallTraceSink(nullptr);
    tonvel::host::CaptureDebugOutput(true);
    tonvel::host::TakeDebugOutput();
    EXPECT_EQ(tonvel::rt::AbiCall([] {
                  CTraceThreadScope bracket;
                  // Without a sink the scope's name goes nowhere: only the line appears in the
                  // debugger output below.
                  CTraceScope scope(u"NativeAudio::Playout::Start");
                  TraceLine(u"no sink (%ld)", std::int32_t{1});
              }),
              S_OK);
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"no sink (1)\n");
    tonvel::host::CaptureDebugOutput(false);
}

TEST(TraceSinkTest, InstallingTakesOneReferenceAndReplacingReleasesTheOld) {
    auto first = tonvel::client::Make<RecordingSink>();
    auto second = tonvel::client::Make<RecordingSink>();
    InstallTraceSink(first.Get());
    // Installing the same sink again must not add up: the count stays at 2, one for first and one
    // for the slot.
    InstallTraceSink(first.Get());
    EXPECT_EQ(first->References(), 2u);
    InstallTraceSink(second.Get());
    EXPECT_EQ(first->References(), 1u);
    EXPECT_EQ(InstalledTraceSink(), second.Get());
    InstallTraceSink(nullptr);
    EXPECT_EQ(second->References(), 1u);
    EXPECT_EQ(InstalledTraceSink(), nullptr);
}

}  // namespace

namespace {

TEST(TraceConcurrencyTest, ThreadsTraceAtOnceAndEveryBracketCloses) {
    auto sink = tonvel::client::Make<RecordingSink>();
    InstallTraceSink(sink.Get());
    constexpr int kThreads = 4;
    constexpr int kGroups = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int g = 0; g < kGroups; ++g) {
                CTraceThreadScope bracket;
                // Each round writes twice, the scope's name and the line, so 4 threads with 50
                // rounds give 200 Enter, 200 Leave and 400 Write. Only totals are compared,
                // because the order between threads is not fixed.
                CTraceScope scope(u"NativeAudio::Capture::CaptureThread");
                TraceLine(u"group %ld", std::int32_t{g});
            }
        });
    }
    for (auto& t : threads) t.join();
    InstallTraceSink(nullptr);
    int enters = 0, leaves = 0, writes = 0;
    for (const auto& line : sink->Lines()) {
        enters += line == u"Enter";
        leaves += line == u"Leave";
        writes += line.starts_with(u"Write:");
    }
    EXPECT_EQ(enters, kThreads * kGroups);
    EXPECT_EQ(leaves, kThreads * kGroups);
    EXPECT_EQ(writes, 2 * kThreads * kGroups);
}

TEST(TraceConcurrencyTest, ReplacingTheSinkWhileOthersTraceNeverCallsAReleasedSink) {
    constexpr int kSinks = 100;
    constexpr int kTracers = 2;
    // The vector owns the memory, since Release deletes nothing. It is declared before the threads
    // and outlives them, so a late call would be counted instead of touching freed memory.
    std::vector<std::unique_ptr<CheckingSink>> sinks;
    for (int i = 0; i < kSinks; ++i) sinks.push_back(std::make_unique<CheckingSink>());

    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < kTracers; ++t) {
        tracers.emplace_back([&stop] {
            for (std::int32_t frame = 0; !stop; ++frame) {
                CTraceThreadScope bracket;
                CTraceScope scope(u"NativeAudio::Render::RenderThread");
                TraceLine(u"frame %ld", frame);
            }
        });
    }
    for (auto& sink : sinks) {
        // Installing must come before the Release below: the slot's reference then keeps the count
        // above 0 when the test gives up its own.
        InstallTraceSink(sink.get());
        sink->Release();  // from here on, tracers and the slot hold it
        // Replace it while a scope on it is open, most of the time.
        while (sink->Indents() == 0) std::this_thread::yield();
    }
    // Empties the slot first, so the last sink loses its slot reference; the joins then wait for
    // scopes and brackets still open. Only after both are the counts final.
    InstallTraceSink(nullptr);
    stop = true;
    for (auto& t : tracers) t.join();

    for (int i = 0; i < kSinks; ++i) {
        SCOPED_TRACE(i);
        const CheckingSink& sink = *sinks[static_cast<std::size_t>(i)];
        EXPECT_EQ(sink.CallsAfterRelease(), 0);
        EXPECT_EQ(sink.ReferencesLeft(), 0u) << "every tracer let go of it";
        // Whatever opened on a sink closed on that same sink.
        EXPECT_EQ(sink.Enters(), sink.Leaves());
        EXPECT_EQ(sink.Indents(), sink.Unindents());
        EXPECT_GE(sink.Writes(), sink.Indents());
    }
}

}  // namespace
