#include "tools/tonvel/call_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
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

void WriteWav(const std::string& path, const std::vector<float>& interleaved, std::uint32_t rateHz,
              std::uint16_t channels, bool asFloat) {
    const std::vector<std::uint8_t> bytes =
        MakeWav(rateHz, channels, asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16, [&](SNDFILE* file) {
            // Clip rather than wrap when 16-bit output meets full-scale floats.
            sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
            const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
            return sf_writef_float(file, interleaved.data(), frames) == frames;
        });
    COutputFile output(path, {});
    output.Write(bytes.data(), bytes.size());
    output.Commit();
}

}  // namespace tonvel::tool
