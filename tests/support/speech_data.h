// The test signals of data/, for tests and benchmarks (TONVEL_DATA_DIR is set
// for both).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tonvel::test {

// A raw 16-bit little-endian file; a missing file stops the program, since
// every figure drawn from it would be meaningless.
inline std::vector<std::int16_t> ReadRawS16(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::abort();
    }
    std::vector<std::int16_t> samples;
    unsigned char bytes[2];
    while (std::fread(bytes, 1, 2, file) == 2)
        samples.push_back(static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)));
    std::fclose(file);
    return samples;
}

// The 8 kHz utterance (47202 samples).
inline const std::vector<std::int16_t>& Speech8k() {
    static const std::vector<std::int16_t> speech =
        ReadRawS16(std::string(TONVEL_DATA_DIR) + "/speech_fox_8k_s16le.raw");
    return speech;
}

// The 16 kHz utterance brought to `rateHz` by linear interpolation: crude, but
// speech-like input at each rate is all the codec tests need.
inline std::vector<std::int16_t> SpeechAt(std::int32_t rateHz) {
    const std::vector<std::int16_t> source =
        ReadRawS16(std::string(TONVEL_DATA_DIR) + "/speech_16k_s16le.raw");
    if (rateHz == 16000 || source.size() < 2) return source;
    std::vector<std::int16_t> out;
    const double step = 16000.0 / rateHz;
    for (double at = 0; at + 1 < static_cast<double>(source.size()); at += step) {
        const auto i = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(i);
        out.push_back(static_cast<std::int16_t>(source[i] * (1 - frac) + source[i + 1] * frac));
    }
    return out;
}

}  // namespace tonvel::test
