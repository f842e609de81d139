// Audio files for the call simulation: reading a talker's WAV, writing WAV
// files through the tools' checked outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tonvel::tool {

struct TTalker {
    std::uint32_t rateHz = 0;
    std::uint16_t channels = 0;
    std::vector<float> frames;  // interleaved, -1..1
};

// Throws std::runtime_error with the reason for a missing or unreadable file.
TTalker ReadTalker(const std::string& path);

// 16-bit samples as a WAV in memory, written as they are.
std::vector<std::uint8_t> WavBytes(const std::vector<std::int16_t>& interleaved,
                                   std::uint32_t rateHz, std::uint16_t channels);

// Writes float samples as a WAV of 16-bit (`asFloat` false) or float samples;
// the file appears only once it is whole.
void WriteWav(const std::string& path, const std::vector<float>& interleaved, std::uint32_t rateHz,
              std::uint16_t channels, bool asFloat);

}  // namespace tonvel::tool
