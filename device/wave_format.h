// The wave format record that audio devices describe their mix format with,
// under the platform's names and with its byte layout: the base record is 18
// bytes, the extensible form 40, both packed to single bytes as the platform
// declares them. Read members by value (a reference to a packed member may be
// misaligned).
#pragma once

#include <cstddef>
#include <cstdint>

#include <tonvel/rt_base.h>

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;  // bytes of extension after the base record (22 for the extensible form)
};

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        std::uint16_t wValidBitsPerSample;
        std::uint16_t wSamplesPerBlock;
        std::uint16_t wReserved;
    } Samples;
    std::uint32_t dwChannelMask;
    GUID SubFormat;
};

#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

// Extension bytes that an extensible record carries after its base record.
inline constexpr std::uint16_t kWaveFormatExtensibleExtraBytes =
    sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
