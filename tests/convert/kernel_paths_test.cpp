// The whole converter, both directions, on the AVX2 kernels and on the plain
// ones: the output bytes must be the same, and equal to the pinned hashes.
// The inputs are made from integers only (no libm), so the hashes hold on
// any machine. Without AVX2 both runs are plain, and the hashes still check them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "convert/cpu_features.h"
#include "convert/format_converter.h"
#include "tests/convert/convert_in_blocks.h"

namespace {

using NativeAudio::CFormatConverter;

struct TCase {
    const char* name;
    bool toDevice;
    uint16_t tag;
    uint32_t rateHz;
    uint16_t channels;
    uint16_t bits;
    uint64_t golden;  // FNV-1a of every block's length and bytes
};

// The layouts with AVX2 kernels (48 kHz float stereo and mono, 16-bit stereo
// from the device; 16-bit stereo to the device) and each other path: copy,
// decimation, interpolation, the doubled 11025 Hz stream, the narrow and
// wide containers, more channels than two.
constexpr TCase kCases[] = {
    {"from 48000 float stereo", false, WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32, 0xd0756fbf6f64f099ull},
    {"from 48000 float mono", false, WAVE_FORMAT_IEEE_FLOAT, 48000, 1, 32, 0x5095c44a266c6d8dull},
    {"from 44100 16 stereo", false, WAVE_FORMAT_PCM, 44100, 2, 16, 0x9bedb9c03ab879d6ull},
    {"from 16000 16 stereo", false, WAVE_FORMAT_PCM, 16000, 2, 16, 0x48d9b06b472e3453ull},
    {"from 11025 16 mono", false, WAVE_FORMAT_PCM, 11025, 1, 16, 0x10b254f83709eaadull},
    {"from 22050 8 stereo", false, WAVE_FORMAT_PCM, 22050, 2, 8, 0x62a4a04ec6382c52ull},
    {"from 96000 24 stereo", false, WAVE_FORMAT_PCM, 96000, 2, 24, 0x81d92696ef232b0full},
    {"from 176400 32 6ch", false, WAVE_FORMAT_PCM, 176400, 6, 32, 0xbfe00dcfdeb032bfull},
    {"from 8000 float stereo", false, WAVE_FORMAT_IEEE_FLOAT, 8000, 2, 32, 0x07d12f226e2a738aull},
    {"to 48000 16 stereo", true, WAVE_FORMAT_PCM, 48000, 2, 16, 0x8c0a605538d1b9ebull},
    {"to 44100 16 stereo", true, WAVE_FORMAT_PCM, 44100, 2, 16, 0x25e2fe3a8d9f8d67ull},
    {"to 44100 16 mono", true, WAVE_FORMAT_PCM, 44100, 1, 16, 0x68fe061cf8b8fe80ull},
    {"to 48000 float stereo", true, WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32, 0x354db42fd46709b5ull},
    {"to 22050 24 stereo", true, WAVE_FORMAT_PCM, 22050, 2, 24, 0x4be25e311c8af033ull},
    {"to 11025 8 mono", true, WAVE_FORMAT_PCM, 11025, 1, 8, 0xcc19a2a107e3b1b5ull},
    {"to 192000 32 6ch", true, WAVE_FORMAT_PCM, 192000, 6, 32, 0x31e023791faf481full},
    {"to 8000 16 stereo", true, WAVE_FORMAT_PCM, 8000, 2, 16, 0x5b5c61353e93a835ull},
};

WAVEFORMATEX Format(const TCase& c) {
    WAVEFORMATEX f{};
    f.wFormatTag = c.tag;
    f.nChannels = c.channels;
    f.nSamplesPerSec = c.rateHz;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = static_cast<uint16_t>(c.channels * c.bits / 8);
    f.nAvgBytesPerSec = c.rateHz * f.nBlockAlign;
    return f;
}

struct TRandom {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;  // 24 bits
    }
};

// A triangle wave with noise, in 16-bit units, whose level swells past full
// scale in every fourth stretch of 1000 samples, so the saturations are reached.
int32_t Level(int64_t i, int32_t channel, TRandom& random) {
    const int32_t period = 37 + 11 * channel;
    const int32_t phase = static_cast<int32_t>((i + 5 * channel) % period);
    const int32_t triangle = (phase < period / 2 ? phase : period - phase) * 4 * 32768 / period -
                             32768;  // -32768 .. about 32768
    const int32_t noise = static_cast<int32_t>(random.Next() % 8192) - 4096;
    const int32_t swell = (i / 1000) % 4 == 3 ? 5 : 3;  // 5/4 of full scale, or 3/4
    return (triangle + noise) * swell / 4;
}

int16_t Clamp16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Device frames of the case's layout; float samples also carry NaN,
// infinities and values beyond full scale.
std::vector<uint8_t> DeviceFrames(const TCase& c, int32_t frames) {
    TRandom random{c.rateHz + c.channels};
    const int32_t width = c.bits / 8;
    std::vector<uint8_t> out(static_cast<size_t>(frames) * c.channels * static_cast<size_t>(width));
    uint8_t* p = out.data();
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t ch = 0; ch < c.channels; ++ch, p += width) {
            const int32_t level = Level(i, ch, random);
            const int16_t s = Clamp16(level);
            const uint32_t low = random.Next();
            if (c.tag == WAVE_FORMAT_IEEE_FLOAT) {
                float v = static_cast<float>(level) / 32768.0f;
                const uint32_t special =
                    (static_cast<uint32_t>(i) * 7u + static_cast<uint32_t>(ch)) % 211u;
                if (special == 0) v = std::numeric_limits<float>::quiet_NaN();
                if (special == 1) v = std::numeric_limits<float>::infinity();
                if (special == 2) v = -std::numeric_limits<float>::infinity();
                std::memcpy(p, &v, 4);
            } else if (width == 1) {
                p[0] = static_cast<uint8_t>((s >> 8) + 128);
            } else {
                const uint32_t word =
                    (static_cast<uint32_t>(static_cast<uint16_t>(s)) << 16) | (low & 0xFFFFu);
                std::memcpy(p, reinterpret_cast<const uint8_t*>(&word) + (4 - width),
                            static_cast<size_t>(width));
            }
        }
    }
    return out;
}

// 8 kHz samples for the to-device side, with full-scale square bursts.
std::vector<uint8_t> EngineSamples(const TCase& c, int32_t count) {
    TRandom random{c.rateHz};
    std::vector<uint8_t> out(static_cast<size_t>(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
        int16_t s = Clamp16(Level(i, 0, random));
        if ((i / 200) % 5 == 4) s = (i / 3) % 2 ? int16_t{-32768} : int16_t{32767};
        std::memcpy(&out[static_cast<size_t>(i) * 2], &s, 2);
    }
    return out;
}

// Block sizes in frames (from the device) or bytes (to the device): short
// blocks that stay on the plain filter loop, lengths around the kernels'
// steps, whole device periods and long blocks, one odd byte count.
constexpr int32_t kFromDeviceBlocks[] = {480, 1, 7, 63, 64, 65, 441, 2000, 13, 960, 8, 4093};
constexpr int32_t kToDeviceBlocks[] = {320, 2, 160, 126, 129, 3, 640, 1000, 62, 2048};

struct TOutput {
    std::vector<int32_t> blockBytes;
    std::vector<uint8_t> bytes;
};

TOutput ConvertCase(const TCase& c) {
    const WAVEFORMATEX format = Format(c);
    CFormatConverter converter;
    TOutput result;
    if (!converter.Init(&format, c.toDevice)) {
        ADD_FAILURE() << "format refused";
        return result;
    }
    const int32_t frameBytes = c.toDevice ? 1 : format.nBlockAlign;
    const std::vector<uint8_t> input =
        c.toDevice ? EngineSamples(c, 4000) : DeviceFrames(c, static_cast<int32_t>(c.rateHz / 4));
    if (c.toDevice) {
        NativeAudio::test::ConvertInBlocks(converter, input, static_cast<size_t>(frameBytes),
                                           kToDeviceBlocks, result.bytes, result.blockBytes);
    } else {
        NativeAudio::test::ConvertInBlocks(converter, input, static_cast<size_t>(frameBytes),
                                           kFromDeviceBlocks, result.bytes, result.blockBytes);
    }
    return result;
}

uint64_t Hash(const TOutput& o) {
    uint64_t h = 14695981039346656037ull;
    const auto mix = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    size_t at = 0;
    for (int32_t n : o.blockBytes) {
        mix(reinterpret_cast<const uint8_t*>(&n), sizeof n);
        mix(o.bytes.data() + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
    }
    return h;
}

// The plain kernels for its lifetime; then the kernels are again as the
// processor and the environment choose them.
struct TPlainKernels {
    TPlainKernels() { NativeAudio::ForcePlainKernels(true); }
    ~TPlainKernels() { NativeAudio::ForcePlainKernels(false); }
    TPlainKernels(const TPlainKernels&) = delete;
    TPlainKernels& operator=(const TPlainKernels&) = delete;
};

TEST(ConverterKernels, FastAndPlainPathsGiveTheSameBytes) {
    RecordProperty("avx2_kernels", NativeAudio::UseAvx2Kernels() ? "on" : "off");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const TOutput fast = ConvertCase(c);
        TOutput plain;
        {
            const TPlainKernels force;
            ASSERT_FALSE(NativeAudio::UseAvx2Kernels());
            plain = ConvertCase(c);
        }
        ASSERT_FALSE(fast.bytes.empty());
        ASSERT_EQ(fast.blockBytes, plain.blockBytes);
        ASSERT_EQ(fast.bytes.size(), plain.bytes.size());
        const auto differ =
            std::mismatch(fast.bytes.begin(), fast.bytes.end(), plain.bytes.begin()).first;
        EXPECT_TRUE(differ == fast.bytes.end())
            << "first differing byte at " << (differ - fast.bytes.begin());
    }
}

// Run once more with TONVEL_PLAIN_KERNELS=1 by CTest, so the plain paths
// are held to the same bits.
TEST(ConverterKernels, OutputMatchesThePinnedHashes) {
    for (const auto& c : kCases) {
        EXPECT_EQ(Hash(ConvertCase(c)), c.golden) << c.name;
    }
}

}  // namespace
