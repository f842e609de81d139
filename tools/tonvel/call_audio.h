// Audio files for the call simulation: reading a talker's WAV, writing WAV
// files through the tools' checked outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// A WAV written as its samples come, under its temporary name beside the
// target (a device or a pipe in place), so that an hour of audio never sits
// in memory: 16-bit (`asFloat` false) or float samples, the file appearing
// only at Commit; one never committed is removed. A target that
// cannot seek back for the header (a pipe) is held in memory until Commit.
class CWavStream {
public:
    // Throws std::runtime_error when the output cannot be created.
    CWavStream(const std::string& path, std::uint32_t rateHz, std::uint16_t channels, bool asFloat);
    ~CWavStream();
    CWavStream(const CWavStream&) = delete;
    CWavStream& operator=(const CWavStream&) = delete;

    // `frames` frames of interleaved samples; throws std::runtime_error with
    // the reason a write failed.
    void Write(const float* interleaved, std::size_t frames);
    // The header completed, the file made final; throws as Write.
    void Commit();

    struct TFile;

private:
    std::unique_ptr<TFile> file_;
};

}  // namespace tonvel::tool
