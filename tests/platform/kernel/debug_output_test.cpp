// Debugger output: capture by the host and the UTF-8 echo to standard error.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/runtime_services.h"
#include "platform/host/host_control.h"

namespace {

class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override { tonvel::host::CaptureDebugOutput(true); }
    void TearDown() override {
        // Turning capture off keeps the text already held, so it must also be taken, or it would
        // stay behind for later readers. The environment variable is process-wide and needs
        // clearing too.
        tonvel::host::CaptureDebugOutput(false);
        tonvel::host::TakeDebugOutput();
        unsetenv("TONVEL_DEBUG_ECHO");
    }

    // Returns what one call writes to standard error under the given setting. A null setting
    // removes the variable, which is a different case from setting it to "0".
    static std::string Echoed(const char* echoSetting, const char16* text) {
        if (echoSetting) {
            setenv("TONVEL_DEBUG_ECHO", echoSetting, 1);
        } else {
            unsetenv("TONVEL_DEBUG_ECHO");
        }
        ::testing::internal::CaptureStderr();
        OutputDebugStringW(text);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(DebugOutputTest, CaptureKeepsEveryTextExactlyInOrder) {
    OutputDebugStringW(u"one");
    // Null and empty texts add nothing, not even a separator, so "one" and "two" end up adjacent.
    OutputDebugStringW(nullptr);
    OutputDebugStringW(u"");
    OutputDebugStringW(u"two\n");
    OutputDebugStringW(u"\U0001F600");
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"onetwo\n\U0001F600");
    // Taking the text also empties the store.
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"");
}

TEST_F(DebugOutputTest, CaptureHoldsOnlyWhatWasWrittenWhileEnabled) {
    OutputDebugStringW(u"kept");
    tonvel::host::CaptureDebugOutput(false);
    OutputDebugStringW(u"dropped");
    // Stopping capture does not discard what was captured before.
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"kept");

    OutputDebugStringW(u"dropped");
    tonvel::host::CaptureDebugOutput(true);
    OutputDebugStringW(u"stale");
    tonvel::host::CaptureDebugOutput(true);  // enabling starts afresh
    OutputDebugStringW(u"fresh");
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), u"fresh");
}

TEST_F(DebugOutputTest, TextsFromManyThreadsArriveWhole) {
    constexpr int kThreads = 4;
    constexpr int kTextsPerThread = 200;
    // Each text starts with its own lowercase letter, which gives its index, and ends with the
    // matching capital.
    static const char16* const kTexts[kThreads] = {u"aA", u"bB", u"cC", u"dD"};
    std::vector<std::thread> writers;
    for (const char16* text : kTexts) {
        writers.emplace_back([text] {
            for (int i = 0; i < kTextsPerThread; ++i) OutputDebugStringW(text);
        });
    }
    // All writers must finish before the single take, or later texts would be missed.
    for (std::thread& writer : writers) writer.join();
    std::u16string captured = tonvel::host::TakeDebugOutput();
    ASSERT_EQ(captured.size(), std::size_t{2 * kThreads * kTextsPerThread});
    int perText[kThreads] = {};
    for (std::size_t i = 0; i < captured.size(); i += 2) {
        // A 'c' gives index 2, so the next unit must be 'C'. Two texts mixed as "abAB" would fail
        // at once, because 'b' follows 'a'. Order between threads is left open; only wholeness and
        // the counts matter.
        int index = captured[i] - u'a';
        ASSERT_TRUE(index >= 0 && index < kThreads) << i;
        ASSERT_EQ(captured[i + 1], kTexts[index][1]) << i;
        ++perText[index];
    }
    for (int count : perText) EXPECT_EQ(count, kTextsPerThread);
}

TEST_F(DebugOutputTest, EchoIsUtf8WithUnpairedSurrogatesReplaced) {
    // Together these two units encode U+1F600, the four bytes F0 9F 98 80; either one alone is
    // invalid.
    constexpr char16 kHigh = 0xD83D;
    constexpr char16 kLow = 0xDE00;
    // U+FFFD in UTF-8.
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::u16string text;
        std::string utf8;
    };
    // The valid texts sit at the edges of each encoded length, such as U+07FF (two bytes) and
    // U+0800 (three). In the broken ones each unpaired unit costs one replacement and the unit
    // after it is still decoded: high, high, low gives one replacement and then the whole pair.
    const Case cases[] = {
        {"ascii", u"line\n", "line\n"},
        {"two bytes", u"\u0080\u00E9\u07FF", "\xC2\x80\xC3\xA9\xDF\xBF"},
        {"three bytes", u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {"pairs", u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"high at end", std::u16string{u'a', kHigh}, "a" + kReplacement},
        {"high then text", std::u16string{kHigh, u'a'}, kReplacement + "a"},
        {"lone low", std::u16string{kLow, u'a'}, kReplacement + "a"},
        {"reversed pair", std::u16string{kLow, kHigh}, kReplacement + kReplacement},
        {"high then pair", std::u16string{kHigh, kHigh, kLow}, kReplacement + "\xF0\x9F\x98\x80"},
    };
    std::u16string all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Echoed("1", c.text.c_str()), c.utf8);
        // Every echoed text is also captured, so the texts pile up across the cases for the check
        // after the loop.
        all += c.text;
    }
    EXPECT_EQ(tonvel::host::TakeDebugOutput(), all);  // capture keeps the texts unconverted
}

// Only "1" turns the echo on; "yes" does not count. With the echo on, a null text still writes
// nothing.
TEST_F(DebugOutputTest, EchoOnlyWhenAskedForWithOne) {
    EXPECT_EQ(Echoed(nullptr, u"quiet"), "");
    EXPECT_EQ(Echoed("0", u"quiet"), "");
    EXPECT_EQ(Echoed("yes", u"quiet"), "");
    EXPECT_EQ(Echoed("1", nullptr), "");
    EXPECT_EQ(Echoed("1", u"loud"), "loud");
}

}  // namespace
