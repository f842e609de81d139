// The samples of an endpoint's mix format, read as and written from float.
//
// Endpoints generate and keep audio as float and meet clients in the device's
// own bytes, so this is the one place that knows the byte layouts: unsigned
// 8-bit, signed 16/24/32-bit little-endian integers (24 packed in three bytes,
// or fewer valid bits at the top of a wider container), and 32-bit float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/wave_format.h"

namespace tonvel::audio {

// The format record with room for its extensible form.
struct MixFormat {
    WAVEFORMATEXTENSIBLE record{};

    const WAVEFORMATEX& Base() const { return record.Format; }
    // Bytes of the record as the platform hands it out (18, or 40 extensible).
    std::size_t RecordBytes() const;
};

// A plain record: `tag` with the rate, channels and container bits, the block
// align and byte rate that follow from them, no extension.
WAVEFORMATEXTENSIBLE FormatRecord(std::uint16_t tag, std::uint32_t rateHz, std::uint16_t channels,
                                  std::uint16_t bits);

// True when endpoints can run in `format`: PCM of 8, 16, 24 or 32 bits or
// 32-bit float, plain or extensible (valid bits at most the container), 1 or
// more channels, 8000 to 192000 Hz, consistent block align and byte rate.
bool IsEndpointFormat(const WAVEFORMATEX& format);
// Copies a format that IsEndpointFormat accepts.
MixFormat CopyFormat(const WAVEFORMATEX& format);

class SampleCodec {
public:
    explicit SampleCodec(const MixFormat& format);

    std::uint32_t Channels() const { return channels_; }
    std::uint32_t RateHz() const { return rateHz_; }
    std::uint32_t FrameBytes() const { return frameBytes_; }

    // `frames` frames of interleaved samples in each direction. Writing clamps
    // to full scale, rounds to nearest and leaves bits below the valid ones zero.
    void Read(const std::uint8_t* bytes, float* samples, std::size_t frames) const;
    void Write(const float* samples, std::uint8_t* bytes, std::size_t frames) const;

private:
    std::uint32_t channels_;
    std::uint32_t rateHz_;
    std::uint32_t frameBytes_;
    std::uint32_t containerBytes_;
    std::uint32_t validBits_;
    bool isFloat_;
};

}  // namespace tonvel::audio
