// `tonvel encode` and `tonvel decode`: a file of speech through one codec, 20 ms
// frame by frame, and back. The payload stream is the encoder's output frame
// after frame: G.726 frames back to back (80 bytes per 20 ms), SILK packets each
// behind a 2-byte little-endian length.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "codecs/codec_handling.h"
#include "tools/tonvel/audio_file.h"
#include "tools/tonvel/commands.h"

namespace tonvel::tool {

namespace {

// Turns a speech file into a codec payload stream and a payload stream back into audio. Both
// commands parse the same three arguments, start one CCodecHandling at 20 ms and read from it the
// sample rate, frame sizes and codec kind that steer the rest. The handling has to be started
// before those are asked for, and it is stopped once the last frame is through. Its buffers are
// reused from frame to frame, so each result is copied out before the next call. A frame that
// fails is counted and skipped, and turns the exit code to 1.
constexpr std::int32_t kFrameMs = 20;

struct TCodecArgs {
    std::int32_t codecId;
    std::string input;
    std::string output;
};

// argc counts the command's own name in argv[0], so 4 means codec, input and output; `what`
// describes the input in the usage line.
TCodecArgs ParseCodecArgs(int argc, char** argv, const char* what) {
    if (argc != 4) {
        throw std::runtime_error(std::string("usage: tonvel ") + argv[0] + " <codec 4|9|10|11> <" + what +
                                 " in> <out>");
    }
    char* end = nullptr;
    long codec = std::strtol(argv[1], &end, 10);
    // Checking the character where strtol stopped refuses text such as "9x", and an empty argument
    // gives 0, which is no listed codec.
    if (*end != 0 || (codec != 4 && (codec < 9 || codec > 11)))
        throw std::runtime_error("codec must be 4 (G.726) or 9, 10, 11 (SILK 8, 12, 16 kHz)");
    return {static_cast<std::int32_t>(codec), argv[2], argv[3]};
}

void StartCodec(NativeAudio::CCodecHandling& handling, std::int32_t codecId) {
    if (!handling.Start(codecId, kFrameMs, 0)) throw std::runtime_error("the codec did not start");
}

// Encodes one frame of exactly samples-per-frame samples; returns the payload length.
std::uint32_t EncodeFrame(NativeAudio::CCodecHandling& handling, const std::int16_t* frame) {
    // The payload goes behind the space kept for a header; RunEncode reads it back from the same
    // address.
    std::uint8_t* out = handling.EncodedBuffer() + handling.HeaderBytes();
    if (handling.State() == NativeAudio::CCodecHandling::EState::G726) {
        std::int32_t length = 0;
        NativeAudio::G726Encode(handling.G726Encoder(), frame,
                                static_cast<std::int32_t>(handling.SamplesPerFrame()), out, &length);
        return static_cast<std::uint32_t>(length);
    }
    auto& silk = handling.Silk();
    // In and out: the encoder is given the bytes left after the header space and replaces them
    // with the packet's length.
    auto room = static_cast<SKP_int16>(handling.EncodedCapacity() - handling.HeaderBytes());
    if (SKP_Silk_SDK_Encode(silk.encoderState.get(), &silk.encoderControl, frame,
                            static_cast<SKP_int>(handling.SamplesPerFrame()), out, &room) != 0)
        return 0;  // the frame is dropped, as on the capture path
    return static_cast<std::uint32_t>(room);
}

}  // namespace

int RunEncode(int argc, char** argv) {
    TCodecArgs args = ParseCodecArgs(argc, argv, "pcm or wav");
    NativeAudio::CCodecHandling handling;
    StartCodec(handling, args.codecId);
    const int rate = static_cast<int>(handling.SampleRateHz());
    TAudio audio = ReadAudio(args.input, rate);
    // There is no resampling or downmixing here, so a mismatch ends the run before anything is
    // written.
    if (audio.channels != 1 || audio.sampleRateHz != rate) {
        throw std::runtime_error("codec " + std::to_string(args.codecId) + " takes mono at " +
                                 std::to_string(rate) + " Hz; the input is " +
                                 std::to_string(audio.channels) + " channel(s) at " +
                                 std::to_string(audio.sampleRateHz) + " Hz (see tonvel convert)");
    }
    const std::size_t perFrame = handling.SamplesPerFrame();
    // The last partial frame is completed with silence.
    audio.samples.resize((audio.samples.size() + perFrame - 1) / perFrame * perFrame, 0);
    const bool silk = handling.State() == NativeAudio::CCodecHandling::EState::Silk;

    std::vector<std::uint8_t> stream;
    std::size_t frames = 0, dropped = 0;
    for (std::size_t at = 0; at < audio.samples.size(); at += perFrame, ++frames) {
        // The resize above made the size a multiple of perFrame, so a whole frame can be read at
        // every step. With 160 samples per frame, 250 samples become (250 + 159) / 160 = 2 frames,
        // 320 samples.
        std::uint32_t length = EncodeFrame(handling, audio.samples.data() + at);
        if (length == 0) {
            ++dropped;
            continue;
        }
        // SILK packets vary in length, so the decoder needs the prefix to find the next one. A
        // length of 300 is stored as 0x2C, 0x01. A dropped frame leaves no prefix either.
        if (silk) {
            stream.push_back(static_cast<std::uint8_t>(length & 0xFF));
            stream.push_back(static_cast<std::uint8_t>(length >> 8));
        }
        const std::uint8_t* payload = handling.EncodedBuffer() + handling.HeaderBytes();
        stream.insert(stream.end(), payload, payload + length);
    }
    handling.Stop();
    WriteBytes(args.output, stream);
    // Dropped frames count towards the duration, and the printed bit rate includes the SILK
    // prefixes, which add 2 bytes per 20 ms, or 0.8 kbit/s.
    double seconds = static_cast<double>(frames) * kFrameMs / 1000.0;
    std::printf("encoded %zu frames (%.2f s) with codec %d into %zu bytes (%.1f kbit/s)%s\n", frames,
                seconds, args.codecId, stream.size(),
                seconds > 0 ? static_cast<double>(stream.size()) * 8 / seconds / 1000 : 0.0,
                dropped ? (", " + std::to_string(dropped) + " frames dropped").c_str() : "");
    return dropped == 0 ? 0 : 1;
}

int RunDecode(int argc, char** argv) {
    TCodecArgs args = ParseCodecArgs(argc, argv, "payload stream");
    NativeAudio::CCodecHandling handling;
    StartCodec(handling, args.codecId);
    std::vector<std::uint8_t> stream = ReadBytes(args.input);
    const bool silk = handling.State() == NativeAudio::CCodecHandling::EState::Silk;

    TAudio audio;
    audio.sampleRateHz = static_cast<int>(handling.SampleRateHz());
    std::size_t frames = 0, failed = 0;
    for (std::size_t at = 0; at < stream.size(); ++frames) {
        // The fixed frame size serves G.726; for SILK the prefix replaces it.
        std::size_t length = handling.FrameBytes();
        if (silk) {
            if (stream.size() - at < 2) throw std::runtime_error("the stream ends inside a length prefix");
            length = stream[at] | (std::size_t{stream[at + 1]} << 8);
            at += 2;
        }
        // A stream cut short gives a shorter last frame instead of a read past the end: 200 bytes
        // in frames of 80 are decoded as 80, 80 and 40.
        length = std::min(length, stream.size() - at);
        std::int16_t* samples = nullptr;
        std::uint32_t count = 0;
        if (handling.DecodeFrame(stream.data() + at, static_cast<std::uint32_t>(length), &samples, &count)) {
            audio.samples.insert(audio.samples.end(), samples, samples + count);
        } else {
            ++failed;
        }
        // The step is taken for a refused frame too, which keeps the following frames aligned.
        // Nothing is put in the refused frame's place, so the output is shorter by it.
        at += length;
    }
    handling.Stop();
    WriteAudio(args.output, audio);
    std::printf("decoded %zu frames with codec %d into %zu samples at %d Hz%s\n", frames, args.codecId,
                audio.samples.size(), audio.sampleRateHz,
                failed ? (", " + std::to_string(failed) + " frames refused").c_str() : "");
    return failed == 0 ? 0 : 1;
}

}  // namespace tonvel::tool
