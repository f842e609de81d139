// Audio in and out of the file commands. By the one rule for names, a ".wav"
// name (any case) is a WAV file read and written with libsndfile; anything
// else, "-" included, is raw little-endian samples.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/output_file.h"

namespace tonvel::tool {

struct TAudio {
    std::vector<std::int16_t> samples;  // interleaved when channels > 1
    int sampleRateHz = 0;
    int channels = 1;
    std::string note;  // what was left out of the input, for the report
};

// 16-bit audio. A raw input is mono at `rawRateHz`; a WAV is converted to
// 16-bit by libsndfile. Throws std::runtime_error with a message for the user.
TAudio ReadAudio(const std::string& name, int rawRateHz);

struct TSndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using TSndFile = std::unique_ptr<SNDFILE, TSndFileCloser>;

// Opens a WAV input; throws with libsndfile's reason.
TSndFile OpenWav(const std::string& name, SF_INFO& info);

// Writes audio bytes in their own sample layout to an output: as they are
// for a raw name, inside a WAV file of the given layout for a ".wav" name.
class CAudioSink {
public:
    CAudioSink(COutputFile& output, int sampleRateHz, int channels, int sndfileSubtype);
    ~CAudioSink();
    CAudioSink(const CAudioSink&) = delete;
    CAudioSink& operator=(const CAudioSink&) = delete;

    void Write(const std::uint8_t* bytes, std::size_t count);
    void WriteSamples(const std::int16_t* samples, std::size_t count);  // 16-bit layouts
    // Completes the file (a WAV's header) and commits the output.
    void Finish();

private:
    COutputFile& output_;
    SNDFILE* wav_ = nullptr;
};

}  // namespace tonvel::tool
