// `tonvel playout` end to end: the replay scenarios of data/playout, each
// pinned by a hash of the audio and its counters, the same bytes on every
// run; the generator; the traces CSV writers make; the limits; and the
// argument errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/byte_hash.h"
#include "tests/support/slurp.h"

namespace {

namespace fs = std::filesystem;

using tonvel::test::Slurp;

// Bytes are taken from the highest address down, so the first byte ends up lowest: 40 1F 00 00
// gives 0x1F40, 8000. The cast to unsigned char matters where char is signed, since a byte of 0x80
// or more would otherwise spread ones over the bits above it. The caller must make sure that four
// bytes exist from the given offset.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// FNV-1a, 64 bits: enough to notice any changed sample.
// What the report says became of the frames put: each in one counter.
int FramesAccountedFor(const nlohmann::json& report) {
    // The counters are meant to be disjoint ends of a frame, so the sum equals frames_put only if
    // no frame is missed or counted twice. A new way for a frame to end needs its counter in this
    // list. The report is const, so indexing cannot add a missing key: each name must be present
    // in the JSON.
    int sum = 0;
    for (const char* counter : {"frames_dropped", "frames_late", "frames_played", "frames_replaced",
                                "frames_flushed", "frames_undecodable", "frames_waiting"})
        sum += report[counter].get<int>();
    return sum;
}

// The fixture drives the built tool through the shell and judges it by exit status, stderr and the
// files it leaves. The tests share one folder and two encoded payloads, so a test must not alter
// the payloads, and file names have to differ wherever an old result could be mistaken for a new
// one.
class PlayoutReplayTest : public ::testing::Test {
protected:
    // Runs once before the tests of the suite. The process id in the folder name keeps test
    // processes running at the same time apart, and the removal clears what an earlier process
    // with the same id may have left.
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("tonvel-playout-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The payloads are made by the tool under test, from one recording, so the pinned hashes
        // depend on its encoder as well as on the replay. Codec 4 gives 80-byte G.726 frames.
        const std::string encode = std::string(TONVEL_TOOL_PATH) + " encode 4 " + TONVEL_DATA_DIR +
                                   "/speech_fox_8k_s16le.raw " + (folder_ / "fox.g726").string() +
                                   " 2>/dev/null";
        ASSERT_EQ(std::system(encode.c_str()), 0);
        // The same speech as SILK 8 kHz, codec 9, for the test that leaves --codec out.
        const std::string silk = std::string(TONVEL_TOOL_PATH) + " encode 9 " + TONVEL_DATA_DIR +
                                 "/speech_fox_8k_s16le.raw " + (folder_ / "fox.silk8").string() +
                                 " 2>/dev/null";
        ASSERT_EQ(std::system(silk.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // The exit status; stderr in NAME.log.
    static int Playout(const std::string& name, const std::string& arguments) {
        // The arguments reach the shell unquoted, so paths in them must not hold spaces or shell
        // characters. The redirection truncates the log, so a second run under the same name
        // replaces the first one's messages.
        const std::string command = std::string(TONVEL_TOOL_PATH) + " playout " + arguments +
                                    " 2>" + (folder_ / (name + ".log")).string();
        const int status = std::system(command.c_str());
        // A status that is not a normal exit, or a failure of system itself, becomes -1, which no
        // expected exit code here equals.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Scenario(const std::string& name) {
        return std::string(TONVEL_DATA_DIR) + "/playout/" + name + ".csv";
    }
    static std::string Payload() { return (folder_ / "fox.g726").string(); }
    static std::string Out(const std::string& name) { return (folder_ / name).string(); }

    // Set in SetUpTestSuite and read by the static helpers, which therefore give useful paths only
    // after it has run.
    static fs::path folder_;
};

fs::path PlayoutReplayTest::folder_;

TEST_F(PlayoutReplayTest, ScenariosGiveTheirPinnedAudioAndCounters) {
    // One row per scenario. Lost frames never reach the buffer, while late ones do and are refused
    // there, so the two counts are checked apart. In delay_step nothing is lost, yet 38 of the 150
    // frames come too late.
    const struct {
        const char* name;
        std::uint64_t hash;
        int lost, late, concealed, scaled, underruns;
        double meanDelayMs;
        int p95DelayMs;
    } cases[] = {
        // The stream's end is in every replay: a bridge and three
        // concealments, then the restart that counts as an underrun.
        {"steady", 0x9f46ae0c43e6af02ull, 0, 0, 4, 6, 1, 20.0, 30},
        {"loss", 0x7f79ada03f5a1efbull, 2, 0, 6, 7, 1, 20.0, 30},
        {"burst", 0x7ad562ee991339baull, 5, 0, 8, 12, 2, 20.0, 30},
        {"jitter", 0xa4770eb50acb8e8cull, 0, 2, 6, 8, 1, 38.8, 70},
        {"delay_step", 0x73d5a6722f4ac18bull, 0, 38, 72, 6, 1, 33.7, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string audio = Out(std::string(c.name) + ".raw");
        const std::string json = Out(std::string(c.name) + ".json");
        // The log is streamed into the assertion so that a failed run shows the tool's own reason.
        ASSERT_EQ(Playout(c.name, "--codec 4 --json " + json + " " + Scenario(c.name) + " " +
                                      Payload() + " " + audio),
                  0)
            << Slurp(folder_ / (std::string(c.name) + ".log"));
        const std::string bytes = Slurp(audio);
        // 3 s of frames and the second after the last arrival, 160 samples
        // per 20 ms request.
        EXPECT_EQ(bytes.size() % 320, 0u);
        // On a mismatch the new hash is printed in hexadecimal, the form the table uses. A change
        // that alters even one sample on purpose needs a new value here.
        EXPECT_EQ(tonvel::test::HashBytes(bytes), c.hash)
            << std::hex << tonvel::test::HashBytes(bytes);
        const auto report = nlohmann::json::parse(Slurp(json));
        // 3 s of 20 ms frames is 150, counted before any loss.
        EXPECT_EQ(report["frames_sent"].get<int>(), 150);
        EXPECT_EQ(report["frames_lost"].get<int>(), c.lost);
        EXPECT_EQ(report["frames_late"].get<int>(), c.late);
        EXPECT_EQ(report["concealed_chunks"].get<int>(), c.concealed);
        EXPECT_EQ(report["scaled_frames"].get<int>(), c.scaled);
        EXPECT_EQ(report["underruns"].get<int>(), c.underruns);
        // The table holds the mean to one decimal place, and the tolerance is half of that last
        // digit.
        EXPECT_NEAR(report["mean_delay_ms"].get<double>(), c.meanDelayMs, 0.05);
        EXPECT_EQ(report["p95_delay_ms"].get<int>(), c.p95DelayMs);
        // Every frame put is accounted for once.
        EXPECT_EQ(report["frames_put"].get<int>(), 150 - c.lost);
        // This is the first split, made when a frame is put: buffered, late or dropped. The check
        // after it splits further. Since both sums must equal frames_put, the buffered frames have
        // to be exactly those played, replaced, flushed, undecodable or still waiting.
        EXPECT_EQ(report["frames_buffered"].get<int>() + report["frames_late"].get<int>() +
                      report["frames_dropped"].get<int>(),
                  report["frames_put"].get<int>());
        EXPECT_EQ(FramesAccountedFor(report), report["frames_put"].get<int>());
        // The same replay again, as WAV and with an application header on
        // the wire: the same samples behind a 44-byte header.
        const std::string wav = Out(std::string(c.name) + ".wav");
        // Only the .wav ending of the output name asks for WAV. The run has its own log name so
        // that the first run's log survives.
        ASSERT_EQ(Playout(std::string(c.name) + "-wav", "--codec 4 --header-bytes 12 " +
                                                            Scenario(c.name) + " " + Payload() +
                                                            " " + wav),
                  0);
        const std::string wavBytes = Slurp(wav);
        EXPECT_EQ(wavBytes.substr(44), bytes);
        // The header, written before the replay, gives the sizes it made.
        ASSERT_GE(wavBytes.size(), 44u);
        EXPECT_EQ(wavBytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, hence 8 bytes less than the
        // file. The data size at offset 40 counts the samples alone, and offset 24 holds the
        // sample rate.
        EXPECT_EQ(Le32(wavBytes, 4), wavBytes.size() - 8);
        EXPECT_EQ(wavBytes.substr(36, 4), "data");
        EXPECT_EQ(Le32(wavBytes, 40), bytes.size());
        EXPECT_EQ(Le32(wavBytes, 24), 8000u);
    }
}

// The generator: the trace it writes replays to the same audio, and the
// statistics line says what the model asked for.
TEST_F(PlayoutReplayTest, GeneratedTraceReplaysTheSame) {
    // 20000 ms is 1000 frames, more than the 296 in the payload, so the run also needs frames
    // beyond one pass over the file. The fixed seed keeps the losses the same on each run.
    const std::string model =
        "--codec 4 --generate --duration-ms 20000 --loss 5 --burst 3 --jitter 40 "
        "--seed 9 --reorder ";
    // One run writes both the trace and the audio, so the trace describes the very network this
    // audio came from.
    ASSERT_EQ(Playout("generated", model + "--write-trace " + Out("made.csv") + " --json " +
                                       Out("made.json") + " " + Payload() + " " + Out("made.raw")),
              0)
        << Slurp(folder_ / "generated.log");
    // The duration is given again because a trace alone is replayed until 1 s after its last
    // arrival, which would not give the 20 s of the generated run. The loss and jitter options are
    // left out: the trace already carries their effect.
    ASSERT_EQ(Playout("replayed", "--codec 4 --duration-ms 20000 " + Out("made.csv") + " " +
                                      Payload() + " " + Out("replayed.raw")),
              0);
    // The trace starts with its header line, as CSV readers want it.
    const std::string made = Slurp(Out("made.csv"));
    EXPECT_EQ(made.substr(0, made.find('\n')), "seq,send_ms,arrival_ms");
    EXPECT_EQ(Slurp(Out("made.raw")), Slurp(Out("replayed.raw")));
    // 1000 requests of 160 samples, 2 bytes each, are 320000 bytes. Losses must not shorten the
    // audio, since concealment fills the gaps.
    EXPECT_EQ(Slurp(Out("made.raw")).size(), 20000u / 20 * 320);
    const auto report = nlohmann::json::parse(Slurp(Out("made.json")));
    EXPECT_EQ(report["frames_sent"].get<int>(), 1000);
    // A loss of 5 percent of 1000 frames is about 50. The bounds are wide because losses come in
    // bursts, which makes the count vary more from seed to seed.
    EXPECT_GT(report["frames_lost"].get<int>(), 20);
    EXPECT_LT(report["frames_lost"].get<int>(), 100);
    EXPECT_GT(report["concealed_chunks"].get<int>(), 0);
    // Bursts restart the stream with frames still in the buffer.
    EXPECT_GT(report["frames_flushed"].get<int>(), 0);
    EXPECT_EQ(FramesAccountedFor(report), report["frames_put"].get<int>());
    EXPECT_FALSE(report["quality_reports"].empty());  // one per 10 s
    EXPECT_NE(Slurp(folder_ / "generated.log").find("playout delay: mean"), std::string::npos);
}

TEST_F(PlayoutReplayTest, ArgumentErrorsAreRefusedWithTheirReason) {
    std::ofstream(folder_ / "bad.csv") << "# a comment\n0,0,40\n1,20,abc\n";
    std::ofstream(folder_ / "early.csv") << "0,100,40\n";
    // 100 bytes are one 80-byte frame and 20 bytes of the next, the figure the message must give.
    std::ofstream(folder_ / "short.g726") << std::string(100, 'x');
    std::ofstream(folder_ / "two_headers.csv")
        << "seq,send_ms,arrival_ms\n0,0,40\nseq,send_ms,arrival_ms\n1,20,60\n";
    // The length is passed because the text holds zero bytes, at which a plain C string would end:
    // 2 bytes of mark and 6 of text make 8. The literal is split so that a \0 is not followed
    // directly by the digit 0, which would join the same octal escape.
    std::ofstream(folder_ / "utf16.csv") << std::string(
        "\xFF\xFE"
        "0\0,\0"
        "0\0",
        8);
    // The literal is split before the 1 because a hexadecimal escape takes every hex digit that
    // follows it. A byte order mark is accepted only at the start of the trace; here it opens the
    // second line and must be shown escaped in the message.
    std::ofstream(folder_ / "mark_inside.csv") << "0,0,40\n\xEF\xBB\xBF"
                                                  "1,20,60\n";
    // A frame a day late: the replay would run a day and a second.
    std::ofstream(folder_ / "day_late.csv") << "0,0,86400000\n";
    // The largest 32-bit value, about 49.7 days in ms. Adding the closing second in 32 bits would
    // wrap to 999 ms and slip under the 24 h limit, so the sum has to be made in a wider type.
    std::ofstream(folder_ / "very_late.csv") << "0,0,4294967295\n";
    fs::create_directories(folder_ / "a_directory");
    // mkfifo fails if the name already exists.
    fs::remove(folder_ / "a_fifo");
    // Nothing writes to this FIFO, so a plain open for reading would block and hang the test. The
    // tool has to look at the file's type first.
    ASSERT_EQ(mkfifo((folder_ / "a_fifo").c_str(), 0600), 0);
    const std::string steady = Scenario("steady") + " " + Payload() + " " + Out("o.raw");
    // Exit code 2 goes with bad arguments and traces, 1 with a payload that does not fit the
    // codec. The size limit is worked out before the replay: 4020 requests of 960000 samples at 2
    // bytes are 7718400000 bytes, and a day of 20 ms requests is 4320000 times 2000 samples,
    // 17280000000 bytes.
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"bad_line", "--codec 4 " + Out("bad.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "bad.csv:3:"},
        {"arrival_before_send",
         "--codec 4 " + Out("early.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "early.csv:1: an arrival before the frame was sent"},
        {"header_after_the_first",
         "--codec 4 " + Out("two_headers.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "two_headers.csv:3: a header line after the first"},
        {"utf16_trace", "--codec 4 " + Out("utf16.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "the trace is UTF-16 text"},
        {"mark_inside_is_shown",
         "--codec 4 " + Out("mark_inside.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "in '\\xEF\\xBB\\xBF1,20,60'"},
        {"missing_trace", "--codec 4 " + Out("none.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "no file"},
        {"missing_payload",
         "--codec 4 " + Scenario("steady") + " " + Out("none.g726") + " " + Out("o.raw"), 2,
         "no file"},
        {"directory_as_trace",
         "--codec 4 " + Out("a_directory") + " " + Payload() + " " + Out("o.raw"), 2,
         "a_directory is a directory, not a regular file"},
        {"fifo_as_trace", "--codec 4 " + Out("a_fifo") + " " + Payload() + " " + Out("o.raw"), 2,
         "a_fifo is a FIFO, not a regular file"},
        {"directory_as_payload",
         "--codec 4 " + Scenario("steady") + " " + Out("a_directory") + " " + Out("o.raw"), 2,
         "a_directory is a directory, not a regular file"},
        {"unknown_codec", "--codec 5 " + steady, 2, "--codec"},
        {"payload_ends_inside_a_frame",
         "--codec 4 " + Scenario("steady") + " " + Out("short.g726") + " " + Out("o.raw"), 1,
         "short.g726 is not a payload stream of codec 4 (G.726, 80-byte frames): it ends 20 "
         "bytes into a frame"},
        {"g726_stream_as_silk", "--codec 9 " + steady, 1,
         "fox.g726 is not a payload stream of codec 9 (SILK 8 kHz"},
        {"g726_stream_with_the_default_codec", steady, 1, "is not a payload stream of codec 9"},
        {"output_is_the_payload",
         "--codec 4 " + Scenario("steady") + " " + Payload() + " " + Payload(), 2, ""},
        {"generator_option_without_generate", "--codec 4 --loss 5 " + steady, 2, "--generate"},
        {"two_files_without_generate", "--codec 4 " + Payload() + " " + Out("o.raw"), 2,
         "give TRACE PAYLOAD OUT"},
        {"delay_beyond_ten_minutes",
         "--codec 4 --generate --delay 600001 " + Payload() + " " + Out("o.raw"), 2,
         "--delay: Value 600001 not in range 0 to 600000"},
        {"jitter_beyond_ten_minutes",
         "--codec 4 --generate --jitter 600001 " + Payload() + " " + Out("o.raw"), 2,
         "--jitter: Value 600001 not in range 0 to 600000"},
        {"delay_that_wrapped",
         "--codec 4 --generate --delay 4294967295 --jitter 100 " + Payload() + " " + Out("o.raw"),
         2, "--delay"},
        {"loss_not_a_number", "--codec 4 --generate --loss nan " + Payload() + " " + Out("o.raw"),
         2, "--loss: 'nan' is not a finite number"},
        {"burst_not_a_number",
         "--codec 4 --generate --loss 5 --burst nan " + Payload() + " " + Out("o.raw"), 2,
         "--burst: 'nan' is not a finite number"},
        {"a_frame_a_day_late",
         "--codec 4 " + Out("day_late.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "the replay would run 86401000 ms (the last arrival, at 86400000 ms, and 1 s after it); "
         "the limit is 24 h (86400000 ms)"},
        {"a_frame_49_days_late",
         "--codec 4 " + Out("very_late.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "the limit is 24 h"},
        {"output_beyond_4_gib", "--codec 4 --request-samples 960000 --cadence-ms 1 " + steady, 2,
         "the output would be 7718400000 bytes (4020 requests of 960000 samples); the limit is "
         "4 GiB (4294967296 bytes)"},
        {"a_day_of_output_beyond_4_gib",
         "--codec 4 --generate --duration-ms 86400000 --request-samples 2000 " + Payload() + " " +
             Out("o.raw"),
         2, "the output would be 17280000000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Playout(c.name, c.arguments), c.exitCode);
        const std::string log = Slurp(folder_ / (std::string(c.name) + ".log"));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The cases share this output name, so a refusal must come before the output is created. A
        // file left by one case would also fail the cases after it.
        EXPECT_FALSE(fs::exists(Out("o.raw")));
    }
    // 296 frames of 80 bytes. The case that names the payload as its own output would have cut the
    // file short had the output been opened before the refusal.
    EXPECT_EQ(Slurp(Payload()).size(), 23680u);  // the refused output left the input alone
}

// A trace as spreadsheets and CSV writers save it replays as the bare one.
TEST_F(PlayoutReplayTest, TraceWithAHeaderOrAByteOrderMarkReplaysTheSame) {
    const std::string body = Slurp(Scenario("steady"));
    // Each line feed becomes a carriage return and a line feed. Both arms of the conditional are
    // strings because they need a common type.
    const std::string crlf = [&] {
        std::string text;
        for (const char c : body) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return text;
    }();
    const std::string mark = "\xEF\xBB\xBF";
    // A mark may come before the header, names may be quoted or padded with spaces, and comments
    // and blank lines may precede the header. It is still the first header line, unlike the second
    // one refused among the argument errors.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"header", "seq,send_ms,arrival_ms\n" + body},
        {"mark", mark + body},
        {"mark_and_header", mark + "seq,send_ms,arrival_ms\n" + body},
        {"quoted_header_crlf", "\"seq\",\"send_ms\",\"arrival_ms\"\r\n" + crlf},
        {"header_after_comments", "# made by hand\n\n seq , send_ms , arrival_ms \n" + body},
    };
    ASSERT_EQ(Playout("bare",
                      "--codec 4 " + Scenario("steady") + " " + Payload() + " " + Out("bare.raw")),
              0);
    const std::string bare = Slurp(Out("bare.raw"));
    // Without this check, two empty outputs would compare equal and the test would prove nothing.
    ASSERT_FALSE(bare.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = Out(std::string(c.name) + ".csv");
        // The temporary stream closes at the end of the statement, so the trace is complete on
        // disk before the tool opens it.
        std::ofstream(trace, std::ios::binary) << c.text;
        const std::string audio = Out(std::string(c.name) + ".raw");
        EXPECT_EQ(Playout(c.name, "--codec 4 " + trace + " " + Payload() + " " + audio), 0)
            << Slurp(folder_ / (std::string(c.name) + ".log"));
        // The comparison is made outside the macro, so a failure does not print the whole audio of
        // both runs.
        EXPECT_TRUE(Slurp(audio) == bare);
    }
}

// Payload frames beyond the trace's end never travel, and the run says how
// many; it is a report, not a failure.
TEST_F(PlayoutReplayTest, PayloadFramesTheTraceNeverSendsAreReported) {
    // Ten frames, 20 ms apart and each 40 ms on the way. Of the payload's 296 frames, 286 are left
    // unsent; the 150 frames of the steady trace leave 146.
    std::ofstream(folder_ / "ten.csv") << "0,0,40\n1,20,60\n2,40,80\n3,60,100\n4,80,120\n"
                                          "5,100,140\n6,120,160\n7,140,180\n8,160,200\n9,180,220\n";
    const struct {
        const char* name;
        std::string trace;
        int notSent;
    } cases[] = {
        {"ten_frames", Out("ten.csv"), 286},
        {"longer_trace", Scenario("steady"), 146},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = Out(std::string(c.name) + ".json");
        ASSERT_EQ(Playout(c.name, "--codec 4 --json " + json + " " + c.trace + " " + Payload() +
                                      " " + Out(std::string(c.name) + ".raw")),
                  0);
        const auto report = nlohmann::json::parse(Slurp(json));
        EXPECT_EQ(report["payload_frames"].get<int>(), 296);
        EXPECT_EQ(report["payload_frames_not_sent"].get<int>(), c.notSent);
        const std::string log = Slurp(folder_ / (std::string(c.name) + ".log"));
        EXPECT_NE(
            log.find(std::to_string(c.notSent) + " of the payload's 296 frames were never sent"),
            std::string::npos)
            << log;
    }
    // A trace as long as the payload sends it all, and says nothing of it.
    ASSERT_EQ(Playout("generated_all", "--codec 4 --generate --json " + Out("all.json") + " " +
                                           Payload() + " " + Out("all.raw")),
              0);
    EXPECT_EQ(nlohmann::json::parse(Slurp(Out("all.json")))["payload_frames_not_sent"].get<int>(),
              0);
    EXPECT_EQ(Slurp(folder_ / "generated_all.log").find("never sent"), std::string::npos);
}

// The generated model at its edges: ten minutes of delay and ten of jitter
// on top, each arrival in 64 bits between the two.
TEST_F(PlayoutReplayTest, GeneratedDelayAndJitterAtTheirLimits) {
    ASSERT_EQ(Playout("limits",
                      "--codec 4 --generate --delay 600000 --jitter 600000 --reorder "
                      "--duration-ms 2000 --write-trace " +
                          Out("limits.csv") + " --json " + Out("limits.json") + " " + Payload() +
                          " " + Out("limits.raw")),
              0)
        << Slurp(folder_ / "limits.log");
    std::ifstream trace(Out("limits.csv"));
    std::string line;
    int frames = 0;
    // Comments, blank lines and the header, known by its first letter s, are passed over, leaving
    // one line per frame.
    while (std::getline(trace, line)) {
        if (line.empty() || line[0] == '#' || line[0] == 's') continue;
        unsigned long long seq = 0, send = 0, arrival = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%llu,%llu,%llu", &seq, &send, &arrival), 3) << line;
        // The delay is the least a frame can take and the jitter only adds to it, so each arrival
        // lies 600000 to 1200000 ms after its send time. A sum that wrapped or a negative jitter
        // would fall outside.
        EXPECT_GE(arrival, send + 600000) << line;
        EXPECT_LE(arrival, send + 1200000) << line;
        ++frames;
    }
    EXPECT_EQ(frames, 100);
    const auto report = nlohmann::json::parse(Slurp(Out("limits.json")));
    // The run lasts 2000 ms and the earliest arrival is at 600000 ms, so all 100 frames are still
    // on the way at its end. The audio keeps its full length even though no frame came.
    EXPECT_EQ(report["frames_not_arrived"].get<int>(), 100);
    EXPECT_EQ(Slurp(Out("limits.raw")).size(), 2000u / 20 * 320);
}

// Without --codec the replay is SILK 8 kHz, as `tonvel call`'s default.
TEST_F(PlayoutReplayTest, TheDefaultCodecIsSilk8kHz) {
    ASSERT_EQ(Playout("default", "--json " + Out("default.json") + " " + Scenario("steady") + " " +
                                     (folder_ / "fox.silk8").string() + " " + Out("default.raw")),
              0)
        << Slurp(folder_ / "default.log");
    const auto report = nlohmann::json::parse(Slurp(Out("default.json")));
    EXPECT_EQ(report["codec"].get<int>(), 9);
    EXPECT_EQ(report["sample_rate"].get<int>(), 8000);
}

// The help names the positionals and the limits, and says the network
// model's options in the call's own words.
TEST_F(PlayoutReplayTest, HelpNamesThePositionalsAndSharesTheCallsWords) {
    // The lambda returns a string, and the ASSERT macros return without a value, so only EXPECT
    // can be used inside it. Help must go to standard output and exit with 0.
    const auto help = [&](const std::string& command) {
        const std::string file = Out(command + ".help");
        EXPECT_EQ(std::system(
                      (std::string(TONVEL_TOOL_PATH) + " " + command + " --help >" + file).c_str()),
                  0);
        return Slurp(file);
    };
    const std::string playout = help("playout");
    const std::string call = help("call");
    for (const char* text : {"Usage: tonvel playout [OPTIONS] TRACE PAYLOAD OUT\n",
                             "   or: tonvel playout [OPTIONS] --generate PAYLOAD OUT\n", "  TRACE ",
                             "  PAYLOAD ", "  OUT ", "at most 24 h", "at most 4 GiB"})
        EXPECT_NE(playout.find(text), std::string::npos) << text << "\n" << playout;
    // A plain substring search: any wording with "files" in the playout help fails here, even
    // inside a longer word.
    EXPECT_EQ(playout.find("files"), std::string::npos) << playout;
    // The same text is sought in both helps, so an option reworded in one command and not in the
    // other fails the test.
    for (const char* text : {"--codec INT:{4,9,10,11}=9", "one-way network delay, ms",
                             "each packet's delay is the delay plus 0 to this many ms, uniform"}) {
        EXPECT_NE(playout.find(text), std::string::npos) << text << "\n" << playout;
        EXPECT_NE(call.find(text), std::string::npos) << text << "\n" << call;
    }
}

// The audio goes out as it is made: a day of replay holds the memory of
// its first hour. (Under a sanitizer the allocator keeps freed blocks for a
// while, so only the replay itself is checked there.)
TEST_F(PlayoutReplayTest, ADayOfReplayKeepsItsMemoryFlat) {
    // The last arrival 1 s before the day's end: the longest replay there is.
    std::ofstream(folder_ / "day.csv") << "0,0,40\n1,20,86399000\n";
    // Writing to /dev/null leaves the disk out of it. The arrival at 86399000 ms plus the closing
    // second makes exactly the 86400000 ms allowed.
    ASSERT_EQ(Playout("day", "--codec 4 --memory-every-ms 3600000 --json " + Out("day.json") + " " +
                                 Out("day.csv") + " " + Payload() + " /dev/null"),
              0)
        << Slurp(folder_ / "day.log");
    EXPECT_EQ(nlohmann::json::parse(Slurp(Out("day.json")))["duration_ms"].get<std::uint64_t>(),
              86400000u);
    std::ifstream log(folder_ / "day.log");
    std::string line;
    std::vector<unsigned long long> residentKb;
    while (std::getline(log, line)) {
        unsigned long long ms = 0, resident = 0;
        // The words are searched for anywhere in the line, and the scan starts from there. The
        // test against npos must come first, as the scan would otherwise start from an offset
        // outside the line.
        const auto at = line.find("memory at ");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "memory at %llu ms: resident %llu kB", &ms, &resident) ==
                2)
            residentKb.push_back(resident);
    }
    // One reading per hour makes 24. The check also guards the first and last elements read below.
    // The first reading is taken after an hour, so the memory taken at start-up is already part of
    // the baseline.
    ASSERT_EQ(residentKb.size(), 24u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The audio of the day is 1.38 GB; the replay's resident set moves by
    // far less than one hour of it (57.6 MB).
    EXPECT_LT(residentKb.back(), residentKb.front() + 4096)
        << "resident " << residentKb.front() << " kB after an hour, " << residentKb.back()
        << " kB after a day";
#endif
}

}  // namespace
