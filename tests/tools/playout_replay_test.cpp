// `tonvel playout` end to end: the replay scenarios of data/playout, each
// pinned by a hash of the audio and its counters, the same bytes on every
// run; the generator; and the argument errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// The size is asked for first, through the overload that reports errors instead of throwing, so a
// missing file comes back as an empty string. Callers can't tell that from an empty file; the
// later checks on content or size have to catch it.
std::string Slurp(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return {};
    std::string text(size, '\0');
    std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(size));
    return text;
}

// FNV-1a, 64 bits: enough to notice any changed sample.
std::uint64_t Hash(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast keeps a negative char from sign-extending: byte 0x80 would otherwise flip the
        // upper 56 bits too, and the hash would depend on whether char is signed on the platform.
        h ^= static_cast<unsigned char>(c);
        // Unsigned multiplication wraps modulo 2^64, which the hash relies on.
        h *= 1099511628211ull;
    }
    return h;
}

// The tests share one folder and one encoded payload, so a test must leave the payload alone and
// pick output names of its own. The name o.raw is reserved: the argument test expects that no such
// file exists.
class PlayoutReplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of one another's
        // folder. Process ids are reused, hence the removal of any leftover before the folder is
        // created.
        folder_ = fs::temp_directory_path() / ("tonvel-playout-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string encode = std::string(TONVEL_TOOL_PATH) + " encode 4 " + TONVEL_DATA_DIR +
                                   "/speech_fox_8k_s16le.raw " + (folder_ / "fox.g726").string() +
                                   " 2>/dev/null";
        // The raw wait status is zero only when the command exited normally with code 0. Without
        // the payload no replay could run.
        ASSERT_EQ(std::system(encode.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // The exit status; stderr in NAME.log.
    static int Playout(const std::string& name, const std::string& arguments) {
        // NAME also picks the log file, and a second run under the same name overwrites the first
        // one's log.
        const std::string command = std::string(TONVEL_TOOL_PATH) + " playout " + arguments +
                                    " 2>" + (folder_ / (name + ".log")).string();
        const int status = std::system(command.c_str());
        // An end that was not a normal exit gives -1, which no test expects, so it can't pass for
        // one of the tool's own exit codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Scenario(const std::string& name) {
        return std::string(TONVEL_DATA_DIR) + "/playout/" + name + ".csv";
    }
    static std::string Payload() { return (folder_ / "fox.g726").string(); }
    static std::string Out(const std::string& name) { return (folder_ / name).string(); }

    // Static because the suite-level setup and teardown, which create and remove the folder, run
    // without a test object.
    static fs::path folder_;
};

fs::path PlayoutReplayTest::folder_;

TEST_F(PlayoutReplayTest, ScenariosGiveTheirPinnedAudioAndCounters) {
    // In "steady" the stream's end alone accounts for the 4 concealed chunks. Two lost frames in
    // "loss", or two late ones in "jitter", raise that to 6, while the 5 lost in "burst" give only
    // 8: the count is not simply one per missing frame.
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
        // A failed replay stops the test here, with the tool's own log as the message, since
        // everything below reads the files it writes.
        ASSERT_EQ(Playout(c.name, "--json " + json + " " + Scenario(c.name) + " " + Payload() +
                                      " " + audio),
                  0)
            << Slurp(folder_ / (std::string(c.name) + ".log"));
        const std::string bytes = Slurp(audio);
        // 3 s of frames and the second after the last arrival, 160 samples
        // per 20 ms request.
        EXPECT_EQ(bytes.size() % 320, 0u);
        // On a mismatch the actual hash is printed in hexadecimal, the form the table uses.
        EXPECT_EQ(Hash(bytes), c.hash) << std::hex << Hash(bytes);
        const auto report = nlohmann::json::parse(Slurp(json));
        // 3 s of 20 ms frames.
        EXPECT_EQ(report["frames_sent"].get<int>(), 150);
        EXPECT_EQ(report["frames_lost"].get<int>(), c.lost);
        EXPECT_EQ(report["frames_late"].get<int>(), c.late);
        EXPECT_EQ(report["concealed_chunks"].get<int>(), c.concealed);
        EXPECT_EQ(report["scaled_frames"].get<int>(), c.scaled);
        EXPECT_EQ(report["underruns"].get<int>(), c.underruns);
        // The table gives the mean to one decimal, so the tolerance is half a unit of that digit.
        EXPECT_NEAR(report["mean_delay_ms"].get<double>(), c.meanDelayMs, 0.05);
        EXPECT_EQ(report["p95_delay_ms"].get<int>(), c.p95DelayMs);
        // Every frame put is accounted for once.
        EXPECT_EQ(report["frames_put"].get<int>(), 150 - c.lost);
        // In "jitter", for example, 150 frames are put and 2 are late, so the buffered and dropped
        // ones must add up to 148.
        EXPECT_EQ(report["frames_buffered"].get<int>() + report["frames_late"].get<int>() +
                      report["frames_dropped"].get<int>(),
                  report["frames_put"].get<int>());
        // The same replay again, as WAV and with an application header on
        // the wire: the same samples behind a 44-byte header.
        const std::string wav = Out(std::string(c.name) + ".wav");
        // The suffix gives this run a log of its own.
        ASSERT_EQ(Playout(std::string(c.name) + "-wav",
                          "--header-bytes 12 " + Scenario(c.name) + " " + Payload() + " " + wav),
                  0);
        EXPECT_EQ(Slurp(wav).substr(44), bytes);
    }
}

// The generator: the trace it writes replays to the same audio, and the
// statistics line says what the model asked for.
TEST_F(PlayoutReplayTest, GeneratedTraceReplaysTheSame) {
    // The fixed seed makes the generated losses and delays repeatable, so the bounds below can't
    // fail by chance from run to run.
    const std::string model =
        "--generate --duration-ms 20000 --loss 5 --burst 3 --jitter 40 "
        "--seed 9 --reorder ";
    ASSERT_EQ(Playout("generated", model + "--write-trace " + Out("made.csv") + " --json " +
                                       Out("made.json") + " " + Payload() + " " + Out("made.raw")),
              0)
        << Slurp(folder_ / "generated.log");
    // The duration is given again because a trace otherwise sets the length by its last arrival,
    // and the two outputs could then differ in size.
    ASSERT_EQ(Playout("replayed", "--duration-ms 20000 " + Out("made.csv") + " " + Payload() + " " +
                                      Out("replayed.raw")),
              0);
    EXPECT_EQ(Slurp(Out("made.raw")), Slurp(Out("replayed.raw")));
    // 1000 requests of 320 bytes, 320000 in all.
    EXPECT_EQ(Slurp(Out("made.raw")).size(), 20000u / 20 * 320);
    const auto report = nlohmann::json::parse(Slurp(Out("made.json")));
    EXPECT_EQ(report["frames_sent"].get<int>(), 1000);
    // Five per cent of 1000 frames is 50; the wide bounds leave room for losses that come in
    // bursts.
    EXPECT_GT(report["frames_lost"].get<int>(), 20);
    EXPECT_LT(report["frames_lost"].get<int>(), 100);
    EXPECT_GT(report["concealed_chunks"].get<int>(), 0);
    EXPECT_FALSE(report["quality_reports"].empty());  // one per 10 s
    EXPECT_NE(Slurp(folder_ / "generated.log").find("playout delay: mean"), std::string::npos);
}

TEST_F(PlayoutReplayTest, ArgumentErrorsAreRefusedWithTheirReason) {
    // The bad field is on the third line, and the expected "bad.csv:3:" shows that comment lines
    // count. These temporary streams close at the end of their statements, so the files are
    // complete before the tool reads them.
    std::ofstream(folder_ / "bad.csv") << "# a comment\n0,0,40\n1,20,abc\n";
    // The frame is sent at 100 and arrives at 40.
    std::ofstream(folder_ / "early.csv") << "0,100,40\n";
    // A frame of this payload takes 80 bytes, so 100 bytes end 20 bytes into the second one.
    std::ofstream(folder_ / "short.g726") << std::string(100, 'x');
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"bad_line", Out("bad.csv") + " " + Payload() + " " + Out("o.raw"), 2, "bad.csv:3:"},
        {"arrival_before_send", Out("early.csv") + " " + Payload() + " " + Out("o.raw"), 2,
         "early.csv:1: an arrival before the frame was sent"},
        {"missing_trace", Out("none.csv") + " " + Payload() + " " + Out("o.raw"), 2, "no file"},
        {"missing_payload", Scenario("steady") + " " + Out("none.g726") + " " + Out("o.raw"), 2,
         "no file"},
        {"unknown_codec", "--codec 5 " + Scenario("steady") + " " + Payload() + " " + Out("o.raw"),
         2, "--codec"},
        {"payload_ends_inside_a_frame",
         Scenario("steady") + " " + Out("short.g726") + " " + Out("o.raw"), 2, "inside"},
        {"output_is_the_payload", Scenario("steady") + " " + Payload() + " " + Payload(), 2, ""},
        {"generator_option_without_generate",
         "--loss 5 " + Scenario("steady") + " " + Payload() + " " + Out("o.raw"), 2, "--generate"},
        {"two_files_without_generate", Payload() + " " + Out("o.raw"), 2, "TRACE PAYLOAD OUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Playout(c.name, c.arguments), c.exitCode);
        const std::string log = Slurp(folder_ / (std::string(c.name) + ".log"));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Nothing removes o.raw between rows, so one row that wrote it would make the rows after
        // it fail as well.
        EXPECT_FALSE(fs::exists(Out("o.raw")));
    }
    // 296 frames of 80 bytes.
    EXPECT_EQ(Slurp(Payload()).size(), 23680u);  // the refused output left the input alone
}

}  // namespace
