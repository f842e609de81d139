/*
 * Turns a named input into 16-bit samples and audio bytes into an output, with libsndfile or plain
 * bytes chosen by the name alone. The sink borrows its output object, which must outlive it, and
 * for a WAV lets libsndfile write to that object's descriptor. WriteSamples lays samples out as
 * bytes and passes them to Write. Finish must come last: it closes the WAV and then commits, and
 * without it the sink leaves the output uncommitted.
 */
#include "tools/files/audio_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/common/input_file.h"

namespace tonvel::tool {

TSndFile OpenWav(const std::string& name, SF_INFO& info) {
    // libsndfile's own words for these name neither the file nor the fault.
    const std::string kind = OtherFileKind(name);
    // A readable directory passes the access check below, so it is caught first.
    if (kind == "a directory") throw std::runtime_error(name + " is a directory, not a file");
    if (access(name.c_str(), R_OK) != 0)
        throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
    // libsndfile wants the format field zero when it opens a file for reading, unless the file is
    // headerless.
    info = SF_INFO{};
    TSndFile file(sf_open(name.c_str(), SFM_READ, &info));
    if (!file) throw std::runtime_error("cannot read " + name + ": " + sf_strerror(nullptr));
    return file;
}

TAudio ReadAudio(const std::string& name, int rawRateHz) {
    TAudio audio;
    if (!IsWavName(name)) {
        CInputFile input(name);
        const std::vector<std::uint8_t> bytes = input.ReadAll();
        audio.sampleRateHz = rawRateHz;
        // The division drops an odd last byte: 5 bytes give 2 samples and a note.
        audio.samples.resize(bytes.size() / 2);
        // The low byte comes first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
        for (std::size_t i = 0; i < audio.samples.size(); ++i)
            audio.samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (bytes.size() % 2 != 0)
            audio.note = "the input's last byte is half a sample; it was left out";
        return audio;
    }
    SF_INFO info{};
    TSndFile file = OpenWav(name, info);
    audio.sampleRateHz = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(static_cast<std::size_t>(info.frames) *
                         static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_short(file.get(), audio.samples.data(), info.frames);
    if (got < 0) throw std::runtime_error("cannot read " + name + ": " + sf_strerror(file.get()));
    if (got < info.frames)
        audio.note = "the file ends after " + std::to_string(got) + " of the " +
                     std::to_string(info.frames) + " frames its header announces";
    // The count is in frames, one sample for each channel. A stereo header announcing 1000 frames
    // with 900 present leaves 1800 samples.
    audio.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
    return audio;
}

CAudioSink::CAudioSink(COutputFile& output, int sampleRateHz, int channels, int sndfileSubtype)
    : output_(output) {
    // wav_ stays null for a raw name, and Write and Finish choose their path by that.
    if (!IsWavName(output.Name())) return;
    if (!output.Seekable())
        throw std::runtime_error(output.Name() +
                                 " is not a regular file; a WAV output must be one");
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | sndfileSubtype;
    // SF_FALSE keeps sf_close from closing the descriptor, which COutputFile still has to sync and
    // close.
    wav_ = sf_open_fd(output.Descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!wav_)
        throw std::runtime_error("cannot write " + output.Name() + ": " + sf_strerror(nullptr));
    // A float WAV's peak chunk carries the time of writing; without it the
    // same input always gives the same bytes.
    sf_command(wav_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

CAudioSink::~CAudioSink() {
    if (wav_) sf_close(wav_);
}

void CAudioSink::Write(const std::uint8_t* bytes, std::size_t count) {
    if (!wav_) {
        output_.Write(bytes, count);
        return;
    }
    const sf_count_t put = sf_write_raw(wav_, bytes, static_cast<sf_count_t>(count));
    if (put != static_cast<sf_count_t>(count))
        throw std::runtime_error("cannot write " + output_.Name() + ": " + sf_strerror(wav_));
}

void CAudioSink::WriteSamples(const std::int16_t* samples, std::size_t count) {
    std::vector<std::uint8_t> bytes(count * 2);
    // Bytes are split by hand so the order does not depend on the machine: -2 is 0xFFFE and goes
    // out as FE FF.
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    Write(bytes.data(), bytes.size());
}

void CAudioSink::Finish() {
    if (wav_) {
        SNDFILE* wav = wav_;
        // Cleared first, so that when the close fails and throws, the destructor does not close
        // the handle a second time.
        wav_ = nullptr;
        // Closing writes the header's final sizes.
        if (sf_close(wav) != 0) throw std::runtime_error("cannot write " + output_.Name());
    }
    // The commit follows sf_close because that call still writes through the descriptor the commit
    // closes.
    output_.Commit();
}

}  // namespace tonvel::tool
