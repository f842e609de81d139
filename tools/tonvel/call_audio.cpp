#include "tools/tonvel/call_audio.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "tools/common/output_file.h"

namespace tonvel::tool {

namespace {

// libsndfile writes into memory; the checked output then takes the bytes.
struct TMemoryFile {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t MemoryLength(void* user) {
    return static_cast<sf_count_t>(static_cast<TMemoryFile*>(user)->bytes.size());
}
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<TMemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR   ? file->position
                            : whence == SEEK_END ? static_cast<sf_count_t>(file->bytes.size())
                                                 : 0;
    file->position = std::max<sf_count_t>(0, base + offset);
    return file->position;
}
sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
    auto* file = static_cast<TMemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->bytes.size());
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file->position));
    std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return n;
}
sf_count_t MemoryWrite(const void* in, sf_count_t count, void* user) {
    auto* file = static_cast<TMemoryFile*>(user);
    const auto end = static_cast<std::size_t>(file->position + count);
    if (end > file->bytes.size()) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, in, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}
sf_count_t MemoryTell(void* user) {
    return static_cast<TMemoryFile*>(user)->position;
}

}  // namespace

TTalker ReadTalker(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    TTalker talker;
    talker.rateHz = static_cast<std::uint32_t>(info.samplerate);
    talker.channels = static_cast<std::uint16_t>(info.channels);
    talker.frames.resize(static_cast<std::size_t>(info.frames) *
                         static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, talker.frames.data(), info.frames);
    sf_close(file);
    if (read != info.frames) throw std::runtime_error("cannot read all of " + path);
    if (talker.channels < 1 || talker.channels > 64)
        throw std::runtime_error(path + " has no usable channels");
    return talker;
}

namespace {

// A WAV made in memory: `write` puts the frames through the open file. No
// peak chunk, whose time stamp would make two runs' files differ.
template <class Write>
std::vector<std::uint8_t> MakeWav(std::uint32_t rateHz, std::uint16_t channels, int subtype,
                                  Write&& write) {
    TMemoryFile memory;
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(rateHz);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) throw std::runtime_error(std::string("cannot make a WAV: ") + sf_strerror(nullptr));
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const bool whole = write(file);
    sf_close(file);
    if (!whole) throw std::runtime_error("cannot make a WAV");
    return std::move(memory.bytes);
}

}  // namespace

std::vector<std::uint8_t> WavBytes(const std::vector<std::int16_t>& interleaved,
                                   std::uint32_t rateHz, std::uint16_t channels) {
    return MakeWav(rateHz, channels, SF_FORMAT_PCM_16, [&](SNDFILE* file) {
        const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
        return sf_writef_short(file, interleaved.data(), frames) == frames;
    });
}

// The stream's file, as libsndfile sees it: a seekable target is written
// at the library's position through the descriptor; one that is not (a
// pipe) gathers its bytes in memory. Its length is the furthest byte
// written, as in memory, whatever the target reports (a device has none).
struct CWavStream::TFile {
    COutputFile output;
    bool seekable = false;
    TMemoryFile memory;  // when not seekable
    sf_count_t position = 0, length = 0;
    std::optional<int> error;  // errno of the first write that failed
    SNDFILE* sound = nullptr;

    explicit TFile(const std::string& path) : output(path, {}) {
        seekable = output.Seekable() || lseek(output.Descriptor(), 0, SEEK_CUR) >= 0;
    }

    static TFile& Of(void* user) { return *static_cast<TFile*>(user); }
    static sf_count_t Length(void* user) {
        TFile& f = Of(user);
        return f.seekable ? f.length : MemoryLength(&f.memory);
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
        TFile& f = Of(user);
        if (!f.seekable) return MemorySeek(offset, whence, &f.memory);
        const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.length : 0;
        f.position = std::max<sf_count_t>(0, base + offset);
        return f.position;
    }
    // libsndfile reads nothing back of a file it writes; nothing is there
    // to read on a device either.
    static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
    static sf_count_t Write(const void* in, sf_count_t count, void* user) {
        TFile& f = Of(user);
        if (!f.seekable) return MemoryWrite(in, count, &f.memory);
        if (f.error) return 0;
        const auto* at = static_cast<const unsigned char*>(in);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t put = pwrite(f.output.Descriptor(), at + done,
                                       static_cast<std::size_t>(count - done), f.position + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                f.error = put == 0 ? EIO : errno;
                break;
            }
            done += put;
        }
        f.position += done;
        f.length = std::max(f.length, f.position);
        return done;
    }
    static sf_count_t Tell(void* user) {
        TFile& f = Of(user);
        return f.seekable ? f.position : MemoryTell(&f.memory);
    }

    [[noreturn]] void Fail() const {
        throw std::runtime_error("cannot write " + output.Name() + ": " +
                                 (error ? std::strerror(*error) : "the WAV writer failed"));
    }
};

CWavStream::CWavStream(const std::string& path, std::uint32_t rateHz, std::uint16_t channels,
                       bool asFloat)
    : file_(std::make_unique<TFile>(path)) {
    SF_VIRTUAL_IO io{TFile::Length, TFile::Seek, TFile::Read, TFile::Write, TFile::Tell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(rateHz);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    file_->sound = sf_open_virtual(&io, SFM_WRITE, &info, file_.get());
    if (!file_->sound) {
        if (file_->error) file_->Fail();
        throw std::runtime_error(std::string("cannot make a WAV: ") + sf_strerror(nullptr));
    }
    // No peak chunk, whose time stamp would make two runs' files differ;
    // clip rather than wrap when 16-bit output meets full-scale floats.
    sf_command(file_->sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(file_->sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

CWavStream::~CWavStream() {
    if (file_->sound) sf_close(file_->sound);
}

void CWavStream::Write(const float* interleaved, std::size_t frames) {
    if (!file_->sound) throw std::logic_error("write after commit");
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_float(file_->sound, interleaved, count) != count || file_->error) file_->Fail();
}

void CWavStream::Commit() {
    if (!file_->sound) return;
    SNDFILE* sound = file_->sound;
    file_->sound = nullptr;
    if (sf_close(sound) != 0 || file_->error) file_->Fail();
    if (!file_->seekable)
        file_->output.Write(file_->memory.bytes.data(), file_->memory.bytes.size());
    file_->output.Commit();
}

}  // namespace tonvel::tool
