// The tonvel tool as a user meets it: each case runs the installed-shape
// programs in a folder of its own with a few input files, and checks the
// exit code, a fragment of stderr, and the output (its bytes, a reference
// file it must equal, or that there is none). Inputs must come out of every
// case untouched, and no temporary file may stay behind.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/exec_tool.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so a caller that needs the file
// to exist has to notice the emptiness itself.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ASSERT_TRUE returns from the function it stands in, which is why this helper returns void. The
// failure is recorded, but the caller carries on after it.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A WAV file of `frames` silent frames, written by hand so that any rate,
// sample format and channel count can be had.
void WriteWav(const fs::path& path, std::uint32_t rateHz, std::uint16_t formatTag,
              std::uint16_t bits, std::uint32_t frames) {
    // The file is mono, so a frame is one sample of `bits` bits. The product is taken before the
    // division: 1000 frames of 64 bits give 64000 / 8 = 8000 bytes.
    const std::uint32_t dataBytes = frames * bits / 8;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + dataBytes);
    const auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(four[i]));
    };
    // Appends the low `count` bytes of the value, least significant first, as RIFF wants them. The
    // rate 12345 is 0x3039 and goes out as 39 30 00 00.
    const auto number = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    text("RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes in all, so the 44-byte header
    // counts for 36 here.
    number(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    // The length of the format fields that follow, 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes. A field added
    // below would have to be counted here and in the 36 above.
    number(16, 4);
    number(formatTag, 2);
    // One channel. The byte rate and the frame size below rest on this, since neither multiplies
    // by a channel count.
    number(1, 2);
    number(rateHz, 4);
    // Bytes per second: 8000 Hz at 64 bits gives 512000 / 8 = 64000.
    number(rateHz * bits / 8, 4);
    number(bits / 8, 2);
    number(bits, 2);
    text("data");
    number(dataBytes, 4);
    // Zero bytes are silence both as 16-bit integers and as 64-bit floats, the two formats the
    // fixtures ask for.
    bytes.resize(bytes.size() + dataBytes, 0);
    WriteFile(path, bytes);
}

std::string ReadText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// What one run of the tool left behind. RunTool fills `stdoutBytes` only when it captured standard
// output itself, so after a redirected run an empty vector says nothing about what was written.
struct TRun {
    int exitCode = -1;
    std::string stderrText;
    std::vector<std::uint8_t> stdoutBytes;
};

// Runs the tool in `folder` with `stdinFile` (or nothing) as standard input
// and standard output captured, or sent to `stdoutFile` when one is given.
TRun RunTool(const fs::path& folder, const std::vector<std::string>& args,
             const std::string& stdinFile = {}, const std::string& stdoutFile = {}) {
    // The capture files lie in `folder`, which the callers give as an absolute path, so the child
    // can still open them after its chdir. Their odd names keep them apart from the files the
    // cases name.
    const fs::path out = stdoutFile.empty() ? folder / "..stdout" : fs::path(stdoutFile);
    const fs::path err = folder / "..stderr";
    const pid_t child = fork();
    // From here to the exec the child is a copy of the test process. It leaves through _exit, not
    // exit, so that the parent's exit handlers and unflushed output are not run a second time. 127
    // matches none of the exit codes the cases expect.
    if (child == 0) {
        // The working directory changes before the files are opened, and the relative names in
        // `args` then resolve inside the folder, as they would for a user standing there.
        if (chdir(folder.c_str()) != 0) _exit(127);
        // With no input file the tool reads an immediate end of file from /dev/null, and so cannot
        // hang waiting for the terminal of whoever runs the tests.
        const int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
        // A target named by the caller is opened without O_CREAT or O_TRUNC, so it must exist
        // already. That suits a device such as /dev/full, and a mistyped name fails with 127
        // instead of making a stray file.
        const int o = stdoutFile.empty() ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                         : open(out.c_str(), O_WRONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(127);
        // The exec keeps descriptors 0, 1 and 2, so the tool finds the chosen files as its
        // standard streams.
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        tonvel::test::ExecTool(TONVEL_TOOL_PATH, args);
    }
    int status = 0;
    // The capture files are read after the child has ended, when their contents are complete.
    waitpid(child, &status, 0);
    TRun run;
    // WEXITSTATUS means something only after a normal exit. A death by signal becomes 128 plus its
    // number, as shells report it: signal 11 gives 139, which no case can take for an expected 0,
    // 1 or 2.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.stderrText = ReadText(err);
    // The capture is removed once read. Some runs work in the fixtures folder itself, and a file
    // left there would be copied into the folder of each case.
    if (stdoutFile.empty()) {
        run.stdoutBytes = ReadFile(out);
        fs::remove(out);
    }
    fs::remove(err);
    return run;
}

// Inputs every case finds in its folder, made once from the project's data
// with the tool itself.
class ToolCases : public ::testing::Test {
protected:
    // Static because SetUpTestSuite runs once for the whole suite and each test gets its own
    // fixture object. The tests share this folder, so whatever one of them leaves at its top level
    // is seen by those that run later.
    static fs::path fixtures_;

    static void SetUpTestSuite() {
        // The process id keeps test programs running at the same time out of each other's folder.
        fixtures_ = fs::temp_directory_path() / ("tonvel-tool-cases-" + std::to_string(getpid()));
        fs::create_directories(fixtures_);
        const fs::path data = TONVEL_DATA_DIR;
        // copy_file throws when its target exists, so this setup relies on starting with a folder
        // that does not hold these files yet.
        fs::copy_file(data / "speech_fox_8k_s16le.raw", fixtures_ / "speech8k.raw");
        fs::copy_file(data / "speech_16k_s16le.raw", fixtures_ / "speech16k.raw");
        fs::copy_file(data / "mic_48k_float.wav", fixtures_ / "mic.wav");
        // Order matters from here on: each decode reads what an encode before it wrote. The
        // results become the references for the SameAs cases, which therefore compare the tool
        // with itself under other names and streams, not with an independent codec.
        ASSERT_EQ(RunTool(fixtures_, {"encode", "4", "speech8k.raw", "fox.g726"}).exitCode, 0);
        ASSERT_EQ(RunTool(fixtures_, {"encode", "11", "speech16k.raw", "speech.silk"}).exitCode, 0);
        ASSERT_EQ(RunTool(fixtures_, {"decode", "11", "speech.silk", "speech-silk.raw"}).exitCode,
                  0);
        ASSERT_EQ(RunTool(fixtures_, {"decode", "4", "fox.g726", "fox-g726.raw"}).exitCode, 0);

        // The damaged streams below are cut from this good one. In the file each packet is a
        // two-byte length, low byte first, followed by that many payload bytes.
        const std::vector<std::uint8_t> silk = ReadFile(fixtures_ / "speech.silk");
        // One byte after the last packet is too short even for a length field, so the 133 packets
        // before it are intact and the decoded audio should equal the clean one.
        std::vector<std::uint8_t> stray = silk;
        stray.push_back(0x5A);
        WriteFile(fixtures_ / "stray.silk", stray);
        // Packet 50 replaced by a zero-length (lost) packet, and by one whose
        // first byte announces no SILK packet at all.
        std::size_t at = 0;
        // Hops from length field to length field. With payloads of 40 and 38 bytes, `at` goes 0,
        // 42, 82. After 50 hops it stands on the length field of packet 50, counted from zero,
        // with 50 whole packets before it.
        for (int packet = 0; packet < 50; ++packet) at += 2 + (silk[at] | (silk[at + 1] << 8));
        const std::size_t length = silk[at] | (silk[at + 1] << 8);
        // The stream up to the chosen packet is copied as it is.
        // ConcealmentLeavesTheFramesBeforeTheLossAlone depends on these first 50 packets being the
        // same as in the clean stream.
        std::vector<std::uint8_t> lost(silk.begin(),
                                       silk.begin() + static_cast<std::ptrdiff_t>(at));
        // A length of zero takes the packet's place, and the copy below resumes past the old
        // length field and payload. The stream still holds 133 entries, which is why its decoded
        // size is expected to be that of the clean stream.
        lost.push_back(0);
        lost.push_back(0);
        lost.insert(lost.end(), silk.begin() + static_cast<std::ptrdiff_t>(at + 2 + length),
                    silk.end());
        WriteFile(fixtures_ / "lost.silk", lost);
        std::vector<std::uint8_t> refused = silk;
        // Two bytes past `at` is the first payload byte. The length field is left alone, so the
        // packets after this one are still found where they should be.
        refused[at + 2] = 0xFC;
        WriteFile(fixtures_ / "refused.silk", refused);
        // The last length field now promises five bytes more than the file holds, so the stream
        // ends inside its last packet.
        std::vector<std::uint8_t> cut(silk.begin(), silk.end() - 5);
        WriteFile(fixtures_ / "cut.silk", cut);

        // One byte more than a whole number of 16-bit samples. The case that encodes this file
        // expects a message about it and the same payload as from the unmodified speech.
        std::vector<std::uint8_t> odd = ReadFile(fixtures_ / "speech8k.raw");
        odd.push_back(0x11);
        WriteFile(fixtures_ / "odd.raw", odd);
        // 48 kHz stereo 16-bit with three bytes of a fourth-byte frame at the end.
        std::vector<std::uint8_t> device(48000 / 100 * 4 * 7 + 3, 0);
        // Writes the low byte of each 16-bit sample and leaves the high byte zero, which gives a
        // varied but quiet signal with values from 0 to 255.
        for (std::size_t i = 0; i + 1 < device.size(); i += 2)
            device[i] = static_cast<std::uint8_t>(i * 37);
        WriteFile(fixtures_ / "device48k.raw", device);
        // Format tag 1 is integer PCM and 3 is IEEE float. Each file has one property the
        // converter refuses, the rate in the first and the 64-bit samples in the second, so that
        // each message can be tested alone.
        WriteWav(fixtures_ / "rate12345.wav", 12345, 1, 16, 1000);
        WriteWav(fixtures_ / "double.wav", 8000, 3, 64, 1000);
    }

    // Takes the case folders and the permissions folder along, since both are made inside this
    // one.
    static void TearDownTestSuite() { fs::remove_all(fixtures_); }
};

// The definition the static member needs. The path is empty until SetUpTestSuite assigns it, so it
// must not be used to build anything before the suite starts.
fs::path ToolCases::fixtures_;

// What to demand of the output: that it does not exist, that it has a given size, or that it
// equals a fixture. Unchecked makes no demand on a file, but when the output is standard output
// the test still wants it not to be empty.
enum class EOutput { None, Bytes, SameAs, Unchecked };

// One row of the table below. The rows are filled by position, so a new field belongs at the end:
// placed earlier, it would shift the values of the rows that reach past it. Rows that need a late
// field spell out the defaults before it.
struct TCase {
    // Also the name of the case's folder, so it must be unique and fit for a file name. Two rows
    // with one name would meet in the same folder, and copying the fixtures there a second time
    // would throw.
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Looked for anywhere in stderr. An empty fragment is found in any text, so such a row puts no
    // condition on the messages.
    const char* stderrFragment;
    const char* output = nullptr;  // file to check; "-" is standard output
    EOutput expect = EOutput::Unchecked;
    std::size_t bytes = 0;                                   // for Bytes
    const char* sameAs = nullptr;                            // for SameAs: a fixture's name
    const char* stdinFile = nullptr;                         // a fixture fed to standard input
    // Runs after the fixtures are copied in and before the tool starts, so it can link to them or
    // add files and folders beside them.
    std::function<void(const fs::path&)> prepare = nullptr;  // extra setup in the case's folder
    // Read before and after the run and compared byte for byte. It is meant for inputs named again
    // as the output and for an old output that a failing command must keep.
    const char* unchanged = nullptr;   // a file that must come out as it went in
    // Given to RunTool as it stands, not joined to the case's folder, and opened without being
    // created.
    const char* stdoutFile = nullptr;  // where standard output goes instead of being captured
};

// 296 G.726 frames of 160 samples; 133 SILK 16 kHz frames of 320 samples.
constexpr std::size_t kFoxPcmBytes = 296 * 160 * 2;
// 133 * 320 * 2 = 85120 bytes. The cases with a lost, refused or cut packet expect this full size,
// because a concealed frame must take up as much time as a decoded one.
constexpr std::size_t kSilkPcmBytes = 133 * 320 * 2;
// The size of a plain PCM header, as WriteWav lays it out too. The WAV case expects exactly this
// much on top of the samples, so an extra chunk in the tool's output would fail it.
constexpr std::size_t kWavHeaderBytes = 44;

const std::vector<TCase>& Cases() {
    // Built on the first call and kept for the life of the program, so the reference returned
    // stays valid and the lambdas in the rows are made once.
    static const std::vector<TCase> cases = {
        // Conventions.
        {"help", {"help"}, 0, "", "-", EOutput::Unchecked},
        {"help_on_a_file_command", {"help", "encode"}, 0, "", "-", EOutput::Unchecked},
        {"command_help", {"convert", "to-device", "--help"}, 0, "", "-", EOutput::Unchecked},
        {"version_flag", {"--version"}, 0, "", "-", EOutput::Unchecked},
        {"unknown_command", {"bogus"}, 2, "Usage: tonvel"},
        {"missing_arguments", {"encode", "4"}, 2, "Usage: tonvel encode"},
        {"codec_not_a_number",
         {"encode", "4x", "speech8k.raw", "o.bin"},
         2,
         "codec '4x'",
         "o.bin",
         EOutput::None},
        {"codec_not_spoken",
         {"encode", "5", "speech8k.raw", "o.bin"},
         2,
         "codec '5' is not 4 (G.726",
         "o.bin",
         EOutput::None},
        // 2^32 + 4: a codec id is 32 bits, so this is not codec 4.
        {"codec_beyond_32_bits",
         {"decode", "4294967300", "speech8k.raw", "o.raw"},
         2,
         "codec '4294967300'",
         "o.raw",
         EOutput::None},
        {"help_on_nothing", {"help", "nothing"}, 2, "no command 'nothing'"},

        // An output that is the input, by any path.
        {"output_is_input",
         {"encode", "4", "speech8k.raw", "speech8k.raw"},
         2,
         "is the input",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         nullptr,
         "speech8k.raw"},
        {"output_is_input_by_another_path",
         {"encode", "4", "speech8k.raw", "./sub/../speech8k.raw"},
         2,
         "is the input",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { fs::create_directory(d / "sub"); },
         "speech8k.raw"},
        {"output_is_input_through_a_link",
         {"encode", "4", "speech8k.raw", "link.raw"},
         2,
         "is the input",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { fs::create_symlink("speech8k.raw", d / "link.raw"); },
         "speech8k.raw"},
        {"output_is_input_through_a_hard_link",
         {"convert", "from-device", "mic.wav", "hard.wav"},
         2,
         "is the input",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { fs::create_hard_link(d / "mic.wav", d / "hard.wav"); },
         "mic.wav"},
        {"convert_output_is_input",
         {"convert", "from-device", "mic.wav", "mic.wav"},
         2,
         "is the input",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         nullptr,
         "mic.wav"},
        {"output_is_standard_input",
         {"encode", "4", "-", "speech8k.raw"},
         2,
         "is the input (standard input)",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         "speech8k.raw",
         nullptr,
         "speech8k.raw"},

        // Write errors are failures, and a failed command keeps the old file.
        {"encode_to_a_full_disk", {"encode", "4", "speech8k.raw", "/dev/full"}, 1, "No space left"},
        {"decode_to_a_full_disk", {"decode", "11", "speech.silk", "/dev/full"}, 1, "No space left"},
        {"from_device_to_a_full_disk",
         {"convert", "from-device", "mic.wav", "/dev/full"},
         1,
         "No space left"},
        {"to_device_to_a_full_disk",
         {"convert", "to-device", "speech8k.raw", "/dev/full", "--format", "44100:2:s16"},
         1,
         "No space left"},
        {"standard_output_to_a_full_disk",
         {"version"},
         1,
         "cannot write standard output",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         "/dev/full"},
        {"failure_keeps_the_old_output",
         {"encode", "10", "mic.wav", "old.bin"},
         1,
         "takes mono at 12000 Hz",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { std::ofstream(d / "old.bin") << "keep me"; },
         "old.bin"},
        {"missing_input_writes_nothing",
         {"decode", "4", "absent.g726", "o.raw"},
         1,
         "cannot open absent.g726",
         "o.raw",
         EOutput::None},
        {"output_in_a_missing_folder",
         {"encode", "4", "speech8k.raw", "no/such/o.bin"},
         1,
         "cannot create"},

        // Damaged and lossy payload streams keep their timeline.
        {"stray_byte_keeps_the_audio",
         {"decode", "11", "stray.silk", "o.raw"},
         1,
         "1 stray byte after packet 133",
         "o.raw",
         EOutput::SameAs,
         0,
         "speech-silk.raw"},
        {"cut_last_packet_is_concealed",
         {"decode", "11", "cut.silk", "o.raw"},
         1,
         "the stream ends inside packet 133",
         "o.raw",
         EOutput::Bytes,
         kSilkPcmBytes},
        {"lost_packet_is_concealed",
         {"decode", "11", "lost.silk", "o.raw"},
         0,
         "1 lost frame concealed",
         "o.raw",
         EOutput::Bytes,
         kSilkPcmBytes},
        {"refused_packet_is_concealed",
         {"decode", "11", "refused.silk", "o.raw"},
         1,
         "1 refused frame concealed",
         "o.raw",
         EOutput::Bytes,
         kSilkPcmBytes},
        {"g726_round_trip_to_wav",
         {"decode", "4", "fox.g726", "o.WAV"},
         0,
         "47360 samples at 8000 Hz",
         "o.WAV",
         EOutput::Bytes,
         kFoxPcmBytes + kWavHeaderBytes},

        // Names: "-" is a stream, ".wav" in any case is WAV, a payload is never WAV.
        {"encode_to_standard_output",
         {"encode", "4", "speech8k.raw", "-"},
         0,
         "encoded 296 frames",
         "-",
         EOutput::SameAs,
         0,
         "fox.g726"},
        {"streams_in_and_out",
         {"decode", "4", "-", "-"},
         0,
         "decoded 296 frames",
         "-",
         EOutput::SameAs,
         0,
         "fox-g726.raw",
         "fox.g726"},
        {"encode_from_standard_input",
         {"encode", "4", "-", "o.bin"},
         0,
         "encoded 296 frames",
         "o.bin",
         EOutput::SameAs,
         0,
         "fox.g726",
         "speech8k.raw"},
        {"payload_output_named_wav",
         {"encode", "4", "speech8k.raw", "o.Wav"},
         2,
         "payload stream",
         "o.Wav",
         EOutput::None},
        {"payload_input_named_wav",
         {"decode", "4", "mic.wav", "o.raw"},
         2,
         "payload stream",
         "o.raw",
         EOutput::None},
        {"odd_trailing_byte_is_reported",
         {"encode", "4", "odd.raw", "o.bin"},
         0,
         "half a sample",
         "o.bin",
         EOutput::SameAs,
         0,
         "fox.g726"},
        {"part_frame_is_reported",
         {"convert", "from-device", "device48k.raw", "o.raw", "--format", "48000:2:s16"},
         0,
         "3 bytes, less than one 4-byte frame",
         "o.raw",
         EOutput::Bytes,
         7 * 80 * 2},

        // Formats parse strictly, and a WAV's header rules.
        {"format_disagrees_with_wav",
         {"convert", "from-device", "mic.wav", "o.wav", "--format", "8000:1:s16"},
         2,
         "which says 48000:2:f32",
         "o.wav",
         EOutput::None},
        {"format_agrees_with_wav",
         {"convert", "from-device", "mic.wav", "o.raw", "--format", "48000:2:f32"},
         0,
         "frames of 48000:2:f32",
         "o.raw",
         EOutput::Unchecked},
        {"raw_device_input_needs_a_format",
         {"convert", "from-device", "device48k.raw", "o.raw"},
         2,
         "a raw input needs --format",
         "o.raw",
         EOutput::None},
        {"rate_with_trailing_letters",
         {"convert", "from-device", "device48k.raw", "o.raw", "--format", "48000abc:2:s16"},
         2,
         "the rate '48000abc' is not one of 8000, 11025",
         "o.raw",
         EOutput::None},
        {"rate_not_accepted",
         {"convert", "to-device", "speech8k.raw", "o.raw", "--format", "12345:2:s16"},
         2,
         "is not one of 8000",
         "o.raw",
         EOutput::None},
        {"channels_with_trailing_letters",
         {"convert", "to-device", "speech8k.raw", "o.raw", "--format", "48000:2xyz:s16"},
         2,
         "the channel count '2xyz'",
         "o.raw",
         EOutput::None},
        {"no_channels",
         {"convert", "to-device", "speech8k.raw", "o.raw", "--format", "48000:0:s16"},
         2,
         "the channel count '0'",
         "o.raw",
         EOutput::None},
        {"unknown_sample_kind",
         {"convert", "to-device", "speech8k.raw", "o.raw", "--format", "48000:2:s17"},
         2,
         "the sample kind 's17' is not one of u8, s16",
         "o.raw",
         EOutput::None},
        {"to_device_wav",
         {"convert", "to-device", "speech8k.raw", "o.wav", "--format", "16000:1:s16"},
         0,
         "-> 94404 frames of 16000:1:s16",
         "o.wav",
         EOutput::Unchecked},

        // A call refuses what no network or call can be, naming the option,
        // before it makes its output folder.
        {"call_delay_beyond_ten_minutes",
         {"call", "--delay", "600001", "--output", "o"},
         2,
         "--delay 600001: at most 600000 ms",
         "o",
         EOutput::None},
        {"call_delay_that_wrapped_with_its_jitter",
         {"call", "--delay", "4294967295", "--jitter", "100", "--output", "o"},
         2,
         "--delay 4294967295: at most 600000 ms",
         "o",
         EOutput::None},
        {"call_jitter_beyond_ten_minutes",
         {"call", "--jitter", "600001", "--output", "o"},
         2,
         "--jitter 600001: at most 600000 ms",
         "o",
         EOutput::None},
        {"call_duration_not_a_number",
         {"call", "--duration", "nan", "--output", "o"},
         2,
         "--duration: 'nan' is not a finite number",
         "o",
         EOutput::None},
        {"call_duration_negative_not_a_number",
         {"call", "--duration", "-nan", "--output", "o"},
         2,
         "--duration: '-nan' is not a finite number",
         "o",
         EOutput::None},
        {"call_duration_far_below_a_frame",
         {"call", "--duration", "0.0001", "--output", "o"},
         2,
         "--duration 0.0001: a call lasts at least one 20 ms frame",
         "o",
         EOutput::None},
        {"call_duration_just_below_a_frame",
         {"call", "--duration", "0.0199", "--output", "o"},
         2,
         "--duration 0.0199: a call lasts at least one 20 ms frame",
         "o",
         EOutput::None},
        {"call_loss_not_a_number",
         {"call", "--loss", "nan", "--output", "o"},
         2,
         "--loss: 'nan' is not a finite number",
         "o",
         EOutput::None},
        {"call_burst_not_a_number",
         {"call", "--burst", "NaN", "--output", "o"},
         2,
         "--burst: 'NaN' is not a finite number",
         "o",
         EOutput::None},
        {"call_echo_gain_not_a_number",
         {"call", "--echo-gain", "nan", "--output", "o"},
         2,
         "--echo-gain: 'nan' is not a finite number",
         "o",
         EOutput::None},
        {"call_noise_not_a_number",
         {"call", "--noise", "nan", "--output", "o"},
         2,
         "--noise: 'nan' is not a finite number",
         "o",
         EOutput::None},
        {"call_memory_every_not_a_number",
         {"call", "--memory-every", "nan", "--output", "o"},
         2,
         "--memory-every nan: from 0.001 s to a day",
         "o",
         EOutput::None},

        {"empty_format_to_device",
         {"convert", "to-device", "speech8k.raw", "o.raw", "--format", ""},
         2,
         "the format is empty",
         "o.raw",
         EOutput::None},
        {"empty_format_from_device",
         {"convert", "from-device", "device48k.raw", "o.raw", "--format", ""},
         2,
         "the format is empty",
         "o.raw",
         EOutput::None},

        // Messages name what is wrong with a file.
        {"wav_at_a_rate_no_device_has",
         {"convert", "from-device", "rate12345.wav", "o.raw"},
         1,
         "rate12345.wav is at 12345 Hz; the converter takes 8000, 11025",
         "o.raw",
         EOutput::None},
        {"wav_at_a_rate_to_device",
         {"convert", "to-device", "rate12345.wav", "o.raw", "--format", "48000:2:s16"},
         1,
         "rate12345.wav is at 12345 Hz with 1 channel; to-device takes 8000 Hz mono",
         "o.raw",
         EOutput::None},
        {"wav_samples_no_device_has",
         {"convert", "from-device", "double.wav", "o.raw"},
         1,
         "double.wav is not device audio: its samples are 64 bit float",
         "o.raw",
         EOutput::None},
        {"missing_wav_input",
         {"convert", "from-device", "absent.wav", "o.raw"},
         1,
         "cannot open absent.wav: No such file or directory",
         "o.raw",
         EOutput::None},
        {"wav_input_is_a_directory",
         {"convert", "from-device", "folder.wav", "o.raw"},
         1,
         "folder.wav is a directory, not a file",
         "o.raw",
         EOutput::None,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { fs::create_directory(d / "folder.wav"); }},
        {"input_is_a_directory",
         {"encode", "4", "folder", "o.bin"},
         1,
         "folder is a directory, not a file",
         "o.bin",
         EOutput::None,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { fs::create_directory(d / "folder"); }},
        {"output_is_a_directory",
         {"encode", "4", "speech8k.raw", "folder"},
         1,
         "the output folder is a directory",
         nullptr,
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) { fs::create_directory(d / "folder"); }},
        {"call_output_folder_named_nothing",
         {"call", "--duration", "0.2", "--output", ""},
         2,
         "the output folder's name (--output) is empty"},

        // A trace as CSV writers save it, read by the call as by the playout.
        {"call_trace_with_a_mark_and_a_header",
         {"call", "--duration", "0.2", "--no-wav", "--trace-ab", "t.csv", "--output", "out"},
         0,
         "report in out/report.html",
         "out/report.json",
         EOutput::Unchecked,
         0,
         nullptr,
         nullptr,
         [](const fs::path& d) {
             // The three escaped bytes are the UTF-8 byte order mark, followed by a header line
             // and two rows, the second with its last field empty. A hex escape runs on for as
             // long as hex digits follow. It ends here because `s` is not one, and a header
             // starting with a letter from a to f would be swallowed.
             std::ofstream(d / "t.csv") << "\xEF\xBB\xBFseq,send_ms,arrival_ms\n0,0,40\n1,20,\n";
         }},
    };
    return cases;
}

// One test runs the whole table. Its checks on a run are EXPECTs, so a failing case does not keep
// the rest from running.
TEST_F(ToolCases, EachCaseGivesItsExitCodeMessageAndOutput) {
    for (const TCase& c : Cases()) {
        // Adds the case's name to each failure below, which would otherwise point at the same few
        // lines whichever row caused it.
        SCOPED_TRACE(c.name);
        // Each case works on copies in a folder of its own, so neither its outputs nor damage to
        // an input can reach another case.
        const fs::path folder = fixtures_ / "cases" / c.name;
        fs::create_directories(folder);
        // The walk does not descend, and it skips directories. That keeps out `cases` itself,
        // which lies in the folder being walked, and the folder of the permissions test.
        for (const auto& entry : fs::directory_iterator(fixtures_))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), folder / entry.path().filename());
        if (c.prepare) c.prepare(folder);
        // Read after `prepare`, because the file to be kept may be one that `prepare` has just
        // made, as `old.bin` is in failure_keeps_the_old_output.
        const std::vector<std::uint8_t> before =
            c.unchanged ? ReadFile(folder / c.unchanged) : std::vector<std::uint8_t>{};
        std::vector<std::string> args = c.args;

        // The input fixture becomes a full path into the case's folder. A row without one passes
        // an empty string, which RunTool takes as no input.
        const TRun run =
            RunTool(folder, args, c.stdinFile ? (folder / c.stdinFile).string() : std::string(),
                    c.stdoutFile ? c.stdoutFile : std::string());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        EXPECT_NE(run.stderrText.find(c.stderrFragment), std::string::npos) << run.stderrText;
        const bool toStdout = c.output && std::string(c.output) == "-";
        // Left out when the output went to a given target, since nothing was captured then and the
        // check would pass without testing anything.
        if (!toStdout && !c.stdoutFile) {
            EXPECT_TRUE(run.stdoutBytes.empty())
                << "stdout carries data only when it is the output";
        }
        // For a standard output row the path built here names nothing and is not read. The
        // captured bytes are used in its place.
        if (c.output && c.expect != EOutput::Unchecked) {
            const fs::path output = folder / c.output;
            if (c.expect == EOutput::None) {
                // Holds for folders as well as files: a refused call must not have made its output
                // folder `o`.
                EXPECT_FALSE(fs::exists(output));
            } else {
                const std::vector<std::uint8_t> got = toStdout ? run.stdoutBytes : ReadFile(output);
                if (c.expect == EOutput::Bytes) {
                    EXPECT_EQ(got.size(), c.bytes);
                }
                if (c.expect == EOutput::SameAs) {
                    // Compared inside EXPECT_TRUE so that a mismatch prints the reference's name
                    // and not tens of thousands of byte values.
                    EXPECT_TRUE(got == ReadFile(folder / c.sameAs)) << "differs from " << c.sameAs;
                }
            }
        }
        // The help and version rows end up here. Their wording is free to change, but they must
        // print something.
        if (toStdout && c.expect == EOutput::Unchecked) {
            EXPECT_FALSE(run.stdoutBytes.empty());
        }
        if (c.unchanged) {
            EXPECT_TRUE(ReadFile(folder / c.unchanged) == before) << c.unchanged << " was changed";
        }
        // Looks through subfolders too, and after failed runs as well as good ones. A name
        // containing `.tonvel-` is taken for a temporary file that was left behind.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".tonvel-"), std::string::npos)
                << entry.path();
    }
}

// A concealed packet changes only what follows it: the frames before it
// decode exactly as in the clean stream.
TEST_F(ToolCases, ConcealmentLeavesTheFramesBeforeTheLossAlone) {
    // Works directly in the shared folder, where the streams and the clean decoding already are,
    // so it has to remove its own output at the end.
    const fs::path folder = fixtures_;
    ASSERT_EQ(RunTool(folder, {"decode", "11", "lost.silk", "lost.raw"}).exitCode, 0);
    const std::vector<std::uint8_t> clean = ReadFile(folder / "speech-silk.raw");
    const std::vector<std::uint8_t> lost = ReadFile(folder / "lost.raw");
    // An ASSERT because the comparisons below take no end for the second range. With a shorter
    // `lost` they would read past its end.
    ASSERT_EQ(lost.size(), clean.size());
    // The 50 packets before the replaced one give 320 samples of 2 bytes each, 32000 bytes in all.
    // The number must match the packet picked in SetUpTestSuite.
    constexpr std::size_t kBefore = 50 * 320 * 2;
    EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + kBefore, lost.begin()));
    // Shows that the loss did reach the decoder. Without this, a `lost.silk` equal to the clean
    // stream would pass the check above.
    EXPECT_FALSE(std::equal(clean.begin() + kBefore, clean.end(), lost.begin() + kBefore));
    // Otherwise the file would be copied into the case folders if the table test ran after this
    // one.
    fs::remove(folder / "lost.raw");
}

// A new output gets the permissions the user's umask gives; a replaced one
// keeps its own.
TEST_F(ToolCases, OutputsKeepTheirPermissions) {
    // A subfolder, so its files stay out of the copies made for the table's cases.
    const fs::path folder = fixtures_ / "permissions";
    fs::create_directories(folder);
    fs::copy_file(fixtures_ / "speech8k.raw", folder / "in.raw");
    { std::ofstream(folder / "kept.bin") << "old"; }
    // These are 0640, set explicitly and so not subject to the umask. Under the common umask of
    // 022 a new file gets 0644, so a replacement that did not take over the old permissions would
    // show.
    fs::permissions(folder / "kept.bin",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(RunTool(folder, {"encode", "4", "in.raw", "kept.bin"}).exitCode, 0);
    ASSERT_EQ(RunTool(folder, {"encode", "4", "in.raw", "new.bin"}).exitCode, 0);
    EXPECT_EQ(fs::status(folder / "kept.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The umask can be read only by setting it, so it is put back at once. The tool ran as a child
    // of this process and inherited the same mask.
    const mode_t mask = umask(0);
    umask(mask);
    // A umask of 022 gives 0666 & ~022 = 0644. The new file must have exactly these bits, not the
    // narrower ones that temporary files are often created with.
    EXPECT_EQ(static_cast<mode_t>(fs::status(folder / "new.bin").permissions()), 0666 & ~mask);
}

}  // namespace
