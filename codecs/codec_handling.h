// CCodecHandling: one codec's encoder and decoder state, frame geometry and
// buffers. Start configures it for a codec, Stop releases everything, and
// DecodeFrame decodes a received frame into the object's own buffer. The owner
// encodes by calling the adapter's encode operation on the exposed members.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include <tonvel/native_audio.h>

#include "codecs/frame_decoder.h"
#include "codecs/g726/g726.h"
#include "codecs/silk/silk_adapter.h"

namespace NativeAudio {

inline constexpr std::uint32_t kEncodedBufferBytes = 1450;
inline constexpr std::uint32_t kAnyFrameLength = 0xFFFFFFFFu;  // frame bytes -1

// Bytes per 20 ms of audio by codec id (1 to 28); -1 for variable-size codecs
// and for any id outside the table.
std::int32_t EncodedFrameBytesPer20Ms(std::int32_t codecId) noexcept;

class CCodecHandling : public IFrameDecoder {
public:
    enum class EState : std::int32_t { Stopped = 0, G726 = 1, Silk = 2 };

    CCodecHandling();
    ~CCodecHandling();
    CCodecHandling(const CCodecHandling&) = delete;
    CCodecHandling& operator=(const CCodecHandling&) = delete;

    bool Start(std::int32_t codecId, std::int32_t frameMs, std::int32_t headerBytes);
    void Stop();
    bool DecodeFrame(const std::uint8_t* data, std::uint32_t length, std::int16_t** samples,
                     std::uint32_t* count) override;

    const std::list<TCodec>& Catalogue() const noexcept { return catalogue_; }

    // Read access for the owner that encodes.
    EState State() const noexcept { return state_; }
    std::int32_t CodecId() const noexcept { return codecId_; }
    std::uint32_t FrameMs() const noexcept { return frameMs_; }
    std::uint32_t SamplesPerFrame() const noexcept { return samplesPerFrame_; }
    std::uint32_t HeaderBytes() const noexcept { return headerBytes_; }
    std::uint32_t FrameBytes() const noexcept { return frameBytes_; }
    std::uint32_t SampleRateHz() const noexcept { return sampleRateHz_; }
    std::uint32_t DecodedCapacity() const noexcept { return decodedCapacity_; }
    std::uint8_t* EncodedBuffer() noexcept { return encoded_.get(); }
    std::uint32_t EncodedCapacity() const noexcept { return encodedCapacity_; }
    TG726Half& G726Encoder() noexcept { return g726_.encoder; }
    TSilkAdapter& Silk() noexcept { return silk_; }

private:
    TG726State g726_{};
    TSilkAdapter silk_;
    EState state_ = EState::Stopped;
    std::list<TCodec> catalogue_;
    std::int32_t codecId_ = 0;
    std::uint32_t frameMs_ = 0;
    std::uint32_t samplesPerFrame_ = 0;
    std::uint32_t headerBytes_ = 0;
    std::uint32_t frameBytes_ = 0;
    std::uint32_t sampleRateHz_ = 0;
    std::uint32_t decodedCapacity_ = 0;
    std::unique_ptr<std::int16_t[]> decoded_;
    std::uint32_t encodedCapacity_ = 0;
    std::unique_ptr<std::uint8_t[]> encoded_;
};

}  // namespace NativeAudio
