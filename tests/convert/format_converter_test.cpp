// CFormatConverter: format acceptance, both directions, block sizes and the
// state carried between blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "convert/downmix.h"
#include "convert/format_converter.h"
#include "tests/convert/convert_test_support.h"

namespace {

using NativeAudio::CFormatConverter;
using namespace tonvel::test;

// Exercises CFormatConverter in both directions: Init with false turns device frames into 8000 Hz
// mono 16-bit samples, and with true it turns such samples into device frames. Helpers build a
// format record, pack a signal into bytes, feed it in blocks and unpack the output. Results are
// compared with hand-worked values, a second converter or a fitted tone. The converter carries
// state from block to block, so comparisons start from a fresh object or a new Init.
constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                               48000, 88200, 96000, 176400, 192000};

// A blockAlign of 0 means "derive it": 2 channels of 24 bits give 2 * 24 / 8 = 6 bytes. A record
// that really holds 0 must be changed afterwards.
WAVEFORMATEXTENSIBLE Format(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits,
                            uint16_t blockAlign = 0) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = blockAlign ? blockAlign : static_cast<uint16_t>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    return f;
}

// The container is the stored width and valid the number of bits that carry signal, for example 24
// valid bits in a 32-bit container.
WAVEFORMATEXTENSIBLE Extensible(uint32_t rate, uint16_t channels, uint16_t container,
                                uint16_t valid, const GUID& subFormat) {
    auto f = Format(WAVE_FORMAT_EXTENSIBLE, rate, channels, container);
    f.Format.cbSize = kWaveFormatExtensibleExtraBytes;
    f.Samples.wValidBitsPerSample = valid;
    f.SubFormat = subFormat;
    return f;
}

// The pointer refers into the argument, so the record must outlive its use.
const WAVEFORMATEX* Record(const WAVEFORMATEXTENSIBLE& f) {
    return &f.Format;
}

std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// Halving the byte count drops an odd last byte.
std::vector<int16_t> Samples(const uint8_t* p, int32_t bytes) {
    std::vector<int16_t> s(static_cast<size_t>(bytes / 2));
    if (bytes > 0) std::memcpy(s.data(), p, s.size() * 2);
    return s;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    return Samples(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Interleaved 16-bit frames with the same signal in every channel.
std::vector<uint8_t> Frames16(const std::vector<int16_t>& mono, int channels) {
    std::vector<int16_t> f;
    for (int16_t v : mono) f.insert(f.end(), static_cast<size_t>(channels), v);
    return Bytes(f);
}

std::vector<uint8_t> FramesFloat(const std::vector<float>& mono, int channels) {
    std::vector<uint8_t> b(mono.size() * static_cast<size_t>(channels) * 4);
    for (size_t i = 0; i < mono.size(); ++i) {
        // Channels are interleaved: in stereo, frame 1 of channel 1 starts at byte (1 * 2 + 1) * 4
        // = 12.
        for (int c = 0; c < channels; ++c)
            std::memcpy(&b[(i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 4],
                        &mono[i], 4);
    }
    return b;
}

// Runs blocks through the converter, their sizes in bytes taken in turn from
// `blockBytes`, and collects the output bytes.
std::vector<uint8_t> ConvertAll(CFormatConverter& c, const std::vector<uint8_t>& input,
                                const std::vector<size_t>& blockBytes) {
    std::vector<uint8_t> out;
    size_t next = 0;
    for (size_t at = 0, n = 0; at < input.size(); at += n) {
        // The sizes repeat in turn, and the last block shrinks to what is left. Sizes must be
        // above zero, or the loop would not advance.
        n = std::min(blockBytes[next++ % blockBytes.size()], input.size() - at);
        // Each block is a copy because conversion from the device overwrites the bytes it is
        // given; the caller's input stays intact for a second converter.
        std::vector<uint8_t> block(input.begin() + static_cast<ptrdiff_t>(at),
                                   input.begin() + static_cast<ptrdiff_t>(at + n));
        uint8_t* o = nullptr;
        int32_t bytes = -1;
        c.Convert(block.data(), static_cast<int32_t>(n), o, bytes);
        // The output is copied out at once, since the next Convert call may write to the same
        // storage.
        if (bytes > 0) out.insert(out.end(), o, o + bytes);
    }
    return out;
}

std::vector<uint8_t> ConvertAll(CFormatConverter& c, const std::vector<uint8_t>& input,
                                size_t blockBytes) {
    return ConvertAll(c, input, std::vector<size_t>{blockBytes});
}

TEST(FormatConverterInit, RefusesWhatItCannotConvert) {
    auto float64 = Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 64);
    auto rate12k = Format(WAVE_FORMAT_PCM, 12000, 1, 16);
    // This GUID differs from the PCM subformat only in its first field, so the whole field has to
    // be compared.
    auto otherSub = Extensible(
        48000, 2, 16, 16,
        GUID{0x00000002, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
    auto noExtension = Extensible(48000, 2, 16, 16, KSDATAFORMAT_SUBTYPE_PCM);
    // The tag promises an extension, but the size says none follows, so the subformat must not be
    // relied on.
    noExtension.Format.cbSize = 0;
    auto adpcm = Format(2, 48000, 2, 16);
    // The block align of 6 is given because 2 * 20 / 8 would give 5; the refusal then concerns a
    // 20-bit container.
    auto container20 = Format(WAVE_FORMAT_PCM, 48000, 2, 20, 6);
    auto float16 = Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 1, 16);
    auto noChannels = Format(WAVE_FORMAT_PCM, 48000, 0, 16, 2);
    // Two 16-bit channels need 4 bytes per frame, while the record claims 2.
    auto shortFrame = Format(WAVE_FORMAT_PCM, 48000, 2, 16, 2);
    auto paddedFrame =
        Format(WAVE_FORMAT_PCM, 48000, 1, 16, 4);  // frames are channels times containers
    auto zeroFrame = Format(WAVE_FORMAT_PCM, 48000, 1, 16, 0);
    // Cleared by hand, because Format takes 0 as a request to derive the value.
    zeroFrame.Format.nBlockAlign = 0;
    auto validAboveContainer = Extensible(48000, 2, 16, 24, KSDATAFORMAT_SUBTYPE_PCM);
    const WAVEFORMATEXTENSIBLE* refused[] = {
        &float64, &rate12k,    &otherSub,   &noExtension, &adpcm,     &container20,
        &float16, &noChannels, &shortFrame, &paddedFrame, &zeroFrame, &validAboveContainer};
    for (bool toDevice : {false, true}) {
        for (size_t i = 0; i < std::size(refused); ++i) {
            // A new converter for each case keeps one refusal from hiding behind another.
            CFormatConverter c;
            EXPECT_FALSE(c.Init(Record(*refused[i]), toDevice)) << "case " << i;
            EXPECT_FALSE(c.Ready());
        }
        CFormatConverter c;
        EXPECT_FALSE(c.Init(nullptr, toDevice));
    }
}

TEST(FormatConverterInit, AcceptsEveryFormatAtEveryRateInBothDirections) {
    // The key is the container width in bits, negated for float samples. So 24 valid bits in a
    // 32-bit container have key 32, and 32-bit float has -32.
    struct {
        WAVEFORMATEXTENSIBLE format;
        int32_t key;
    } formats[] = {
        {Format(WAVE_FORMAT_PCM, 0, 1, 8), 8},
        {Format(WAVE_FORMAT_PCM, 0, 2, 16), 16},
        {Format(WAVE_FORMAT_PCM, 0, 2, 24), 24},
        {Format(WAVE_FORMAT_PCM, 0, 6, 32), 32},
        {Format(WAVE_FORMAT_IEEE_FLOAT, 0, 2, 32), -32},
        {Extensible(0, 2, 16, 16, KSDATAFORMAT_SUBTYPE_PCM), 16},
        {Extensible(0, 2, 32, 24, KSDATAFORMAT_SUBTYPE_PCM), 32},
        {Extensible(0, 8, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), -32},
    };
    for (auto& f : formats) {
        for (uint32_t rate : kRates) {
            // Only the sample rate is filled in. The average byte rate stays 0 from the table, so
            // Init has to accept a record in which that field does not match.
            f.format.Format.nSamplesPerSec = rate;
            for (bool toDevice : {false, true}) {
                CFormatConverter c;
                ASSERT_TRUE(c.Init(Record(f.format), toDevice)) << rate << " key " << f.key;
                EXPECT_EQ(c.SampleKey(), f.key);
                // The filter is off in just one combination: from the device at 8000 Hz, where the
                // rate does not change. Towards the device it also runs at 8000 Hz.
                EXPECT_EQ(c.Filter().Enabled(), toDevice || rate != 8000) << rate;
            }
        }
    }
}

TEST(FormatConverter, NotReadyProducesNothingAndResetIsSafe) {
    CFormatConverter c;
    std::vector<uint8_t> block(960, 1);
    // Both outputs start with values that would be wrong, so the converter has to write null and 0
    // even when it is not ready.
    uint8_t* out = block.data();
    int32_t bytes = -1;
    c.Convert(block.data(), 960, out, bytes);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(out, nullptr);
    // Reset is allowed before the first Init.
    c.Reset();
    const auto f = Format(WAVE_FORMAT_PCM, 48000, 2, 16);
    ASSERT_TRUE(c.Init(Record(f), false));
    c.Reset();
    EXPECT_FALSE(c.Ready());
    c.Convert(block.data(), 960, out, bytes);
    EXPECT_EQ(bytes, 0);
    ASSERT_TRUE(c.Init(Record(f), false));
    // From here the converter is ready, so the zero results come from the null block and then from
    // the negative length.
    c.Convert(nullptr, 960, out, bytes);
    EXPECT_EQ(bytes, 0);
    c.Convert(block.data(), -4, out, bytes);
    EXPECT_EQ(bytes, 0);
}

TEST(FormatConverterFromDevice, StereoFloatAt48kGives80SamplesAndOverwritesTheBlock) {
    const auto f = Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32);
    CFormatConverter c;
    ASSERT_TRUE(c.Init(Record(f), false));
    std::vector<float> left(480), right(480);
    for (int i = 0; i < 480; ++i) {
        // The channels differ on purpose: a sine on the left and a constant on the right show up a
        // swapped, dropped or doubled channel.
        left[static_cast<size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        right[static_cast<size_t>(i)] = -0.2f;
    }
    std::vector<uint8_t> block(3840);
    for (size_t i = 0; i < 480; ++i) {
        std::memcpy(&block[8 * i], &left[i], 4);
        std::memcpy(&block[8 * i + 4], &right[i], 4);
    }
    uint8_t* out = nullptr;
    int32_t bytes = 0;
    c.Convert(block.data(), 3840, out, bytes);
    // 480 frames at 48000 Hz are 10 ms, which is 480 / 6 = 80 samples or 160 bytes.
    EXPECT_EQ(bytes, 160);
    // Before filtering the block held the down-mix; the filter then ran in
    // place, so the block's front is the filtered mono stream.
    std::vector<int16_t> mono(480);
    for (size_t i = 0; i < 480; ++i) {
        // Each channel is scaled by half of full scale and truncated on its own before the sum.
        // For the right channel -0.2 * 16384 = -3276.8 becomes -3276. Adding first and truncating
        // once could differ by one.
        mono[i] = static_cast<int16_t>(static_cast<int32_t>(left[i] * 16384.0f) +
                                       static_cast<int32_t>(right[i] * 16384.0f));
    }
    // A separate filter with the same rates gives the expected values, so this test checks the
    // order of down-mix, filter and decimation, not the filter's response.
    NativeAudio::CRateFilter filter;
    filter.Init(48000, 8000, true);
    filter.FilterInPlace(mono.data(), 480);
    EXPECT_EQ(Samples(block.data(), 960), mono);
    std::vector<int16_t> decimated;
    // Keeps frames 0, 6, 12 up to 474. The first output is the first frame of the stream, not the
    // sixth.
    for (size_t i = 0; i < 480; i += 6) decimated.push_back(mono[i]);
    EXPECT_EQ(Samples(out, bytes), decimated);
}

TEST(FormatConverterFromDevice, At8kTheBlockPassesAtFullLevelAndAt16kAtHalfLevel) {
    const auto tone8k = Sine(440.0, 8000.0, 20000.0, 1600);
    auto f8 = Format(WAVE_FORMAT_PCM, 8000, 1, 16);
    CFormatConverter c8;
    ASSERT_TRUE(c8.Init(Record(f8), false));
    // Without a filter or a rate change, the mono stream must come back byte for byte.
    EXPECT_EQ(ConvertAll(c8, Bytes(tone8k), 320), Bytes(tone8k));

    auto f16 = Format(WAVE_FORMAT_PCM, 16000, 1, 16);
    CFormatConverter c16;
    ASSERT_TRUE(c16.Init(Record(f16), false));
    const auto out = ConvertAll(c16, Bytes(Sine(440.0, 16000.0, 20000.0, 3200)), 640);
    const auto samples = Samples(out.data(), static_cast<int32_t>(out.size()));
    // 3200 frames at a ratio of 2 give 1600 samples.
    ASSERT_EQ(samples.size(), 1600u);
    // The fit starts at sample 400, 50 ms in, to leave out the filter's start-up.
    EXPECT_NEAR(FitTone(samples, 440.0, 8000.0, 400, samples.size()).amplitude / 20000.0, 0.5,
                0.06);
}

// A first block gives ceil(frames / ratio) samples, except that an output
// whose last point is the frame after the block waits for the next block:
// 221 frames at 22050 Hz reach 220.5 only with frame 221.
TEST(FormatConverterFromDevice, FirstBlockLengthsGiveCeilOfFramesOverTheRatioOrOneThatWaits) {
    // For 485 frames at 48000 Hz, outputs 0 to 80 sit at frames 0, 6 and so on to 480, which makes
    // 81. At 11025 Hz the ratio is 1.378125, so 110 frames give ceil(79.8) = 80.
    struct {
        uint32_t rate;
        int32_t frames;
        int32_t samples;
    } cases[] = {{48000, 485, 81}, {48000, 480, 80}, {48000, 1, 1},      {16000, 161, 81},
                 {32000, 321, 81}, {96000, 961, 81}, {192000, 1919, 80}, {44100, 441, 80},
                 {22050, 220, 80}, {22050, 221, 80}, {88200, 882, 80},   {176400, 1764, 80},
                 {11025, 110, 80}, {8000, 7, 7}};
    for (const auto& k : cases) {
        const auto f = Format(WAVE_FORMAT_PCM, k.rate, 2, 16);
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(f), false));
        // Two 16-bit channels take 4 bytes per frame.
        std::vector<uint8_t> block(static_cast<size_t>(k.frames) * 4, 0x11);
        uint8_t* out = nullptr;
        int32_t bytes = 0;
        c.Convert(block.data(), static_cast<int32_t>(block.size()), out, bytes);
        EXPECT_EQ(bytes, 2 * k.samples) << k.rate << " Hz, " << k.frames << " frames";
    }
}

TEST(FormatConverterFromDevice, APartFrameAtTheEndIsNotRead) {
    // The block ends three bytes into a fifth frame; the heap block is exactly
    // that long, so a read of the part frame would be caught.
    const auto f = Format(WAVE_FORMAT_PCM, 8000, 2, 16);
    CFormatConverter c;
    ASSERT_TRUE(c.Init(Record(f), false));
    std::vector<uint8_t> block(19, 0);
    uint8_t* out = nullptr;
    int32_t bytes = 0;
    c.Convert(block.data(), 19, out, bytes);
    // At 8000 Hz each frame yields one 2-byte sample, so 19 bytes hold four frames and give 8
    // bytes.
    EXPECT_EQ(bytes, 8) << "four whole frames";
    c.Convert(block.data(), 3, out, bytes);
    EXPECT_EQ(bytes, 0) << "no whole frame";
}

// The 8000 Hz device runs no filter, so its output is the down-mix itself.
TEST(FormatConverterFromDevice, DownMixOfEveryLayout) {
    const auto f32 = [](float v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        return std::vector<uint8_t>(b, b + 4);
    };
    const auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Integer stereo halves each channel by a shift before adding, so -3 and 5 give -2 + 2 = 0
    // rather than 1. Wider integers keep their top 16 bits: 24-bit 0x4000 and 0x2000 give 0x2000 +
    // 0x1000 = 0x3000. With six channels the first two alone count. Unsigned 8-bit samples are
    // centred on 128, so 200 becomes 72 * 256 = 18432. Float stereo scales by 16384 per channel,
    // so two samples of 1.0 reach 32768 and are held at 32767.
    struct {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        std::vector<uint8_t> frame;
        int16_t expected;
    } cases[] = {
        {"16 mono", Format(WAVE_FORMAT_PCM, 8000, 1, 16), {0x34, 0x12}, 0x1234},
        {"16 stereo",
         Format(WAVE_FORMAT_PCM, 8000, 2, 16),
         {0xFD, 0xFF, 0x05, 0x00},
         0},  // (-3 >> 1) + (5 >> 1)
        {"24 mono", Format(WAVE_FORMAT_PCM, 8000, 1, 24), {0xAA, 0x34, 0x12}, 0x1234},
        {"24 stereo",
         Format(WAVE_FORMAT_PCM, 8000, 2, 24),
         {0xAA, 0x00, 0x40, 0xBB, 0x00, 0x20},
         0x3000},
        {"32 mono", Format(WAVE_FORMAT_PCM, 8000, 1, 32), {0xAA, 0xBB, 0x34, 0x12}, 0x1234},
        {"32 stereo",
         Format(WAVE_FORMAT_PCM, 8000, 2, 32),
         {0, 0, 0x00, 0x80, 0, 0, 0x00, 0x80},
         -32768},
        {"24 in 32",
         Extensible(8000, 1, 32, 24, KSDATAFORMAT_SUBTYPE_PCM),
         {0x00, 0xAA, 0x34, 0x12},
         0x1234},
        {"6 channels",
         Format(WAVE_FORMAT_PCM, 8000, 6, 16),
         {0x00, 0x10, 0x00, 0x10, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F},
         0x1000},
        {"8 mono", Format(WAVE_FORMAT_PCM, 8000, 1, 8), {200}, (200 - 128) * 256},
        {"8 stereo", Format(WAVE_FORMAT_PCM, 8000, 2, 8), {0, 1}, (0 + 1 - 256) * 128},
        {"float mono", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 1, 32), f32(0.5f), 16384},
        {"float mono -0.25", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 1, 32), f32(-0.25f), -8192},
        {"float stereo", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 2, 32), cat({f32(0.5f), f32(-0.25f)}),
         8192 - 4096},
        {"float extensible", Extensible(8000, 1, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         f32(0.125f), 4096},
        // At and beyond full scale the samples saturate instead of wrapping.
        {"float mono 1.0", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 1, 32), f32(1.0f), 32767},
        {"float mono -1.5", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 1, 32), f32(-1.5f), -32768},
        {"float mono inf", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 1, 32), f32(inf), 32767},
        {"float mono NaN", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 1, 32), f32(std::nanf("")), 0},
        {"float stereo 1.0", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 2, 32),
         cat({f32(1.0f), f32(1.0f)}), 32767},
        {"float stereo -3", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 2, 32),
         cat({f32(-3.0f), f32(0.0f)}), -32768},
    };
    for (const auto& k : cases) {
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(k.format), false)) << k.name;
        // Convert takes a writable block and may change it, so the table's frame is copied.
        auto block = k.frame;
        uint8_t* out = nullptr;
        int32_t bytes = 0;
        c.Convert(block.data(), static_cast<int32_t>(block.size()), out, bytes);
        ASSERT_EQ(bytes, 2) << k.name;
        EXPECT_EQ(Samples(out, 2)[0], k.expected) << k.name;
    }
}

TEST(FormatConverterFromDevice, VectorDownMixEqualsThePlainLoopInPlaceAndOut) {
    std::mt19937 random(5);
    // 203 frames of eight bytes are an odd count, so a loop that takes several of them at once
    // must also handle a remainder.
    std::vector<uint8_t> bytes(8 * 203);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    // Sprinkle in NaN, infinities and values beyond full scale.
    const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 1.0f, -1.0f, 3.5f, -70000.0f};
    // Every fifth 4-byte word is replaced, cycling through the seven values. For the integer
    // layouts these are just more bit patterns.
    for (size_t i = 0; i < bytes.size() / 4; i += 5)
        std::memcpy(&bytes[4 * i], &specials[(i / 5) % std::size(specials)], 4);
    struct {
        int32_t key;
        bool stereo;
        int32_t stride;
    } layouts[] = {{-32, true, 8}, {-32, false, 4}, {16, true, 4},
                   {16, false, 2}, {24, true, 6},   {32, true, 8}};
    for (const auto& l : layouts) {
        // The division drops a part frame: 1624 bytes at a stride of 6 give 270 frames.
        const int32_t frames = static_cast<int32_t>(bytes.size()) / l.stride;
        std::vector<int16_t> plain(static_cast<size_t>(frames)), fast(static_cast<size_t>(frames));
        NativeAudio::Downmix::Plain(l.key, l.stereo, l.stride, bytes.data(), frames, plain.data());
        NativeAudio::Downmix::Run(l.key, l.stereo, l.stride, bytes.data(), frames, fast.data());
        EXPECT_EQ(fast, plain) << l.key;
        auto work = bytes;
        // Output and input share the buffer here. An output sample takes 2 bytes and a frame at
        // least 2, so writing sample i at byte 2 * i does not reach frames after i. A vector loop
        // must still load its whole group before storing.
        NativeAudio::Downmix::Run(l.key, l.stereo, l.stride, work.data(), frames,
                                  reinterpret_cast<int16_t*>(work.data()));
        EXPECT_EQ(Samples(work.data(), 2 * frames), plain) << "in place, key " << l.key;
    }
}

TEST(FormatConverterToDevice, TwentyMillisecondsGiveTwentyMillisecondsOfFrames) {
    // The expected frame count is rate / 50, so 44100 Hz gives 882. The last column is the number
    // of input samples the converter still holds after each block.
    struct {
        uint32_t rate;
        int32_t frames;
        int32_t kept;
    } cases[] = {{48000, 960, 2},   {44100, 882, 2},  {22050, 441, 1},  {8000, 160, 2},
                 {16000, 320, 2},   {32000, 640, 2},  {88200, 1764, 2}, {96000, 1920, 2},
                 {176400, 3528, 1}, {192000, 3840, 2}};
    for (const auto& k : cases) {
        const auto f = Format(WAVE_FORMAT_PCM, k.rate, 2, 16);
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(f), true));
        EXPECT_EQ(c.KeptSamples(), 2);
        auto block = Bytes(Noise(160, 10000, k.rate));
        // Repeated blocks show that the carried state does not add or lose a frame over time.
        for (int round = 0; round < 3; ++round) {
            uint8_t* out = nullptr;
            int32_t bytes = 0;
            c.Convert(block.data(), 320, out, bytes);
            ASSERT_EQ(bytes, 4 * k.frames) << k.rate << " Hz, block " << round;
            EXPECT_EQ(c.KeptSamples(), k.kept) << k.rate;
            for (int32_t i = 0; i < k.frames; ++i) {
                // Compares the two bytes of the left sample with those of the right one in the
                // same frame.
                ASSERT_EQ(std::memcmp(out + 4 * i, out + 4 * i + 2, 2), 0)
                    << "left and right differ at " << i;
            }
        }
        if (k.rate == 22050) {
            EXPECT_GT(c.Position(), -1.0);
            EXPECT_LE(c.Position(), 0.0);
        }
    }
}

TEST(FormatConverterToDevice, AnOddTrailingByteIsIgnored) {
    const auto f = Format(WAVE_FORMAT_PCM, 48000, 1, 16);
    CFormatConverter a, b;
    ASSERT_TRUE(a.Init(Record(f), true));
    ASSERT_TRUE(b.Init(Record(f), true));
    auto input = Bytes(Noise(160, 8000, 9u));
    input.push_back(0x7F);
    const auto even = ConvertAll(a, std::vector<uint8_t>(input.begin(), input.end() - 1), 320);
    // The whole input is one block of 321 bytes, so the extra byte arrives together with the
    // samples.
    const auto odd = ConvertAll(b, input, 321);
    EXPECT_EQ(odd, even);
    // 160 samples at 8000 Hz become 160 * 6 = 960 frames of 2 bytes.
    EXPECT_EQ(odd.size(), 960u * 2);
}

TEST(FormatConverterToDevice, EveryLayoutCarriesTheSameSamplesInEveryChannel) {
    // A constant signal settles to a steady level, which lets the gain be read from the last
    // sample.
    const auto dc = Bytes(std::vector<int16_t>(1600, 12000));
    const auto f16 = Format(WAVE_FORMAT_PCM, 8000, 1, 16);
    // The 16-bit mono output serves as the reference; the other layouts must hold the same samples
    // in their own width.
    CFormatConverter ref;
    ASSERT_TRUE(ref.Init(Record(f16), true));
    const auto reference = Samples(ConvertAll(ref, dc, 320).data(), 3200);
    ASSERT_EQ(reference.size(), 1600u);
    EXPECT_NEAR(reference.back(), 12000, 200) << "unity gain to the device";

    struct {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        int32_t width;
    } layouts[] = {
        {"24-bit", Format(WAVE_FORMAT_PCM, 8000, 2, 24), 3},
        {"32-bit", Format(WAVE_FORMAT_PCM, 8000, 3, 32), 4},
        {"float", Format(WAVE_FORMAT_IEEE_FLOAT, 8000, 2, 32), 4},
        {"8-bit", Format(WAVE_FORMAT_PCM, 8000, 2, 8), 1},
        {"16-bit 6 channels", Format(WAVE_FORMAT_PCM, 8000, 6, 16), 2},
    };
    for (const auto& l : layouts) {
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(l.format), true)) << l.name;
        const auto out = ConvertAll(c, dc, 320);
        const size_t frame = l.format.Format.nBlockAlign;
        ASSERT_EQ(out.size(), reference.size() * frame) << l.name;
        for (size_t i = 0; i < reference.size(); ++i) {
            const uint8_t* p = &out[i * frame];
            int32_t s = 0;
            if (l.width == 1) {
                // Device samples of 8 bits are unsigned and keep the top byte: 12000 >> 8 = 46,
                // plus 128 gives 174.
                EXPECT_EQ(p[0], static_cast<uint8_t>((reference[i] >> 8) + 128)) << l.name;
            } else if (std::string(l.name) == "float") {
                float v;
                std::memcpy(&v, p, 4);
                // A 16-bit value divided by 32768 is exact in a float, so multiplying back must
                // return the same integer with no tolerance.
                EXPECT_EQ(static_cast<int16_t>(v * 32768.0f), reference[i])
                    << l.name << " frame " << i;
                EXPECT_LT(std::abs(v), 1.0f);
            } else {
                // Wider integers carry the 16-bit sample in their top bytes and zeros below: one
                // zero byte for 24-bit, two for 32-bit.
                for (int32_t b = 0; b < l.width - 2; ++b) EXPECT_EQ(p[b], 0) << l.name;
                std::memcpy(&s, p + l.width - 2, 2);
                EXPECT_EQ(static_cast<int16_t>(s), reference[i]) << l.name << " frame " << i;
            }
            const size_t used =
                static_cast<size_t>(l.format.Format.nChannels) * static_cast<size_t>(l.width);
            // Each further channel is compared with channel 0 byte by byte, so no decoding is
            // needed.
            for (size_t ch = 1; ch < l.format.Format.nChannels; ++ch) {
                ASSERT_EQ(std::memcmp(p, p + ch * static_cast<size_t>(l.width),
                                      static_cast<size_t>(l.width)),
                          0)
                    << l.name;
            }
            for (size_t pad = used; pad < frame; ++pad)
                EXPECT_EQ(p[pad], 0) << l.name << " padding";
        }
    }
}

TEST(FormatConverterToDevice, Serves11025HzAtTheRightRateAndLevel) {
    const auto f = Format(WAVE_FORMAT_PCM, 11025, 1, 16);
    CFormatConverter c;
    ASSERT_TRUE(c.Init(Record(f), true));
    const auto out = ConvertAll(c, Bytes(Sine(1000.0, 8000.0, 16000.0, 8000)), 320);
    const auto samples = Samples(out.data(), static_cast<int32_t>(out.size()));
    // The small tolerance allows for where the last output positions fall at the end of the input.
    EXPECT_NEAR(static_cast<double>(samples.size()), 11025.0, 3.0)
        << "one second in, one second out";
    // The first 1000 samples, about 90 ms, are left out so that the start-up does not count as
    // error.
    const auto fit = FitTone(samples, 1000.0, 11025.0, 1000, samples.size());
    EXPECT_NEAR(Db(fit.amplitude / 16000.0), 0.0, 1.0);
    // A sine's RMS is its amplitude over the square root of 2, so this is the ratio of signal to
    // leftover. 40 dB means the leftover is below one hundredth of the tone.
    EXPECT_GT(Db(fit.amplitude / std::sqrt(2.0) / fit.residualRms), 40.0)
        << "a clean 1 kHz tone at 11025 Hz";
}

TEST(FormatConverterToDevice, FullScaleInputSaturatesInsteadOfWrapping) {
    // A full-scale square wave rings past the clamp of the filter; the
    // interpolation then overshoots the 16-bit range, which must saturate.
    std::vector<int16_t> square(1600);
    // Four samples high and four low make a 1000 Hz square wave at 8000 Hz.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? -32768 : 32767;
    for (uint32_t rate : {8000u, 44100u, 48000u}) {
        const auto f = Format(WAVE_FORMAT_PCM, rate, 1, 16);
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(f), true));
        const auto out = ConvertAll(c, Bytes(square), 320);
        const auto s = Samples(out.data(), static_cast<int32_t>(out.size()));
        for (size_t i = 1; i < s.size(); ++i) {
            // A wrapped sample jumps by nearly 65536 from its neighbour, whereas the filtered
            // edges must stay below 40000. The subtraction is done in int and cannot overflow.
            ASSERT_LT(std::abs(s[i] - s[i - 1]), 40000) << rate << " Hz: a wrapped sample at " << i;
        }
    }
}

TEST(FormatConverterFromDevice, The11025HzPathSaturatesTheDoubledSamples) {
    std::vector<int16_t> square(2205);
    // Three samples high and three low make a square wave of 11025 / 6 = 1837.5 Hz, which is
    // inside the passband and reaches the output at a high level.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 3) % 2 ? -32768 : 32767;
    const auto f = Format(WAVE_FORMAT_PCM, 11025, 1, 16);
    CFormatConverter c;
    ASSERT_TRUE(c.Init(Record(f), false));
    const auto out = ConvertAll(c, Bytes(square), 441 * 2);
    const auto s = Samples(out.data(), static_cast<int32_t>(out.size()));
    for (size_t i = 1; i < s.size(); ++i) ASSERT_LT(std::abs(s[i] - s[i - 1]), 40000) << i;
}

TEST(FormatConverter, BlockByBlockEqualsOneLongBlockWhereStateCarries) {
    // To the device everything carries (filter, kept samples, position).
    for (uint32_t rate : {11025u, 22050u, 44100u, 48000u}) {
        const auto f = Format(WAVE_FORMAT_PCM, rate, 2, 16);
        CFormatConverter whole, pieces;
        ASSERT_TRUE(whole.Init(Record(f), true));
        ASSERT_TRUE(pieces.Init(Record(f), true));
        const auto input = Bytes(Noise(3200, 12000, rate));
        // Blocks of 62 bytes hold 31 samples, and the final one has just 7. State dropped at a
        // block edge would change the samples after it.
        EXPECT_EQ(ConvertAll(pieces, input, 62), ConvertAll(whole, input, input.size())) << rate;
    }
    // From the device the filter and the decimation phase carry, so blocks of
    // any whole number of frames match one long block.
    for (uint32_t rate : {16000u, 48000u, 192000u}) {
        const auto f = Format(WAVE_FORMAT_PCM, rate, 2, 16);
        CFormatConverter whole, pieces;
        ASSERT_TRUE(whole.Init(Record(f), false));
        ASSERT_TRUE(pieces.Init(Record(f), false));
        const auto input = Frames16(Noise(9600, 12000, rate), 2);
        // 485 is not a multiple of the ratios 2, 6 or 24, so blocks end in the middle of a
        // decimation step and the phase has to carry over.
        EXPECT_EQ(ConvertAll(pieces, input, 4 * 485), ConvertAll(whole, input, input.size()))
            << rate;
    }
    // Interpolating rates: the position carries too, summed as in one long
    // block, so blocks of any size give its samples exactly (the cuts that
    // end inside an output interval are tested below).
    const auto f = Format(WAVE_FORMAT_PCM, 44100, 1, 16);
    CFormatConverter whole, pieces;
    ASSERT_TRUE(whole.Init(Record(f), false));
    ASSERT_TRUE(pieces.Init(Record(f), false));
    const auto input = Bytes(Sine(700.0, 44100.0, 12000.0, 4410));
    // 441 frames are 10 ms and give exactly 80 outputs. The whole 4410 frames give 800 samples, or
    // 1600 bytes.
    const auto a = Samples(ConvertAll(pieces, input, 882).data(), 1600);
    const auto b = Samples(ConvertAll(whole, input, input.size()).data(), 1600);
    EXPECT_EQ(a, b);
}

// A device stream cut into packets of any sizes gives, from the device,
// exactly the samples of one long block: an output whose last point is the
// frame after a packet waits for the next packet rather than reading the
// packet's last frame again (which was a click at about 50 points a second
// with 10 ms packets at 22050 Hz).
TEST(FormatConverterFromDevice, AnyCutOfTheStreamGivesTheSamplesOfOneLongBlock) {
    const struct {
        uint16_t tag;
        uint16_t channels;
        uint16_t bits;
    } layouts[] = {{WAVE_FORMAT_PCM, 1, 16},
                   {WAVE_FORMAT_PCM, 2, 16},
                   {WAVE_FORMAT_IEEE_FLOAT, 1, 32},
                   {WAVE_FORMAT_IEEE_FLOAT, 2, 32}};
    // Packet sizes in frames, taken in turn: 10 ms, 20 ms (as a device
    // rounds them) and sizes that end anywhere in an output interval.
    struct TCut {
        const char* name;
        std::vector<size_t> frames;
    };
    // The single frame and the short blocks test the case where a block brings no output or leaves
    // an interpolation point waiting.
    const TCut odd = {"odd sizes", {1, 7, 441, 13, 220}};
    const struct {
        uint32_t rate;
        std::vector<TCut> cuts;
    } rates[] = {
        {22050, {{"10 ms", {220, 221}}, {"20 ms", {441}}, odd}},
        {11025, {{"10 ms", {110, 110, 110, 111}}, {"20 ms", {220, 221}}, odd}},
        {44100, {{"10 ms", {441}}, {"20 ms", {882}}, odd}},
    };
    for (const auto& r : rates) {
        const int32_t second = static_cast<int32_t>(r.rate);
        // One tone and one noise signal, each a second long. The tone is smooth, while noise makes
        // neighbouring frames differ enough to expose a wrong interpolation point.
        const std::vector<int16_t> signals[] = {Sine(3100.0, r.rate, 20000.0, second),
                                                Noise(second, 20000, r.rate)};
        for (const auto& l : layouts) {
            const auto f = Format(l.tag, r.rate, l.channels, l.bits);
            for (size_t s = 0; s < std::size(signals); ++s) {
                std::vector<float> asFloat(signals[s].begin(), signals[s].end());
                // Scaled to the float range, so both sample types carry the same signal at the
                // same level.
                for (float& v : asFloat) v /= 32768.0f;
                const auto input = l.tag == WAVE_FORMAT_PCM ? Frames16(signals[s], l.channels)
                                                            : FramesFloat(asFloat, l.channels);
                CFormatConverter whole;
                ASSERT_TRUE(whole.Init(Record(f), false));
                const auto expected = Samples(ConvertAll(whole, input, input.size()));
                // One second of input gives exactly 8000 samples. At 22050 Hz the last output lies
                // at 7999 * 2.75625, about 22047.2, so both frames it needs are in the input.
                ASSERT_EQ(expected.size(), 8000u);
                for (const auto& cut : r.cuts) {
                    SCOPED_TRACE(testing::Message()
                                 << r.rate << " Hz, " << l.channels << " ch, key " << l.bits
                                 << (l.tag == WAVE_FORMAT_PCM ? " int" : " float")
                                 << (s == 0 ? ", tone" : ", noise") << ", " << cut.name);
                    std::vector<size_t> bytes;
                    for (size_t frames : cut.frames) bytes.push_back(frames * f.Format.nBlockAlign);
                    CFormatConverter pieces;
                    ASSERT_TRUE(pieces.Init(Record(f), false));
                    const auto got = Samples(ConvertAll(pieces, input, bytes));
                    // Non-fatal, so that with a wrong length the samples both streams have are
                    // still compared.
                    EXPECT_EQ(got.size(), expected.size());
                    size_t differ = 0, first = 0;
                    int32_t most = 0;
                    // Walks backwards, so that first ends up as the lowest differing index, and
                    // reports one summary instead of a failure per sample.
                    for (size_t i = std::min(got.size(), expected.size()); i-- > 0;) {
                        if (got[i] == expected[i]) continue;
                        ++differ;
                        first = i;
                        most = std::max(most, std::abs(got[i] - expected[i]));
                    }
                    EXPECT_EQ(differ, 0u) << "from sample " << first << ", by up to " << most;
                }
            }
        }
    }
}

TEST(FormatConverterFromDevice, PacketsOfAnySizeKeepTheExactOutputRate) {
    // Ten seconds of packets that are not whole output periods: 10 ms at
    // 22050 and 11025 Hz alternate two sizes, and 448 frames at 48 kHz is not
    // a multiple of 6. The output keeps 8000 samples a second.
    const struct {
        uint32_t rate;
        int32_t sizes[2];
    } cases[] = {
        {22050, {220, 221}}, {11025, {110, 111}}, {48000, {448, 448}}, {44100, {440, 442}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto f = Format(WAVE_FORMAT_PCM, c.rate, 1, 16);
        CFormatConverter converter;
        ASSERT_TRUE(converter.Init(Record(f), false));
        // Big enough for the largest packet, 448 mono frames. Its content does not matter, since
        // only the output count is checked.
        std::vector<uint8_t> packet(2 * 448, 0);
        int64_t frames = 0, samples = 0;
        for (int i = 0; frames < 10 * int64_t{c.rate}; ++i) {
            const int32_t n = c.sizes[i % 2];
            uint8_t* out = nullptr;
            int32_t bytes = 0;
            converter.Convert(packet.data(), 2 * n, out, bytes);
            frames += n;
            samples += bytes / 2;
        }
        // Compares the totals, so an error of a fraction of a sample per packet adds up and shows.
        // At 22050 Hz, 220 + 221 = 441 frames must give 160 samples.
        EXPECT_NEAR(static_cast<double>(samples), 8000.0 * static_cast<double>(frames) / c.rate,
                    1.0);
    }
}

TEST(FormatConverter, ResetThenInitBehavesAsANewConverter) {
    for (bool toDevice : {false, true}) {
        const auto f = Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 2, 32);
        const auto input =
            toDevice ? Bytes(Noise(320, 9000, 4u)) : FramesFloat(std::vector<float>(882, 0.25f), 2);
        CFormatConverter used, fresh;
        ASSERT_TRUE(used.Init(Record(f), toDevice));
        // Leaves filter history, kept samples and a position behind, which the Reset must clear.
        ConvertAll(used, input, input.size() / 2);
        used.Reset();
        ASSERT_TRUE(used.Init(Record(f), toDevice));
        ASSERT_TRUE(fresh.Init(Record(f), toDevice));
        EXPECT_EQ(ConvertAll(used, input, input.size() / 2),
                  ConvertAll(fresh, input, input.size() / 2));
        // A second Init without Reset also starts afresh.
        ASSERT_TRUE(used.Init(Record(f), toDevice));
        // The used converter has just run again, so its state is not empty when Init is called
        // without a Reset.
        CFormatConverter again;
        ASSERT_TRUE(again.Init(Record(f), toDevice));
        EXPECT_EQ(ConvertAll(used, input, input.size()), ConvertAll(again, input, input.size()));
    }
}

TEST(FormatConverterToDevice, RefusesBlocksWhoseOutputWouldBeUnreasonablyLarge) {
    // 8192 channels of 32-bit float at 192 kHz: 20 ms would be 126 MB of frames.
    const auto f = Format(WAVE_FORMAT_IEEE_FLOAT, 192000, 8192, 32);
    CFormatConverter c;
    ASSERT_TRUE(c.Init(Record(f), true));
    std::vector<uint8_t> block(320, 0);
    uint8_t* out = nullptr;
    int32_t bytes = -1;
    c.Convert(block.data(), 320, out, bytes);
    // The refusal is reported as no output, and the format stays accepted, so later blocks can
    // still be converted.
    EXPECT_EQ(bytes, 0);
    EXPECT_TRUE(c.Ready());
    // 16 bytes are 8 samples, about 192 frames of 32768 bytes, or roughly 6.3 MB.
    c.Convert(block.data(), 16, out, bytes);
    EXPECT_GT(bytes, 0) << "a block of a few samples still converts";
}

TEST(FormatConverter, OutputStorageIsReusedWhileBlocksDoNotGrow) {
    for (bool toDevice : {false, true}) {
        const auto f = Format(WAVE_FORMAT_PCM, 48000, 2, 16);
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(f), toDevice));
        std::vector<uint8_t> block(toDevice ? 320 : 1920, 3);
        uint8_t* first = nullptr;
        int32_t bytes = 0;
        c.Convert(block.data(), static_cast<int32_t>(block.size()), first, bytes);
        for (int i = 0; i < 5; ++i) {
            uint8_t* out = nullptr;
            // Blocks shrink by 4 bytes each time, which is one stereo frame from the device or two
            // samples towards it, so the storage from the first call is large enough for each of
            // them.
            c.Convert(block.data(), static_cast<int32_t>(block.size()) - 4 * i, out, bytes);
            EXPECT_EQ(out, first);
        }
    }
}

// Sine response through the whole from-device path at every rate: the
// passband at the gain of one half, the stopband from a little above 4 kHz.
TEST(FormatConverterFromDevice, FrequencyResponseAtEveryRate) {
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const auto f = Format(WAVE_FORMAT_PCM, rate, 1, 16);
        const double amplitude = 16000.0;
        // Returns the tone fit and the output RMS relative to the input tone's RMS. A new
        // converter for each frequency keeps one tone's history out of the next.
        const auto response = [&](double hz) {
            CFormatConverter c;
            EXPECT_TRUE(c.Init(Record(f), false));
            const int32_t frames = static_cast<int32_t>(rate / 2);
            // Blocks of whole output periods (10 ms, or 441 frames at 22050
            // and 11025 Hz), as a device delivers them.
            const size_t block = (rate == 22050 || rate == 11025 ? 441 : rate / 100) * 2;
            const auto out = ConvertAll(c, Bytes(Sine(hz, rate, amplitude, frames)), block);
            const auto s = Samples(out.data(), static_cast<int32_t>(out.size()));
            // A tone above 4000 Hz folds when sampled at 8000 Hz, so the fit looks at its alias:
            // 5000 Hz appears at 8000 - 5000 = 3000 Hz.
            return std::pair{FitTone(s, hz < 4000.0 ? hz : 8000.0 * std::round(hz / 8000.0) - hz,
                                     8000.0, 1000, s.size()),
                             Rms(s, 1000, s.size()) / (amplitude / std::sqrt(2.0))};
        };
        // The 176400 Hz row's quantised gain is about 0.53 at 0 Hz.
        const double passbandDb = rate == 8000 ? 0.0 : (rate == 176400 ? -6.0 - 5.5 : -6.0);
        for (double hz : {300.0, 1000.0, 2000.0, 3000.0}) {
            const auto [fit, rms] = response(hz);
            EXPECT_NEAR(Db(fit.amplitude / amplitude), passbandDb, 2.0) << hz << " Hz";
        }
        // This rate runs no filter, so there is no stopband to measure.
        if (rate == 8000) continue;
        const double nominal = rate == 176400 ? 0.5 * 0.53 : 0.5;
        for (double hz : {4300.0, 5000.0, 6000.0}) {
            // A device stream cannot hold a tone at or above half its own rate: 11025 Hz reaches
            // only 5512.5 Hz, so 6000 Hz is skipped.
            if (hz >= rate / 2.0) continue;
            // Uses the total RMS, so leftover energy counts at whatever frequency it lands. With a
            // passband level of 0.5, a measured 0.005 is 40 dB of rejection.
            const double rejectionDb = -Db(response(hz).second / nominal);
            EXPECT_GT(rejectionDb, hz < 4500.0 ? 40.0 : 45.0) << hz << " Hz";
        }
    }
}

TEST(FormatConverterToDevice, PassbandAtUnityGainAndImagesWellBelowAtEveryRate) {
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const auto f = Format(WAVE_FORMAT_PCM, rate, 1, 16);
        CFormatConverter c;
        ASSERT_TRUE(c.Init(Record(f), true));
        const auto out = ConvertAll(c, Bytes(Sine(1000.0, 8000.0, 16000.0, 4000)), 320);
        const auto s = Samples(out.data(), static_cast<int32_t>(out.size()));
        // The first quarter is skipped at each rate, which removes the same 125 ms of start-up
        // whatever the output length.
        const auto fit = FitTone(s, 1000.0, rate, s.size() / 4, s.size());
        const double gainDb = Db(fit.amplitude / 16000.0);
        EXPECT_NEAR(gainDb, 0.0, 1.5);
        // Images left by raising the rate, such as 8000 - 1000 = 7000 Hz, do not fit the 1000 Hz
        // tone and so land in the residual.
        EXPECT_GT(Db(fit.amplitude / std::sqrt(2.0) / fit.residualRms), 40.0);
    }
}

}  // namespace
