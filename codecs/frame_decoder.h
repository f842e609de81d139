// IFrameDecoder: decodes one received frame into the decoder's own buffer.
#pragma once

#include <cstdint>

namespace NativeAudio {

struct IFrameDecoder {
    // On success `samples` points at `count` decoded samples in the decoder's
    // buffer, valid until the next decode, start or stop; on failure both are
    // left untouched.
    virtual bool DecodeFrame(const std::uint8_t* data, std::uint32_t length, std::int16_t** samples,
                             std::uint32_t* count) = 0;

protected:
    ~IFrameDecoder() = default;
};

}  // namespace NativeAudio
