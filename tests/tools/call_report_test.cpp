// The report's writing: its writer gives the very text the tree's dump would,
// refuses what would give another, and the report's logs go to the files an
// item at a time, so that a long call's report takes little memory beyond
// the call's own.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/page_script.h"
#include "tools/tonvel/call_report.h"
#include "tools/tonvel/json_writer.h"

// The program's heap in use, from every plain allocation (the array and
// nothrow forms come through these): what a piece of code takes beyond what
// it found is the peak over it less the heap at its start.
namespace {

std::atomic<std::int64_t> g_heapBytes{0};
std::atomic<std::int64_t> g_heapPeakBytes{0};

void CountAllocation(void* p) {
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = g_heapBytes.fetch_add(bytes) + bytes;
    std::int64_t peak = g_heapPeakBytes.load();
    while (now > peak && !g_heapPeakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    CountAllocation(p);
    return p;
}
// Never inlined: inlined where the library frees what it allocated, the
// compiler would see free() meet operator new's pointer and warn.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (!p) return;
    g_heapBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using nlohmann::json;
using tonvel::tool::CJsonWriter;

// The text a writer hands its sink.
struct TText {
    std::string text;
    tonvel::tool::TTextSink Sink() {
        return [this](std::string_view piece) { text.append(piece); };
    }
};

std::string Written(const json& tree, int indent) {
    TText out;
    CJsonWriter writer(out.Sink(), indent);
    writer.Value(tree);
    writer.Flush();
    return out.text;
}

TEST(JsonWriter, GivesTheTextOfTheTreesDump) {
    const json trees[] = {
        nullptr,
        true,
        0,
        -1,
        std::numeric_limits<std::uint64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        0.1,
        1.0,
        -0.0,
        1e-7,
        123456789.125,
        1e300,
        std::nan(""),
        "quotes \", a backslash \\, a newline \n, a tab \t, \x01, caf\xc3\xa9, </script>",
        json::object(),
        json::array(),
        json::array({json::array(), json::object(), json::array({json::array()})}),
        // The map's order of keys: by bytes, capitals first, a prefix before
        // what it begins, UTF-8 after ASCII.
        {{"b", 1},
         {"ab", {{"x", json::array()}}},
         {"a", 2.5},
         {"B", false},
         {"\xc3\xa9", "e"},
         {"with \"quotes\"", nullptr}},
        {{"directions",
          {{{"name", "A to B"}, {"packet_delays", {{{"sent_ms", 0}, {"delay_ms", 40}}}}},
           {{"name", "B to A"}, {"packet_delays", json::array()}, {"empty", json::object()}}}},
         {"seed", 1u}},
    };
    for (const int indent : {-1, 0, 2, 3}) {
        for (const json& tree : trees) {
            SCOPED_TRACE("indent " + std::to_string(indent) + ": " + tree.dump());
            EXPECT_EQ(Written(tree, indent), tree.dump(indent));
        }
    }
    // Item by item, the same text as the tree.
    const json whole = {{"a", {1, {{"k", "v"}}, json::array()}}, {"b", json::object()}};
    for (const int indent : {-1, 2}) {
        TText out;
        CJsonWriter writer(out.Sink(), indent);
        writer.BeginObject();
        writer.Key("a");
        writer.BeginArray();
        writer.Value(1);
        writer.BeginObject();
        writer.Key("k");
        writer.Value("v");
        writer.End();
        writer.BeginArray();
        writer.End();
        writer.End();
        writer.Key("b");
        writer.BeginObject();
        writer.End();
        writer.End();
        writer.Flush();
        EXPECT_EQ(out.text, whole.dump(indent));
    }
}

TEST(JsonWriter, RefusesWhatWouldNotBeTheTreesText) {
    const json marker = json::binary({}, 7);
    const struct {
        const char* what;
        void (*write)(CJsonWriter&);
    } cases[] = {
        {"keys out of the tree's order",
         [](CJsonWriter& w) {
             w.BeginObject();
             w.Key("b");
             w.Value(1);
             w.Key("a");
         }},
        {"a key twice",
         [](CJsonWriter& w) {
             w.BeginObject();
             w.Key("a");
             w.Value(1);
             w.Key("a");
         }},
        {"a member without its key",
         [](CJsonWriter& w) {
             w.BeginObject();
             w.Value(1);
         }},
        {"a key without its value",
         [](CJsonWriter& w) {
             w.BeginObject();
             w.Key("a");
             w.End();
         }},
        {"a key in an array",
         [](CJsonWriter& w) {
             w.BeginArray();
             w.Key("a");
         }},
        {"a close with nothing open", [](CJsonWriter& w) { w.End(); }},
        {"a marker with nothing to fill it",
         [](CJsonWriter& w) {
             w.Value({{"log", json::binary({}, 7)}});
         }},
        {"a fill that leaves its array open",
         [](CJsonWriter& w) {
             w.Value({{"log", json::binary({}, 7)}},
                     [](CJsonWriter& inner, std::uint64_t) { inner.BeginArray(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TText out;
        CJsonWriter writer(out.Sink(), 2);
        EXPECT_THROW(c.write(writer), std::logic_error);
    }
    // A marker is written by its fill, given its subtype.
    TText out;
    CJsonWriter writer(out.Sink(), -1);
    writer.Value({{"log", marker}, {"z", 1}}, [](CJsonWriter& inner, std::uint64_t subtype) {
        inner.BeginArray();
        inner.Value(subtype);
        inner.End();
    });
    writer.Flush();
    EXPECT_EQ(out.text, R"({"log":[7],"z":1})");
}

// A call's results with `packets` packets a direction and the other logs in
// proportion (a 20 ms frame: the playout every 5 packets, a second every 50).
tonvel::tool::TCallResult LongCall(std::size_t packets) {
    tonvel::tool::TCallResult result;
    result.durationMs = static_cast<std::uint32_t>(packets * 20);
    for (int d = 0; d < 2; ++d) {
        auto& direction = result.directions[d];
        direction.network.sent = packets + packets / 20;
        direction.network.lost = packets / 20;
        for (std::size_t i = 0; i < packets; ++i)
            direction.packetDelays.emplace_back(i * 20, static_cast<std::uint32_t>(40 + i % 37));
        for (std::size_t i = 0; i < packets / 20; ++i)
            direction.network.lostAtMs.push_back(i * 400 + 10);
        for (std::size_t i = 0; i < packets / 5; ++i)
            direction.playoutOverTime.push_back(
                {i * 100, i % 4, i % 3 ? 40.25 + static_cast<double>(i % 7) : -1.0, i % 2, 0, 1});
        for (std::size_t i = 0; i < packets / 500; ++i)
            direction.quality.emplace_back(i * 10000 + 9910, static_cast<std::int32_t>(i % 11));
        for (std::size_t i = 0; i < packets / 50; ++i) {
            tonvel::tool::TMouthToEarWindow window;
            window.ms = i * 1000;
            if (i % 3) window.delayMs = static_cast<int>(200 + i % 9);
            if (i % 3) window.correlation = 0.5 + static_cast<double>(i % 5) / 10;
            direction.mouthToEar.overTime.push_back(window);
            result.parties[d].echo.overTime.push_back(
                {i * 1000, i % 2 ? std::optional<double>(20.0 + static_cast<double>(i % 13) / 3)
                                 : std::nullopt});
        }
    }
    return result;
}

TEST(CallReport, IsTheWholeTreesDumpWithItsLogsInPlace) {
    const tonvel::tool::TCallOptions options;
    const tonvel::tool::TCallResult result = LongCall(300);
    const json summary = tonvel::tool::ReportSummary(options, result);
    TText file;
    tonvel::tool::WriteReportJson(file.Sink(), summary, result);
    const json report = json::parse(file.text);
    EXPECT_EQ(file.text, report.dump(2) + "\n");
    ASSERT_EQ(report["directions"].size(), 2u);
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        const json& direction = report["directions"][d];
        const auto& from = result.directions[d];
        ASSERT_EQ(direction["packet_delays"].size(), 300u);
        EXPECT_EQ(direction["packet_delays"][7], json({{"sent_ms", 140}, {"delay_ms", 47}}));
        EXPECT_EQ(direction["packets_lost_at_ms"].size(), from.network.lostAtMs.size());
        EXPECT_EQ(direction["packets_lost_at_ms"][2], 810);
        ASSERT_EQ(direction["playout_over_time"].size(), 60u);
        EXPECT_EQ(direction["playout_over_time"][3], json({{"ms", 300},
                                                           {"waiting_frames", 3},
                                                           {"delay_ms", nullptr},
                                                           {"late_frames", 1},
                                                           {"concealed_chunks", 0},
                                                           {"scaled_frames", 1}}));
        EXPECT_EQ(direction["playout_over_time"][4]["delay_ms"], 44.3);
        EXPECT_EQ(direction["mouth_to_ear"]["over_time"].size(), 6u);
        EXPECT_EQ(direction["mouth_to_ear"]["over_time"][1],
                  json({{"ms", 1000}, {"delay_ms", 201}, {"correlation", 0.6}}));
        EXPECT_EQ(report["cancellers"][d]["erle_over_time"].size(), 6u);
        EXPECT_EQ(report["cancellers"][d]["erle_over_time"][1],
                  json({{"ms", 1000}, {"erle_db", 20.3}}));
    }
    // The page embeds the same report.
    TText page;
    tonvel::tool::WriteReportHtml(page.Sink(), summary, result, false);
    std::string compact = report.dump();
    for (auto at = compact.find('<'); at != std::string::npos; at = compact.find('<', at))
        compact.replace(at, 1, "\\u003c");
    EXPECT_EQ(ScriptText(page.text, "report-json"), compact);
}

// An hour's call sends 180 000 packets a direction, whose report as a tree
// would take several times the call's own memory. Written item by item, the
// report takes little beyond its summary, however long the call.
TEST(CallReport, WritesItsLogsAnItemAtATimeInBoundedMemory) {
    constexpr std::size_t kPackets = 250'000;  // more than an hour's
    constexpr std::int64_t kMostExtraBytes = 1 << 20;
    const tonvel::tool::TCallOptions options;
    const tonvel::tool::TCallResult result = LongCall(kPackets);
    const json summary = tonvel::tool::ReportSummary(options, result);
    for (const bool page : {false, true}) {
        SCOPED_TRACE(page ? "report.html" : "report.json");
        std::uint64_t bytes = 0;
        const tonvel::tool::TTextSink sink = [&bytes](std::string_view piece) {
            bytes += piece.size();
        };
        const std::int64_t before = g_heapBytes.load();
        g_heapPeakBytes.store(before);
        if (page)
            tonvel::tool::WriteReportHtml(sink, summary, result, false);
        else
            tonvel::tool::WriteReportJson(sink, summary, result);
        const std::int64_t extra = g_heapPeakBytes.load() - before;
        EXPECT_GT(bytes, (page ? 20u : 40u) * kPackets) << "the logs were all written";
        EXPECT_LT(extra, kMostExtraBytes)
            << "the writing held " << extra << " bytes for " << bytes << " bytes of text";
    }
}

}  // namespace
