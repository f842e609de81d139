// `encode` and `decode`: a file of speech through one codec, 20 ms frame by
// frame, and back. Every payload frame gives exactly one frame of audio: a
// lost or refused SILK packet is concealed by the kit's lost-frame decode, so
// nothing after it moves in time.
#include <cstdio>
#include <stdexcept>
#include <string>

#include <tonvel/codecs.h>

#include "codecs/codec_handling.h"
#include "codecs/frame_encoding.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_error.h"
#include "tools/files/audio_io.h"
#include "tools/files/file_commands.h"
#include "tools/files/payload_stream.h"

namespace tonvel::tool {

namespace {

constexpr std::int32_t kFrameMs = 20;

// Starts the codec at 20 ms frames and gives its published row.
const NativeAudio::TCodecFormat& StartCodec(NativeAudio::CCodecHandling& handling,
                                            std::int32_t codecId) {
    const NativeAudio::TCodecFormat* format = NativeAudio::FindCodecFormat(codecId);
    if (!format || !handling.Start(codecId, kFrameMs, 0))
        throw std::runtime_error("the codec did not start");
    return *format;
}

// A variable-size codec's packets each go behind a length; a fixed-size
// codec's frames lie back to back.
bool IsLengthPrefixed(const NativeAudio::TCodecFormat& format) {
    // Both directions ask this one question: RunEncode lays the stream out by it and RunDecode
    // splits the stream by it, so the two must keep agreeing.
    return format.BytesPer20Ms == NativeAudio::kVariableBytes;
}

bool IsSilk(NativeAudio::CCodecHandling& handling) {
    return handling.State() == NativeAudio::CCodecHandling::EState::Silk;
}

// Encodes one frame of exactly samples-per-frame samples; returns the payload
// length, 0 when the encoder refused the frame.
// One frame in place of a packet that did not arrive or did not decode: the
// SILK kit's concealment, silence for G.726 (which has none).
void ConcealFrame(NativeAudio::CCodecHandling& handling, std::vector<std::int16_t>& audio) {
    // Whichever way is taken below, exactly this many samples are appended, which keeps the later
    // frames at their place in time.
    const std::size_t perFrame = handling.SamplesPerFrame();
    if (IsSilk(handling)) {
        auto& silk = handling.Silk();
        SKP_int16 frame[SKP_SILK_MAX_FRAME_SAMPLES];
        SKP_int16 written = 0;
        // The argument 1 is the SILK decoder's lost flag: with it the decoder needs no payload and
        // extends the sound from its own state. A result of another length than one frame is not
        // used.
        if (SKP_Silk_SDK_Decode(silk.decoderState.get(), &silk.decoderControl, 1, nullptr, 0, frame,
                                &written) == 0 &&
            static_cast<std::size_t>(written) == perFrame) {
            audio.insert(audio.end(), frame, frame + written);
            return;
        }
    }
    // Reached for a codec without concealment, and also when the SILK call fails or gives an
    // unexpected length.
    audio.insert(audio.end(), perFrame, 0);
}

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunEncode(const CLI::App& command, const TCodecOptions& options) {
    if (IsWavName(options.output))
        throw CUsageError(
            "the output " + options.output +
            " would hold a payload stream, not audio; give it a name that does not end in .wav");
    NativeAudio::CCodecHandling handling;
    const NativeAudio::TCodecFormat& format = StartCodec(handling, options.codecId);
    // Created before the input is read, so an output that is refused or cannot be created stops
    // the command before any encoding.
    COutputFile output(options.output, {options.input});
    const int rate = static_cast<int>(format.SampleRateHz);
    TAudio audio = ReadAudio(options.input, rate);
    if (!audio.note.empty()) Report(command, "warning: " + audio.note);
    // Only a WAV can fail this test, since ReadAudio gives a raw input one channel and the very
    // rate passed to it.
    if (audio.channels != 1 || audio.sampleRateHz != rate) {
        throw std::runtime_error(
            "codec " + std::to_string(options.codecId) + " takes mono at " + std::to_string(rate) +
            " Hz; " + options.input + " is " +
            Count(static_cast<std::size_t>(audio.channels), "channel", "channels") + " at " +
            std::to_string(audio.sampleRateHz) + " Hz (see tonvel convert)");
    }
    const std::size_t perFrame = handling.SamplesPerFrame();
    const std::size_t given = audio.samples.size();
    // The last partial frame is completed with silence.
    audio.samples.resize((given + perFrame - 1) / perFrame * perFrame, 0);
    // With 160 samples per frame, 1000 given samples grow to (1000 + 159) / 160 * 160 = 1120, so
    // 120 are padding. An exact multiple or an empty input gets none.
    const std::size_t padding = audio.samples.size() - given;

    std::vector<std::uint8_t> stream;
    std::size_t frames = 0, dropped = 0;
    // The length is now a multiple of perFrame, so each step has a whole frame to read.
    for (std::size_t at = 0; at < audio.samples.size(); at += perFrame, ++frames) {
        const std::uint32_t length =
            NativeAudio::EncodeFrameBehindHeader(handling, audio.samples.data() + at);
        // The encoder's buffer keeps room for a header in front. The stream takes only what lies
        // behind it.
        const std::uint8_t* payload = handling.EncodedBuffer() + handling.HeaderBytes();
        if (IsLengthPrefixed(format)) {
            // A refused frame still takes its place in time, as a lost frame.
            dropped += length == 0 ? 1 : 0;
            // A length of 0 marks the refused frame, and RunDecode conceals a frame there.
            AppendLengthPrefixed(stream, {payload, length});
        } else {
            stream.insert(stream.end(), payload, payload + length);
        }
    }
    handling.Stop();
    output.Write(stream.data(), stream.size());
    output.Commit();

    const double seconds = static_cast<double>(frames) * kFrameMs / 1000.0;
    char summary[160];
    // 150 frames are 3 s, and 6000 bytes over them make 16.0 kbit/s. An empty input has 0 seconds,
    // so its rate is printed as 0 instead of being divided.
    std::snprintf(summary, sizeof summary,
                  "encoded %zu frames (%.2f s) with codec %d into %zu bytes (%.1f kbit/s)", frames,
                  seconds, options.codecId, stream.size(),
                  seconds > 0 ? static_cast<double>(stream.size()) * 8 / seconds / 1000 : 0.0);
    std::string report = summary;
    if (padding)
        report += "; the last frame was completed with " + Count(padding, "sample", "samples") +
                  " of silence";
    if (dropped)
        report +=
            "; " + Count(dropped, "frame", "frames") + " refused by the encoder, written as lost";
    Report(command, report);
    // The output is already committed here: refused frames change the exit code, but the file is
    // kept.
    return dropped == 0 ? kExitSuccess : kExitFailure;
}

int RunDecode(const CLI::App& command, const TCodecOptions& options) {
    if (IsWavName(options.input))
        throw CUsageError("the input " + options.input +
                          " should be a payload stream, not audio; its name cannot end in .wav");
    NativeAudio::CCodecHandling handling;
    const NativeAudio::TCodecFormat& format = StartCodec(handling, options.codecId);
    COutputFile output(options.output, {options.input});
    // The reader is a temporary, gone at the end of this statement. The bytes must stay until the
    // loop is done, because packets are found by their offsets into them.
    const std::vector<std::uint8_t> bytes = CInputFile(options.input).ReadAll();
    const bool prefixed = IsLengthPrefixed(format);
    const TPayloadStream stream =
        prefixed ? SplitLengthPrefixed(bytes)
                 : SplitFixedFrames(bytes, static_cast<std::size_t>(format.BytesPer20Ms));

    std::vector<std::int16_t> audio;
    std::size_t lost = 0, refused = 0;
    for (const TPacket& packet : stream.packets) {
        // Only a length-prefixed stream can mark a frame as lost. A packet that is cut short is
        // never given to the decoder.
        if (prefixed && (packet.length == 0 || packet.truncated)) {
            // A cut packet that still has some bytes is concealed but not counted as lost.
            lost += packet.length == 0 ? 1 : 0;
            ConcealFrame(handling, audio);
            continue;
        }
        std::int16_t* samples = nullptr;
        std::uint32_t count = 0;
        if (handling.DecodeFrame(bytes.data() + packet.offset,
                                 static_cast<std::uint32_t>(packet.length), &samples, &count)) {
            audio.insert(audio.end(), samples, samples + count);
        } else {
            // Counted apart from lost frames, because a refused packet makes the command fail and
            // a lost one does not.
            ++refused;
            ConcealFrame(handling, audio);
        }
    }
    const int rate = static_cast<int>(format.SampleRateHz);
    handling.Stop();
    // Declared after the output, so it is destroyed first and its WAV handle closes while the
    // descriptor is still open. One channel of 16-bit PCM matches the bytes WriteSamples makes.
    CAudioSink sink(output, rate, 1, SF_FORMAT_PCM_16);
    sink.WriteSamples(audio.data(), audio.size());
    sink.Finish();

    std::string report = "decoded " + Count(stream.packets.size(), "frame", "frames") +
                         " with codec " + std::to_string(options.codecId) + " into " +
                         Count(audio.size(), "sample", "samples") + " at " + std::to_string(rate) +
                         " Hz";
    if (lost) report += "; " + Count(lost, "lost frame", "lost frames") + " concealed";
    if (refused) report += "; " + Count(refused, "refused frame", "refused frames") + " concealed";
    Report(command, report);
    if (!stream.damage.empty())
        Report(command, "warning: " + stream.damage + "; the audio decoded before it is kept");
    // Lost frames are an expected part of a stream and still count as success. A refused packet or
    // a damaged stream gives the failure code, although the audio has been committed.
    return refused == 0 && stream.damage.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace tonvel::tool
