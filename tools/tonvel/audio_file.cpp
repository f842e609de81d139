#include "tools/tonvel/audio_file.h"

#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tonvel::tool {

bool IsWavPath(const std::string& path) {
    return path.size() > 4 && (path.ends_with(".wav") || path.ends_with(".WAV"));
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

TAudio ReadAudio(const std::string& path, int rawRateHz) {
    TAudio audio;
    if (!IsWavPath(path)) {
        std::vector<std::uint8_t> bytes = ReadBytes(path);
        audio.sampleRateHz = rawRateHz;
        audio.samples.resize(bytes.size() / 2);
        for (std::size_t i = 0; i < audio.samples.size(); ++i)
            audio.samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return audio;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    audio.sampleRateHz = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_short(file, audio.samples.data(), info.frames);
    sf_close(file);
    audio.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
    return audio;
}

void WriteAudio(const std::string& path, const TAudio& audio) {
    if (!IsWavPath(path)) {
        std::vector<std::uint8_t> bytes(audio.samples.size() * 2);
        for (std::size_t i = 0; i < audio.samples.size(); ++i) {
            auto v = static_cast<std::uint16_t>(audio.samples[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        WriteBytes(path, bytes);
        return;
    }
    SF_INFO info{};
    info.samplerate = audio.sampleRateHz;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_count_t frames = static_cast<sf_count_t>(audio.samples.size()) / audio.channels;
    sf_count_t put = sf_writef_short(file, audio.samples.data(), frames);
    sf_close(file);
    if (put != frames) throw std::runtime_error("short write to " + path);
}

}  // namespace tonvel::tool
