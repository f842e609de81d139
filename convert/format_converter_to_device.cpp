// The to-device half of CFormatConverter: 8 kHz mono 16-bit samples to device
// frames, every channel carrying the same signal.
#include <cmath>
#include <cstring>

#include "convert/cpu_features.h"
#include "convert/format_converter.h"
#include "convert/sample_down_up.h"
#include "convert/sample_keys.h"
#include "convert/sample_saturation.h"
#include "convert/three_point_formula.h"
#include "convert/three_point_kernel.h"
#include "convert/to_device_scale_avx2.h"

namespace NativeAudio {

namespace {

constexpr float kFloatSampleScale = 3.0517578125e-05f;  // 2^-15

// One sample's bytes in the device layout; returns its width in bytes.
int32_t EncodeSample(int32_t key, float v, uint8_t (&bytes)[4]) {
    if (key == kSampleKeyFloat32) {
        const float scaled = ClampToSampleRange(v) * kFloatSampleScale;
        std::memcpy(bytes, &scaled, 4);
        return 4;
    }
    const int16_t s = SaturateToSample(v);
    const uint16_t u = static_cast<uint16_t>(s);
    const uint8_t low = static_cast<uint8_t>(u & 0xFF);
    const uint8_t high = static_cast<uint8_t>(u >> 8);
    switch (key) {
        case kSampleKeyPcm8:
            // Unsigned with an offset of 128, the inverse of the capture side.
            bytes[0] = static_cast<uint8_t>((s >> 8) + 128);
            return 1;
        case kSampleKeyPcm16:
            bytes[0] = low;
            bytes[1] = high;
            return 2;
        case kSampleKeyPcm24:
            bytes[0] = 0;
            bytes[1] = low;
            bytes[2] = high;
            return 3;
        default:  // 32-bit
            bytes[0] = 0;
            bytes[1] = 0;
            bytes[2] = low;
            bytes[3] = high;
            return 4;
    }
}

// WriteFrames where the step is a whole number and the position too.
//
// Why this shortcut: at a whole position x = i the three-point formula's
// offsets are a = 2, b = 1, c = 0, so t2 and t1 are zeros and t0 is y0
// doubled and halved, both exact: the value is the point y0 = kept[i + 2]
// itself (a zero comes out +0, as here). Whole positions advanced by a whole
// step stay whole and exact. So each frame is a kept sample taken at the
// step, encoded as WriteFrames encodes the interpolated value, and neither
// the positions nor the formula need computing: the 8, 16, 48, 96 and 192
// kHz devices, whose intermediate rate is a whole multiple of theirs.
template <int32_t kWidth, int32_t kChannels>
int32_t WriteWholeStepFrames(int32_t key, const int16_t* kept, int32_t keptCount, double& position,
                             int32_t step, int32_t channels, int32_t frameBytes, uint8_t* out,
                             int32_t maxFrames) {
    const int32_t used = (kChannels > 0 ? kChannels : channels) * kWidth;
    const int32_t first = static_cast<int32_t>(position);
    // As WriteFrames: every position below keptCount - 2, at most maxFrames.
    int32_t frames = first < keptCount - 2 ? (keptCount - 2 - first + step - 1) / step : 0;
    if (frames > maxFrames) frames = maxFrames;
    const int16_t* s = kept + first + 2;
    position += static_cast<double>(frames) * step;
    if constexpr (kWidth == 2 && kChannels > 0) {
        if (key == kSampleKeyPcm16 && frameBytes == used) {
            for (int32_t k = 0; k < frames; ++k) {
                const uint16_t u = static_cast<uint16_t>(s[static_cast<std::ptrdiff_t>(k) * step]);
                uint8_t* frame = out + static_cast<std::ptrdiff_t>(k) * frameBytes;
                for (int32_t ch = 0; ch < kChannels; ++ch) std::memcpy(frame + 2 * ch, &u, 2);
            }
            return frames;
        }
    }
    for (int32_t k = 0; k < frames; ++k) {
        uint8_t bytes[4];
        EncodeSample(key, static_cast<float>(s[static_cast<std::ptrdiff_t>(k) * step]), bytes);
        uint8_t* frame = out + static_cast<std::ptrdiff_t>(k) * frameBytes;
        for (int32_t c = 0; c < used; c += kWidth) std::memcpy(frame + c, bytes, kWidth);
        if (frameBytes > used)
            std::memset(frame + used, 0, static_cast<std::size_t>(frameBytes - used));
    }
    return frames;
}

// Frames from the kept samples while the position's three points lie inside
// them; the position advances by `step` per frame. Positions come first, in
// chunks, then their interpolated values, then the frames. A `wholeStep`
// above zero (the step, when it and the position are whole) takes the
// shortcut above.
template <int32_t kWidth, int32_t kChannels>
int32_t WriteFrames(int32_t key, const int16_t* kept, int32_t keptCount, double& position,
                    double step, int32_t wholeStep, int32_t channels, int32_t frameBytes,
                    uint8_t* out, int32_t maxFrames) {
    if (wholeStep > 0) {
        return WriteWholeStepFrames<kWidth, kChannels>(key, kept, keptCount, position, wholeStep,
                                                       channels, frameBytes, out, maxFrames);
    }
    constexpr int32_t kChunk = 64;
    const int32_t used = (kChannels > 0 ? kChannels : channels) * kWidth;
    double x[kChunk];
    int32_t at[kChunk];
    float v[kChunk];
    int32_t frames = 0;
    double p = position;
    bool more = true;
    while (more) {
        int32_t n = 0;
        for (; n < kChunk; ++n) {
            const int32_t i = CeilToInt(p);
            if (i >= keptCount - 2 || frames + n >= maxFrames) {
                more = false;
                break;
            }
            x[n] = p;
            at[n] = i;
            p += step;
        }
        InterpolateAtPositions(kept, x, at, n, v);
        if constexpr (kWidth == 2 && kChannels > 0) {
            if (key == kSampleKeyPcm16 && frameBytes == used) {
                // The common layouts: saturate and copy without a branch, so
                // the loop vectorises (the values are finite here, where
                // this equals SaturateToSample).
                for (int32_t k = 0; k < n; ++k) {
                    const uint16_t u =
                        static_cast<uint16_t>(static_cast<int16_t>(ClampToSampleRange(v[k])));
                    uint8_t* frame = out + static_cast<std::ptrdiff_t>(frames + k) * frameBytes;
                    for (int32_t ch = 0; ch < kChannels; ++ch) std::memcpy(frame + 2 * ch, &u, 2);
                }
                frames += n;
                continue;
            }
        }
        for (int32_t k = 0; k < n; ++k) {
            uint8_t bytes[4];
            EncodeSample(key, v[k], bytes);
            uint8_t* frame = out + static_cast<std::ptrdiff_t>(frames + k) * frameBytes;
            for (int32_t c = 0; c < used; c += kWidth) std::memcpy(frame + c, bytes, kWidth);
            if (frameBytes > used)
                std::memset(frame + used, 0, static_cast<std::size_t>(frameBytes - used));
        }
        frames += n;
    }
    position = p;
    return frames;
}

}  // namespace

int32_t CFormatConverter::ConvertToDevice(const uint8_t* input, int32_t inputBytes) {
    const int32_t n = inputBytes / 2;
    if (n < 1 || n > kMaxToDeviceSamples) return 0;
    const int32_t factor = upsamplingFactor_;
    const std::size_t stuffed = static_cast<std::size_t>(n) * static_cast<std::size_t>(factor);
    const std::size_t keptBefore = static_cast<std::size_t>(keptSamples_);
    const std::size_t keptAfter = keptBefore + stuffed;

    // Everything that can fail is reserved before any state moves.
    const std::size_t outputCapacity = (keptAfter + 10) * static_cast<std::size_t>(frameBytes_);
    if (outputCapacity > static_cast<std::size_t>(kMaxOutputBytes)) return 0;
    const bool freshKept = kept_.Capacity() == 0;
    if (!inputCopy_.Reserve(static_cast<std::size_t>(n)) || !upsampled_.Reserve(stuffed) ||
        !wide_.Reserve(stuffed) || !kept_.ReservePreserving(keptAfter + 2, keptBefore) ||
        !output_.Reserve(outputCapacity)) {
        return 0;
    }
    int16_t* kept = kept_.Data();
    if (freshKept) std::memset(kept, 0, keptBefore * sizeof(int16_t));

    std::memcpy(inputCopy_.Data(), input, static_cast<std::size_t>(n) * sizeof(int16_t));
    int32_t length = 0;
    SampleUp(inputCopy_.Data(), n, upsampled_.Data(), length, factor, 0);
    filter_.FilterToWide(upsampled_.Data(), length, wide_.Data());
    // Zero-stuffing divided the level by the factor; multiplying restores it.
    const int32_t* wide = wide_.Data();
    int16_t* appended = kept + keptBefore;
    // Held inside +-2^26 first, the product fits 32 bits (factor <= 24); a
    // value held there clamps to +-30000 all the same.
    constexpr int32_t kHold = 1 << 26;
    constexpr int32_t kLimit = CRateFilter::kClampLimit;
    int32_t j = 0;
#if defined(TONVEL_CONVERT_AVX2)
    if (UseAvx2Kernels() && UseShortcuts()) {
        j = ScaleToSamplesAvx2(wide, length, kHold, factor, CRateFilter::kToDeviceOutputShift,
                               kLimit, appended);
    }
#endif
    for (; j < length; ++j) {
        const int32_t held = wide[j] < -kHold ? -kHold : (wide[j] > kHold ? kHold : wide[j]);
        const int32_t v = (held * factor) >> CRateFilter::kToDeviceOutputShift;
        appended[j] = static_cast<int16_t>(v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v));
    }
    const int32_t keptCount = static_cast<int32_t>(keptAfter);

    const int32_t width = sampleKey_ == kSampleKeyFloat32 ? 4 : sampleKey_ / 8;
    const int32_t maxFrames = keptCount + 10;
    uint8_t* out = output_.Data();
    double p = position_;
    int32_t frames = 0;
    const bool whole = wholeStep_ > 0 && p >= 0.0 && p < 2147483647.0 &&
                       static_cast<double>(static_cast<int32_t>(p)) == p && UseShortcuts();
    const int32_t wholeStep = whole ? wholeStep_ : 0;
    if (width == 2 && channels_ == 2) {
        frames = WriteFrames<2, 2>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    } else if (width == 2 && channels_ == 1) {
        frames = WriteFrames<2, 1>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    } else if (width == 4 && channels_ == 2) {
        frames = WriteFrames<4, 2>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    } else if (width == 1) {
        frames = WriteFrames<1, 0>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    } else if (width == 2) {
        frames = WriteFrames<2, 0>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    } else if (width == 3) {
        frames = WriteFrames<3, 0>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    } else {
        frames = WriteFrames<4, 0>(sampleKey_, kept, keptCount, p, interpolationStep_, wholeStep,
                                   channels_, frameBytes_, out, maxFrames);
    }

    // Keep the samples the next position still needs; positions are relative
    // to the buffer's start.
    int32_t consumed = CeilToInt(p);
    if (consumed > keptCount) consumed = keptCount;
    if (consumed < 0) consumed = 0;
    keptSamples_ = keptCount - consumed;
    std::memmove(kept, kept + consumed, static_cast<std::size_t>(keptSamples_) * sizeof(int16_t));
    position_ = p - consumed;
    return frames * frameBytes_;
}

}  // namespace NativeAudio
