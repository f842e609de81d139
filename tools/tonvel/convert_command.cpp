// `tonvel convert`: runs audio through the engine's device format converter,
// so a user can hear what the engine makes of their device's audio.
//
//   tonvel convert from-device IN OUT [--format F]   device audio -> 8 kHz mono 16-bit
//   tonvel convert to-device IN OUT --format F       8 kHz mono 16-bit -> device audio
//
// WAV files are read and written with libsndfile; a file whose name ends in
// ".raw" is headerless, and a raw device-format input needs --format. The
// converter is internal to the engine (not part of the published ABI), so
// this command links the engine's library directly.
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "convert/format_converter.h"
#include "device/wave_format.h"
#include "tools/tonvel/commands.h"

namespace tonvel::tool {

namespace {

// Converts audio between a device's sample format and 8 kHz mono 16-bit by feeding it to the
// engine's converter in short blocks. RunConvert sorts the arguments and hands over to FromDevice
// or ToDevice, which settle the input and format, initialise the converter, open the output and
// loop over the blocks. One TDeviceFormat carries both the record the converter needs and the
// matching WAV subtype. The output is opened after the converter has accepted the format, so a
// refused format does not truncate an existing file. Unusable arguments or formats return 2; a
// converter's refusal or an exception returns 1.
constexpr uint32_t kEngineRateHz = 8000;

void ConvertUsage() {
    std::fprintf(stderr,
                 "usage: tonvel convert from-device IN OUT [--format F]\n"
                 "       tonvel convert to-device IN OUT --format F\n"
                 "\n"
                 "from-device: IN is device audio (WAV, or raw with --format); OUT gets\n"
                 "             8 kHz mono 16-bit as the engine captures it.\n"
                 "to-device:   IN is 8 kHz mono 16-bit (WAV, or raw s16le); OUT gets the\n"
                 "             device format F as the engine renders it.\n"
                 "A name ending in .raw is a headerless file.\n"
                 "\n"
                 "F = RATE:CHANNELS:SAMPLE[:ext], SAMPLE one of u8 s16 s24 s32 f32 s24in32\n"
                 "    (s24in32: 24 valid bits in 32-bit containers, always extensible);\n"
                 "    :ext describes the format with the extensible record.\n"
                 "    e.g. 48000:2:f32, 44100:2:s16, 96000:6:s24in32\n");
}

// The record has room for the extensible form, but a plain format fills just the leading
// WAVEFORMATEX and leaves cbSize at zero. The format tag tells which of the two it is.
struct TDeviceFormat {
    WAVEFORMATEXTENSIBLE record{};
    int sndfileSubtype = 0;  // how a WAV file holds these bytes
};

// The size test comes first because the subtraction would wrap for a shorter name. The comparison
// is case-sensitive, so "a.RAW" counts as a WAV file.
bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Splits the text at the colons, checks the numbers and fills the record from the matching row of
// the table. For "48000:2:f32" the block is 2 * 32 / 8 = 8 bytes and the byte rate 384000. Text
// that does not fit gives no format, and the caller reports it.
std::optional<TDeviceFormat> ParseFormat(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    // The piece after the last colon is kept even when empty, so "48000:2:s16:" has four parts and
    // is refused below, its fourth not being "ext".
    while (true) {
        const size_t colon = text.find(':', at);
        parts.push_back(
            text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "ext"))
        return std::nullopt;
    unsigned long rate = 0, channels = 0;
    // stoul throws for text without a leading number and for one too large for its type.
    try {
        rate = std::stoul(parts[0]);
        channels = std::stoul(parts[1]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The limits keep the narrower fields below from overflowing: 64 channels of 32 bits make a
    // block of 256 bytes, and at 1000000 Hz 256000000 bytes a second. They also catch "-1", which
    // stoul wraps to a huge value without throwing.
    if (channels < 1 || channels > 64 || rate > 1000000) return std::nullopt;
    // The container is the width a sample takes in memory, the valid bits those that carry signal.
    // The subtype follows the container, so s24in32 is stored in a WAV as 32-bit PCM and its bytes
    // fit unchanged.
    struct {
        const char* name;
        uint16_t container, valid;
        bool isFloat;
        int subtype;
    } const kinds[] = {
        {"u8", 8, 8, false, SF_FORMAT_PCM_U8},    {"s16", 16, 16, false, SF_FORMAT_PCM_16},
        {"s24", 24, 24, false, SF_FORMAT_PCM_24}, {"s32", 32, 32, false, SF_FORMAT_PCM_32},
        {"f32", 32, 32, true, SF_FORMAT_FLOAT},   {"s24in32", 32, 24, false, SF_FORMAT_PCM_32},
    };
    for (const auto& k : kinds) {
        if (parts[2] != k.name) continue;
        TDeviceFormat f;
        WAVEFORMATEX& base = f.record.Format;
        // A plain header has one field for the sample width and cannot say 24 bits in 32, so
        // differing widths force the extensible record even without ":ext".
        const bool extensible = parts.size() == 4 || k.valid != k.container;
        base.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE
                                     : (k.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        base.nChannels = static_cast<uint16_t>(channels);
        base.nSamplesPerSec = static_cast<uint32_t>(rate);
        base.wBitsPerSample = k.container;
        // The block counts containers, not valid bits: 96000:6:s24in32 gives 6 * 32 / 8 = 24 bytes
        // a frame.
        base.nBlockAlign = static_cast<uint16_t>(channels * k.container / 8);
        base.nAvgBytesPerSec = base.nSamplesPerSec * base.nBlockAlign;
        if (extensible) {
            base.cbSize = kWaveFormatExtensibleExtraBytes;
            f.record.Samples.wValidBitsPerSample = k.valid;
            f.record.SubFormat =
                k.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        }
        f.sndfileSubtype = k.subtype;
        return f;
    }
    return std::nullopt;
}

// A device format from a WAV file's own description.
std::optional<TDeviceFormat> FormatOfFile(const SF_INFO& info) {
    const char* sample = nullptr;
    // The mask leaves the sample encoding and drops the file type and byte order.
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
            sample = "u8";
            break;
        case SF_FORMAT_PCM_16:
            sample = "s16";
            break;
        case SF_FORMAT_PCM_24:
            sample = "s24";
            break;
        case SF_FORMAT_PCM_32:
            sample = "s32";
            break;
        case SF_FORMAT_FLOAT:
            sample = "f32";
            break;
        // Other encodings, such as 64-bit float, have no row in ParseFormat's table; FromDevice
        // then asks for --format.
        default:
            return std::nullopt;
    }
    // Going through the text form applies the same limits as for --format, so a file with more
    // than 64 channels gives no format. The result is a plain, not an extensible, record.
    return ParseFormat(std::to_string(info.samplerate) + ":" + std::to_string(info.channels) + ":" +
                       sample);
}

// unique_ptr skips the deleter for a null handle, so a failed open is not closed. For a WAV being
// written, closing also completes the header.
struct TSndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using TSndFile = std::unique_ptr<SNDFILE, TSndFileCloser>;

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// Reads the input as raw bytes in its own sample layout, block by block.
class CByteSource {
public:
    // Exactly one of the two handles is set once the constructor returns, and the other methods
    // choose by it.
    CByteSource(const std::string& path, bool raw) {
        if (raw) {
            raw_.reset(std::fopen(path.c_str(), "rb"));
            if (!raw_) throw std::runtime_error("cannot open " + path);
        } else {
            // sf_open fills info_, which Info() later hands out. With no handle after a failure,
            // sf_strerror(nullptr) gives the reason.
            wav_.reset(sf_open(path.c_str(), SFM_READ, &info_));
            if (!wav_)
                throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
        }
    }
    // Null for a raw input, which has no description of its own; FromDevice uses that to tell the
    // two cases apart. The pointer is valid as long as this object.
    const SF_INFO* Info() const { return wav_ ? &info_ : nullptr; }
    // Returns the bytes read, 0 at the end or on an error, and the callers' loops stop at 0. For a
    // WAV, sf_read_raw needs a count that is a whole number of the file's frames.
    size_t Read(uint8_t* bytes, size_t count) {
        if (raw_) return std::fread(bytes, 1, count, raw_.get());
        const sf_count_t got = sf_read_raw(wav_.get(), bytes, static_cast<sf_count_t>(count));
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

private:
    SF_INFO info_{};
    TSndFile wav_;
    TFile raw_;
};

// Writes the converted bytes either headerless or as a WAV file.
class CByteSink {
public:
    // Rate, channels and subtype go into the WAV header and are not used for a raw file. Either
    // way an existing file is overwritten.
    CByteSink(const std::string& path, bool raw, int rate, int channels, int subtype) {
        if (raw) {
            raw_.reset(std::fopen(path.c_str(), "wb"));
            if (!raw_) throw std::runtime_error("cannot create " + path);
            return;
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | subtype;
        wav_.reset(sf_open(path.c_str(), SFM_WRITE, &info));
        if (!wav_) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    void Write(const uint8_t* bytes, size_t count) {
        // The bytes go out as the converter made them, without libsndfile converting samples, so
        // the subtype given at opening has to match their layout.
        const size_t written = raw_ ? std::fwrite(bytes, 1, count, raw_.get())
                                    : static_cast<size_t>(sf_write_raw(
                                          wav_.get(), bytes, static_cast<sf_count_t>(count)));
        if (written != count) throw std::runtime_error("write failed");
    }

private:
    TSndFile wav_;
    TFile raw_;
};

int FromDevice(const std::string& in, const std::string& out,
               const std::optional<TDeviceFormat>& given) {
    CByteSource source(in, EndsWith(in, ".raw"));
    std::optional<TDeviceFormat> format = given;
    // A format given with --format wins over the WAV's own header, which is consulted just when
    // there is none.
    if (!format && source.Info()) format = FormatOfFile(*source.Info());
    if (!format) {
        std::fprintf(stderr, "tonvel convert: %s\n",
                     source.Info()
                         ? "the file's sample format is not a device format; give --format"
                         : "a raw input needs --format");
        return 2;
    }
    NativeAudio::CFormatConverter converter;
    // The flag gives the direction: false from the device format to the engine's, true in ToDevice
    // for the way back.
    if (!converter.Init(&format->record.Format, false)) {
        std::fprintf(stderr, "tonvel convert: the converter refuses this device format\n");
        return 1;
    }
    CByteSink sink(out, EndsWith(out, ".raw"), static_cast<int>(kEngineRateHz), 1,
                   SF_FORMAT_PCM_16);
    // 10 ms device packets, as the capture side receives them.
    const size_t frameBytes = format->record.Format.nBlockAlign;
    // Whole frames for a hundredth of a second: 48000:2:f32 gives 8 * 480 = 3840 bytes. The
    // division rounds down, so 11025 Hz gives 110 frames.
    std::vector<uint8_t> block(frameBytes * (format->record.Format.nSamplesPerSec / 100));
    size_t framesIn = 0, samplesOut = 0;
    while (const size_t got = source.Read(block.data(), block.size())) {
        uint8_t* converted = nullptr;
        int32_t bytes = 0;
        converter.Convert(block.data(), static_cast<int32_t>(got), converted, bytes);
        // A block may yield no output; bytes then stays 0 and the write is skipped. The converted
        // data is written before the next Convert and is not freed here.
        if (bytes > 0) sink.Write(converted, static_cast<size_t>(bytes));
        framesIn += got / frameBytes;
        samplesOut += static_cast<size_t>(bytes) / 2;
    }
    converter.Reset();
    std::printf("%zu frames at %u Hz, %u channels -> %zu samples at 8000 Hz mono\n", framesIn,
                format->record.Format.nSamplesPerSec, format->record.Format.nChannels, samplesOut);
    return 0;
}

int ToDevice(const std::string& in, const std::string& out, const TDeviceFormat& format) {
    // 8 kHz mono 16-bit in: a WAV is checked and read as 16-bit samples.
    std::vector<int16_t> samples;
    // A raw input carries no rate or channel count to check, so its bytes are taken as 8 kHz mono.
    if (EndsWith(in, ".raw")) {
        CByteSource source(in, true);
        std::vector<uint8_t> bytes(4096);
        std::vector<uint8_t> all;
        while (const size_t got = source.Read(bytes.data(), bytes.size()))
            all.insert(all.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(got));
        // An odd last byte is dropped: 4097 bytes give 2048 samples. The test before the copy
        // avoids passing memcpy the null pointers of empty vectors.
        samples.resize(all.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), all.data(), samples.size() * 2);
    } else {
        SF_INFO info{};
        TSndFile wav(sf_open(in.c_str(), SFM_READ, &info));
        if (!wav) throw std::runtime_error("cannot read " + in + ": " + sf_strerror(nullptr));
        // The converter is fed 8 kHz mono on this side and the file is not resampled first, so
        // another rate or channel count would play at the wrong speed or interleave wrongly.
        if (info.samplerate != static_cast<int>(kEngineRateHz) || info.channels != 1) {
            std::fprintf(stderr,
                         "tonvel convert: %s is %d Hz, %d channels; to-device takes 8000 Hz mono\n",
                         in.c_str(), info.samplerate, info.channels);
            return 2;
        }
        // The header's frame count sizes the buffer, and the second resize cuts it to the frames
        // really read, so a shortened file leaves no made-up silence at the end.
        samples.resize(static_cast<size_t>(info.frames));
        samples.resize(static_cast<size_t>(sf_readf_short(wav.get(), samples.data(), info.frames)));
    }
    NativeAudio::CFormatConverter converter;
    if (!converter.Init(&format.record.Format, true)) {
        std::fprintf(stderr, "tonvel convert: the converter refuses this device format\n");
        return 1;
    }
    CByteSink sink(out, EndsWith(out, ".raw"),
                   static_cast<int>(format.record.Format.nSamplesPerSec),
                   format.record.Format.nChannels, format.sndfileSubtype);
    // 20 ms requests, as the render side asks for them.
    size_t framesOut = 0;
    // 160 samples are 20 ms at 8000 Hz, and the last request may be shorter: 400 samples go in as
    // 160, 160 and 80.
    for (size_t at = 0; at < samples.size(); at += 160) {
        const size_t n = std::min<size_t>(160, samples.size() - at);
        uint8_t* converted = nullptr;
        int32_t bytes = 0;
        converter.Convert(reinterpret_cast<uint8_t*>(samples.data() + at),
                          static_cast<int32_t>(n * 2), converted, bytes);
        if (bytes > 0) sink.Write(converted, static_cast<size_t>(bytes));
        // The divisor cannot be zero, as ParseFormat demands at least one channel and its smallest
        // container is 8 bits. For 48000:2:f32, 7680 bytes count as 960 frames.
        framesOut += static_cast<size_t>(bytes) / format.record.Format.nBlockAlign;
    }
    converter.Reset();
    std::printf("%zu samples at 8000 Hz mono -> %zu frames at %u Hz, %u channels\n", samples.size(),
                framesOut, format.record.Format.nSamplesPerSec, format.record.Format.nChannels);
    return 0;
}

}  // namespace

// Options may stand anywhere among the positional arguments, which are the direction, the input
// and the output in that order. An unknown option is kept as a positional one.
int RunConvert(int argc, char** argv) {
    std::vector<std::string> positional;
    std::optional<TDeviceFormat> format;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            ConvertUsage();
            return 0;
        }
        if (arg == "--format") {
            // Takes the next argument as the value and steps past it, so that it does not end up
            // among the positionals. A missing value and an unreadable one get the same answer,
            // and of several formats the last one counts.
            if (i + 1 >= argc || !(format = ParseFormat(argv[++i]))) {
                std::fprintf(stderr, "tonvel convert: bad --format\n\n");
                ConvertUsage();
                return 2;
            }
            continue;
        }
        positional.emplace_back(arg);
    }
    if (positional.size() != 3 ||
        (positional[0] != "from-device" && positional[0] != "to-device")) {
        ConvertUsage();
        return 2;
    }
    // Failures to open, read or write files arrive here as exceptions and become a message and
    // exit code 1.
    try {
        if (positional[0] == "from-device") return FromDevice(positional[1], positional[2], format);
        // from-device can do without a format because a WAV input may describe itself; the 8 kHz
        // input of to-device says nothing about the device wanted.
        if (!format) {
            std::fprintf(stderr, "tonvel convert: to-device needs --format\n\n");
            ConvertUsage();
            return 2;
        }
        return ToDevice(positional[1], positional[2], *format);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonvel convert: %s\n", e.what());
        return 1;
    }
}

}  // namespace tonvel::tool
