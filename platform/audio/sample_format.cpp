/*
 * Checks wave formats, copies them into full-size records and converts interleaved samples between
 * device bytes and float. A format should pass IsEndpointFormat before CopyFormat and SampleCodec
 * see it, since those trust its tag, sizes and bit counts. Integer samples of each width go
 * through one 32-bit word with the sample at the top, so a single path serves all containers;
 * float samples are copied bit for bit.
 */
#include "platform/audio/sample_format.h"

#include <algorithm>
#include <cmath>

namespace tonvel::audio {

namespace {

constexpr std::uint32_t kMinRateHz = 8000;
constexpr std::uint32_t kMaxRateHz = 192000;

bool SubFormatIs(const GUID& sub, const GUID& kind) {
    return sub == kind;
}

bool IsFloatFormat(const WAVEFORMATEXTENSIBLE& f) {
    return f.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
           (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
            SubFormatIs(f.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
}

}  // namespace

std::size_t MixFormat::RecordBytes() const {
    return sizeof(WAVEFORMATEX) + record.Format.cbSize;
}

// The value-initialised record leaves cbSize at 0, so RecordBytes counts the base structure alone.
// For 48000 Hz, 2 channels and 16 bits, the block align is 2 * 16 / 8 = 4 and the byte rate
// 192000.
WAVEFORMATEXTENSIBLE FormatRecord(std::uint16_t tag, std::uint32_t rateHz, std::uint16_t channels,
                                  std::uint16_t bits) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rateHz;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rateHz * f.Format.nBlockAlign;
    return f;
}

bool IsEndpointFormat(const WAVEFORMATEX& format) {
    const std::uint16_t tag = format.wFormatTag;
    const std::uint32_t bits = format.wBitsPerSample;
    bool isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // Tested before the cast: only this size says that the extensible fields read below are
        // really there behind the base structure.
        if (format.cbSize != kWaveFormatExtensibleExtraBytes) return false;
        const auto& ext = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&format);
        const GUID sub = ext.SubFormat;
        isFloat = SubFormatIs(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        if (!isFloat && !SubFormatIs(sub, KSDATAFORMAT_SUBTYPE_PCM)) return false;
        const std::uint32_t valid = ext.Samples.wValidBitsPerSample;
        // 24 valid bits in a 32-bit container pass, while 24 in a 16-bit one do not. Float has no
        // partial form, so it must declare all 32.
        if (valid < 8 || valid > bits || (isFloat && valid != 32)) return false;
    } else if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) {
        return false;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (isFloat && bits != 32) return false;
    if (format.nChannels < 1) return false;
    if (format.nSamplesPerSec < kMinRateHz || format.nSamplesPerSec > kMaxRateHz) return false;
    if (format.nBlockAlign != format.nChannels * bits / 8) return false;
    return format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

MixFormat CopyFormat(const WAVEFORMATEX& format) {
    MixFormat copy;
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Reads the whole extensible record, so the caller's format must really be that long.
        copy.record = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&format);
    } else {
        copy.record.Format = format;
        // A plain format may carry extra bytes that are not copied; zero keeps RecordBytes in step
        // with what the record holds.
        copy.record.Format.cbSize = 0;
    }
    return copy;
}

SampleCodec::SampleCodec(const MixFormat& format)
    : channels_(format.Base().nChannels),
      rateHz_(format.Base().nSamplesPerSec),
      frameBytes_(format.Base().nBlockAlign),
      containerBytes_(format.Base().wBitsPerSample / 8u),
      validBits_(format.Base().wBitsPerSample),
      isFloat_(IsFloatFormat(format.record)) {
    if (format.Base().wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        validBits_ = format.record.Samples.wValidBitsPerSample;
    }
}

void SampleCodec::Read(const std::uint8_t* bytes, float* samples, std::size_t frames) const {
    const std::size_t count = frames * channels_;
    for (std::size_t i = 0; i < count; ++i, bytes += containerBytes_) {
        if (isFloat_) {
            std::copy_n(bytes, sizeof(float), reinterpret_cast<std::uint8_t*>(&samples[i]));
            continue;
        }
        // Left-align the container in 32 bits; the sign then sits at the top.
        std::uint32_t word = 0;
        for (std::uint32_t b = 0; b < containerBytes_; ++b) {
            // The lowest byte comes first and the last one lands in bits 24 to 31. A 16-bit sample
            // uses shifts 16 and 24, so bytes 00 40 become 0x40000000, which the division below
            // turns into 0.5.
            word |= std::uint32_t{bytes[b]} << (32 - 8 * containerBytes_ + 8 * b);
        }
        if (containerBytes_ == 1) word ^= 0x80000000u;  // 8-bit samples are offset by 128
        samples[i] = static_cast<float>(static_cast<std::int32_t>(word) / 2147483648.0);
    }
}

void SampleCodec::Write(const float* samples, std::uint8_t* bytes, std::size_t frames) const {
    const std::size_t count = frames * channels_;
    // One step past the largest positive sample: 32768 for 16 valid bits.
    const double scale = std::ldexp(1.0, static_cast<int>(validBits_) - 1);
    for (std::size_t i = 0; i < count; ++i, bytes += containerBytes_) {
        if (isFloat_) {
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&samples[i]), sizeof(float), bytes);
            continue;
        }
        const double level = std::clamp(static_cast<double>(samples[i]), -1.0, 1.0);
        // Full scale is not symmetric: at 16 bits, 1.0 gives 32768 and is cut to 32767, while -1.0
        // keeps -32768.
        const double q = std::clamp(std::nearbyint(level * scale), -scale, scale - 1.0);
        // Moves the valid bits to the top of the word. With 24 valid bits, 0.5 is 0x400000 and
        // becomes 0x40000000, so the lowest byte of a 32-bit container is zero.
        auto word = static_cast<std::uint32_t>(static_cast<std::int64_t>(q)) << (32 - validBits_);
        // Back to the unsigned form, so silence is written as byte 128.
        if (containerBytes_ == 1) word ^= 0x80000000u;
        for (std::uint32_t b = 0; b < containerBytes_; ++b) {
            bytes[b] = static_cast<std::uint8_t>(word >> (32 - 8 * containerBytes_ + 8 * b));
        }
    }
}

}  // namespace tonvel::audio
