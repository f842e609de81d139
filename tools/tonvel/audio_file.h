// Reading and writing 16-bit mono audio for the tool: WAV (any format
// libsndfile reads, delivered as 16-bit) by extension, anything else as raw
// 16-bit little-endian samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tonvel::tool {

struct TAudio {
    std::vector<std::int16_t> samples;  // interleaved when channels > 1
    int sampleRateHz = 0;
    int channels = 1;
};

bool IsWavPath(const std::string& path);

// Raw files carry no header: they are taken as mono at `rawRateHz`.
// Throws std::runtime_error with a message fit for the user.
TAudio ReadAudio(const std::string& path, int rawRateHz);
void WriteAudio(const std::string& path, const TAudio& audio);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tonvel::tool
