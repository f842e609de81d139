// Fuzz target for the device format converter.
//
// Input: byte 0 says how the format record is made. With its top bit set the
// next 40 bytes are the record itself, as raw as a device could hand it over;
// otherwise bytes 1 to 6 pick a format tag, rate, channel count, container,
// valid bits and subtype, so that most inputs reach an accepted format. The
// rest is a sequence of blocks, each behind a 2-byte little-endian length
// (bit 15: reset and set up again first). Every block goes through a
// from-device converter and a to-device converter made from the same record,
// each from a heap copy of exactly the block's length, so that a read or
// write past it is caught. Outputs must be whole samples or whole frames.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/format_converter.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050,  32000,  44100,
                               48000, 88200, 96000, 176400, 192000, 12000};
constexpr uint16_t kContainers[] = {8, 16, 24, 32, 20, 64};

WAVEFORMATEXTENSIBLE MakeRecord(const uint8_t* data, size_t size, size_t& at) {
    WAVEFORMATEXTENSIBLE f{};
    if (data[0] & 0x80) {
        const size_t n = size - 1 < sizeof f ? size - 1 : sizeof f;
        std::memcpy(&f, data + 1, n);
        at = 1 + n;
        return f;
    }
    uint8_t pick[6] = {};
    for (size_t i = 0; i < 6 && 1 + i < size; ++i) pick[i] = data[1 + i];
    at = size < 7 ? size : 7;
    const uint16_t tags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE, 2};
    const uint16_t container = kContainers[pick[2] % std::size(kContainers)];
    const uint16_t channels = static_cast<uint16_t>(pick[1] % 9);  // 0 included
    f.Format.wFormatTag = tags[data[0] % 4];
    f.Format.nSamplesPerSec = kRates[pick[0] % std::size(kRates)];
    f.Format.nChannels = channels;
    f.Format.wBitsPerSample = container;
    // Mostly the consistent frame size, sometimes a padded or short one.
    f.Format.nBlockAlign =
        static_cast<uint16_t>(channels * container / 8 + (pick[5] % 4 == 0 ? pick[5] % 7 - 3 : 0));
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    f.Format.cbSize =
        pick[3] & 1 ? kWaveFormatExtensibleExtraBytes : static_cast<uint16_t>(pick[3] >> 1);
    f.Samples.wValidBitsPerSample = static_cast<uint16_t>(pick[4] & 1 ? container : pick[4] >> 2);
    f.SubFormat = pick[3] & 2 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    if (pick[3] & 4) f.SubFormat.Data4[7] ^= 1;
    return f;
}

void ConvertBlock(NativeAudio::CFormatConverter& c, const uint8_t* bytes, size_t length,
                  size_t frameBytes, bool toDevice) {
    std::vector<uint8_t> block(bytes, bytes + length);
    uint8_t* out = nullptr;
    int32_t outBytes = -1;
    c.Convert(length ? block.data() : nullptr, static_cast<int32_t>(length), out, outBytes);
    Require(outBytes >= 0);
    Require((outBytes == 0) == (out == nullptr));
    if (outBytes == 0) return;
    std::vector<uint8_t> copy(out, out + outBytes);  // the whole output must be readable
    if (toDevice) {
        Require(outBytes % static_cast<int32_t>(frameBytes) == 0);
    } else {
        Require(outBytes % 2 == 0);
        // Never more samples than device frames (or twice that at 11025 Hz).
        Require(static_cast<size_t>(outBytes) / 2 <= 2 * (length / frameBytes) + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t at = 0;
    const WAVEFORMATEXTENSIBLE record = MakeRecord(data, size, at);
    NativeAudio::CFormatConverter from, to;
    const bool fromReady = from.Init(&record.Format, false);
    const bool toReady = to.Init(&record.Format, true);
    Require(fromReady == toReady);
    const size_t frameBytes = record.Format.nBlockAlign;
    while (at + 2 <= size) {
        const uint16_t header = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        size_t length = header & 0x7FFF;
        if (length > size - at) length = size - at;
        if (header & 0x8000) {
            from.Reset();
            to.Reset();
            Require(from.Init(&record.Format, false) == fromReady);
            Require(to.Init(&record.Format, true) == toReady);
        }
        if (fromReady) {
            ConvertBlock(from, data + at, length, frameBytes, false);
            ConvertBlock(to, data + at, length, frameBytes, true);
        } else {
            uint8_t* out = nullptr;
            int32_t outBytes = -1;
            std::vector<uint8_t> block(data + at, data + at + length);
            from.Convert(block.data(), static_cast<int32_t>(length), out, outBytes);
            Require(outBytes == 0);
        }
        at += length;
    }
    from.Reset();
    to.Reset();
    return 0;
}
