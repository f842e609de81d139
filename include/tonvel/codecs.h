// The codecs the audio component speaks, by id, in the order
// NativeAudio.CCodecs' GetAvailableCodecs lists them: the frame duration the
// catalogue gives, the rate a codec's audio is sampled at (what Capture hands
// to ProcessFrame after SetCodec, and what Playout's GetAudio returns), and
// the samples and payload bytes of 20 ms of audio. An application sizes its
// frames, buffers and payload streams from this table instead of spelling the
// figures itself.
#pragma once

#include <cstdint>

namespace NativeAudio {

// One codec of the table.
struct TCodecFormat {
    std::int32_t CodecId;
    std::int32_t FrameMs;        // as GetAvailableCodecs reports it
    std::uint32_t SampleRateHz;  // mono, 16-bit
    std::uint32_t SamplesPer20Ms;
    std::int32_t BytesPer20Ms;  // kVariableBytes when the payload size varies
};

inline constexpr std::int32_t kVariableBytes = -1;

// G.726 at 32 kbit/s; SILK at 8, 12 and 16 kHz, each packet sized by its encoder.
inline constexpr std::int32_t kCodecG726 = 4;
inline constexpr std::int32_t kCodecSilk8k = 9;
inline constexpr std::int32_t kCodecSilk12k = 10;
inline constexpr std::int32_t kCodecSilk16k = 11;

inline constexpr TCodecFormat kCodecFormats[] = {
    {kCodecG726, 20, 8000, 160, 80},
    {kCodecSilk8k, 20, 8000, 160, kVariableBytes},
    {kCodecSilk12k, 20, 12000, 240, kVariableBytes},
    {kCodecSilk16k, 20, 16000, 320, kVariableBytes},
};

// The codec's row, or null for an id the component does not speak.
constexpr const TCodecFormat* FindCodecFormat(std::int32_t codecId) noexcept {
    for (const TCodecFormat& format : kCodecFormats) {
        if (format.CodecId == codecId) return &format;
    }
    return nullptr;
}

}  // namespace NativeAudio
