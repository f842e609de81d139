// The converter's shortcuts (whole-step frames to the device, the vector
// scaling of the to-device samples, closed-form interpolation positions)
// against the converter without them and against the plain kernels, bit for
// bit: seconds of speech and of seeded noise cut into blocks of changing
// sizes (single samples, odd sizes, device periods, long blocks), state
// carried from block to block, at every device rate in both directions.
// Without the shortcuts (TONVEL_PLAIN_KERNELS=1) the runs compare the plain
// paths with themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "convert/block_interpolation.h"
#include "convert/cpu_features.h"
#include "convert/device_rates.h"
#include "convert/format_converter.h"
#include "tests/convert/convert_in_blocks.h"
#include "tests/convert/convert_test_support.h"
#include "tests/support/speech_data.h"

namespace {

using NativeAudio::CFormatConverter;
using NativeAudio::InterpolateBlock;
using NativeAudio::InterpolateBlockPlain;
using NativeAudio::TBlockInterpolation;

enum class TMode { Shortcuts, VectorKernelsOnly, Plain };

// The converter's paths as `mode` asks for the object's lifetime.
class CModeScope {
public:
    explicit CModeScope(TMode mode) {
        NativeAudio::ForceVectorKernelsOnly(mode == TMode::VectorKernelsOnly);
        NativeAudio::ForcePlainKernels(mode == TMode::Plain);
    }
    ~CModeScope() {
        NativeAudio::ForceVectorKernelsOnly(false);
        NativeAudio::ForcePlainKernels(false);
    }
    CModeScope(const CModeScope&) = delete;
    CModeScope& operator=(const CModeScope&) = delete;
};

struct TLayout {
    uint16_t tag;
    uint16_t channels;
    uint16_t bits;
};

WAVEFORMATEX Format(const TLayout& l, uint32_t rateHz) {
    WAVEFORMATEX f{};
    f.wFormatTag = l.tag;
    f.nChannels = l.channels;
    f.nSamplesPerSec = rateHz;
    f.wBitsPerSample = l.bits;
    f.nBlockAlign = static_cast<uint16_t>(l.channels * l.bits / 8);
    f.nAvgBytesPerSec = rateHz * f.nBlockAlign;
    return f;
}

// Speech, then as long again of seeded noise at up to full scale, so the
// filters' clamps and the saturations are reached too.
std::vector<int16_t> Signal(int32_t rateHz, int32_t minimumSamples) {
    std::vector<int16_t> s = rateHz == NativeAudio::kEngineRateHz ? tonvel::test::Speech8k()
                                                                  : tonvel::test::SpeechAt(rateHz);
    const auto noise =
        tonvel::test::Noise(std::max<int32_t>(static_cast<int32_t>(s.size()), minimumSamples),
                            32767, static_cast<uint32_t>(rateHz));
    s.insert(s.end(), noise.begin(), noise.end());
    return s;
}

// Device frames carrying `signal` in every channel, each channel a little
// different (scaled), in the layout's sample format.
std::vector<uint8_t> DeviceFrames(const TLayout& l, const std::vector<int16_t>& signal) {
    const int32_t width = l.bits / 8;
    std::vector<uint8_t> out(signal.size() * l.channels * static_cast<size_t>(width));
    uint8_t* p = out.data();
    for (int16_t v : signal) {
        for (int32_t ch = 0; ch < l.channels; ++ch, p += width) {
            const int16_t s = static_cast<int16_t>(v - v / (8 * (ch + 1)));
            if (l.tag == WAVE_FORMAT_IEEE_FLOAT) {
                const float f = static_cast<float>(s) / 32768.0f;
                std::memcpy(p, &f, 4);
            } else if (width == 1) {
                p[0] = static_cast<uint8_t>((s >> 8) + 128);
            } else {
                const uint32_t word = static_cast<uint32_t>(static_cast<uint16_t>(s)) << 16 |
                                      static_cast<uint32_t>(static_cast<uint16_t>(v) & 0xFFFFu);
                std::memcpy(p, reinterpret_cast<const uint8_t*>(&word) + (4 - width),
                            static_cast<size_t>(width));
            }
        }
    }
    return out;
}

struct TRun {
    std::vector<int32_t> blockBytes;
    std::vector<uint8_t> bytes;
    double position = 0.0;
    int32_t kept = 0;
};

// Block sizes in frames (from the device) or 8 kHz samples (to the device).
constexpr int32_t kFromDeviceBlocks[] = {480, 1, 441, 7, 882, 63, 64, 65, 1023, 13, 2000, 220, 221};
constexpr int32_t kToDeviceBlocks[] = {160, 1, 7, 80, 161, 2, 333, 1024, 13, 64, 63, 65};

TRun Convert(const WAVEFORMATEX& format, bool toDevice, const std::vector<uint8_t>& input,
             TMode mode) {
    const CModeScope scope(mode);
    CFormatConverter converter;
    TRun run;
    if (!converter.Init(&format, toDevice)) {
        ADD_FAILURE() << "format refused";
        return run;
    }
    const size_t unit = toDevice ? 2 : format.nBlockAlign;
    if (toDevice) {
        NativeAudio::test::ConvertInBlocks(converter, input, unit, kToDeviceBlocks, run.bytes,
                                           run.blockBytes);
    } else {
        NativeAudio::test::ConvertInBlocks(converter, input, unit, kFromDeviceBlocks, run.bytes,
                                           run.blockBytes);
    }
    run.position = converter.Position();
    run.kept = converter.KeptSamples();
    return run;
}

void ExpectSame(const TRun& expected, const TRun& actual) {
    ASSERT_FALSE(expected.bytes.empty());
    ASSERT_EQ(expected.blockBytes, actual.blockBytes);
    ASSERT_EQ(expected.bytes.size(), actual.bytes.size());
    const auto differ =
        std::mismatch(expected.bytes.begin(), expected.bytes.end(), actual.bytes.begin()).first;
    EXPECT_TRUE(differ == expected.bytes.end())
        << "first differing byte at " << (differ - expected.bytes.begin());
    EXPECT_EQ(expected.position, actual.position);
    EXPECT_EQ(expected.kept, actual.kept);
}

TEST(ConverterShortcuts, ToTheDeviceEveryRateAndLayoutGivesTheBytesOfThePathsWithout) {
    const TLayout layouts[] = {{WAVE_FORMAT_PCM, 2, 16},        {WAVE_FORMAT_PCM, 1, 16},
                               {WAVE_FORMAT_IEEE_FLOAT, 2, 32}, {WAVE_FORMAT_PCM, 1, 8},
                               {WAVE_FORMAT_PCM, 2, 24},        {WAVE_FORMAT_PCM, 6, 32}};
    const auto signal = Signal(NativeAudio::kEngineRateHz, 0);
    std::vector<uint8_t> input(signal.size() * 2);
    std::memcpy(input.data(), signal.data(), input.size());
    for (const auto& rate : NativeAudio::kDeviceRates) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(::testing::Message() << rate.rateHz << " Hz, " << layout.channels << " x "
                                              << layout.bits << " bits");
            const WAVEFORMATEX format = Format(layout, static_cast<uint32_t>(rate.rateHz));
            const TRun fast = Convert(format, true, input, TMode::Shortcuts);
            ExpectSame(Convert(format, true, input, TMode::VectorKernelsOnly), fast);
            ExpectSame(Convert(format, true, input, TMode::Plain), fast);
        }
    }
}

TEST(ConverterShortcuts, FromTheDeviceEveryRateAndLayoutGivesTheBytesOfThePathsWithout) {
    const TLayout layouts[] = {{WAVE_FORMAT_PCM, 2, 16},
                               {WAVE_FORMAT_IEEE_FLOAT, 2, 32},
                               {WAVE_FORMAT_IEEE_FLOAT, 1, 32},
                               {WAVE_FORMAT_PCM, 1, 8},
                               {WAVE_FORMAT_PCM, 6, 32}};
    for (const auto& rate : NativeAudio::kDeviceRates) {
        const auto signal = Signal(rate.rateHz, rate.rateHz);
        for (const auto& layout : layouts) {
            SCOPED_TRACE(::testing::Message() << rate.rateHz << " Hz, " << layout.channels << " x "
                                              << layout.bits << " bits");
            const WAVEFORMATEX format = Format(layout, static_cast<uint32_t>(rate.rateHz));
            const auto input = DeviceFrames(layout, signal);
            const TRun fast = Convert(format, false, input, TMode::Shortcuts);
            ExpectSame(Convert(format, false, input, TMode::VectorKernelsOnly), fast);
            ExpectSame(Convert(format, false, input, TMode::Plain), fast);
        }
    }
}

// The closed-form positions hold only inside one binade of the stream
// position and where the ratio is not a half-way point of its grid: a
// stream that starts fresh, one that crosses 2^20 and one a day into a
// 176.4 kHz stream, at the converter's ratios, at a whole ratio, and at a
// ratio that is a half-way point in [2^20, 2^21) (2.75 + 2^-33), must all
// give the plain loop's samples and leave its state, block after block.
TEST(ConverterShortcuts, InterpolationPositionsFollowThePlainSumsAcrossBinadesAndTies) {
    const double ratios[] = {2.75625, 5.5125, 11.025, 22.05, 1.5, 3.0, 2.75 + std::ldexp(1.0, -33)};
    const double starts[] = {0.0, 1048576.0 - 4321.75, 1.524096e10 + 0.125};
    const auto noise = tonvel::test::Noise(60000, 32767, 7);
    uint32_t seed = 11;
    for (double ratio : ratios) {
        for (double start : starts) {
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " from " << start);
            TBlockInterpolation fast, plain;
            fast.position = plain.position = start;
            fast.blockStart = plain.blockStart = std::floor(start);
            size_t at = 0;
            int32_t produced = 0;
            while (at < noise.size()) {
                seed = seed * 1664525u + 1013904223u;
                const auto n = static_cast<int32_t>(
                    std::min<size_t>(1 + (seed >> 8) % 900, noise.size() - at));
                const int32_t room = NativeAudio::MaxInterpolatedLength(n, ratio);
                std::vector<int16_t> a(static_cast<size_t>(room)), b(static_cast<size_t>(room));
                int32_t lengthA = -1, lengthB = -1;
                InterpolateBlock(fast, noise.data() + at, n, a.data(), lengthA, ratio);
                InterpolateBlockPlain(plain, noise.data() + at, n, b.data(), lengthB, ratio);
                ASSERT_EQ(lengthA, lengthB) << "block at " << at;
                a.resize(static_cast<size_t>(lengthA));
                b.resize(static_cast<size_t>(lengthB));
                ASSERT_EQ(a, b) << "block at " << at;
                ASSERT_EQ(fast.position, plain.position);
                ASSERT_EQ(fast.blockStart, plain.blockStart);
                ASSERT_EQ(fast.buffer.Data()[0], plain.buffer.Data()[0]);
                ASSERT_EQ(fast.buffer.Data()[1], plain.buffer.Data()[1]);
                at += static_cast<size_t>(n);
                produced += lengthA;
            }
            EXPECT_NEAR(produced, static_cast<double>(noise.size()) / ratio, 2.0);
        }
    }
}

}  // namespace
