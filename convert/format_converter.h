// CFormatConverter: between the device's mix format and the engine's 8 kHz
// mono 16-bit samples, in one direction chosen at set-up.
//
// Why this design: from the device, the block is down-mixed in the caller's
// own memory, low-passed in place and then decimated (integer ratios) or
// interpolated (the 44.1 kHz family); only the result needs a buffer of its
// own. To the device, the 8 kHz samples are zero-stuffed to an integer
// multiple of 8 kHz, low-passed, and then read at the device rate by a
// three-point interpolation whose position and last samples carry into the
// next block, so the device stream has no seams. Every working buffer grows
// to the largest block seen and is then reused.
#pragma once

#include <cstdint>

#include "convert/block_interpolation.h"
#include "convert/grow_buffer.h"
#include "convert/rate_filter.h"
#include "device/wave_format.h"

namespace NativeAudio {

struct TDeviceRate;

class CFormatConverter {
public:
    // Largest block accepted, in bytes: far above any device period, and
    // small enough that no size derived from it can overflow.
    static constexpr int32_t kMaxBlockBytes = 1 << 24;
    // To the device: the most 8 kHz samples per block (32 s), and the most
    // bytes of device frames one block may produce. Larger requests produce
    // nothing, as if the memory could not be had.
    static constexpr int32_t kMaxToDeviceSamples = 1 << 18;
    static constexpr int64_t kMaxOutputBytes = int64_t{1} << 26;

    // Accepts integer PCM of 8, 16, 24 or 32 bits, 32-bit float, and their
    // extensible forms, any channel count (frames exactly channels times the
    // container, as the platform defines the record), at 8000, 11025, 16000, 22050,
    // 32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz. A second Init
    // sets the converter up anew. The record is copied.
    bool Init(const WAVEFORMATEX* format, bool toDevice);

    // From device: `input` holds device frames (a trailing part frame is
    // ignored) and is overwritten. To device: `input` holds 8 kHz mono 16-bit
    // samples (an odd trailing byte is ignored) and is only read. `output`
    // then points to converter-owned storage valid until the next Convert or
    // Reset; `outputBytes` is 0 when nothing was produced (not ready, bad
    // arguments, or memory that could not be had).
    void Convert(uint8_t* input, int32_t inputBytes, uint8_t*& output, int32_t& outputBytes);

    // Releases every buffer and disables the filter; a no-op when not ready.
    void Reset();

    bool Ready() const { return ready_; }
    bool ToDevice() const { return toDevice_; }
    int32_t SampleKey() const { return sampleKey_; }
    int32_t InputRateHz() const { return inputRateHz_; }
    int32_t OutputRateHz() const { return outputRateHz_; }
    int32_t KeptSamples() const { return keptSamples_; }
    double Position() const { return position_; }
    const CRateFilter& Filter() const { return filter_; }

private:
    bool AcceptFormat(const WAVEFORMATEX& format);
    int32_t ConvertFromDevice(uint8_t* input, int32_t inputBytes);
    int32_t ConvertToDevice(const uint8_t* input, int32_t inputBytes);

    int32_t frameBytes_ = 0;
    int32_t channels_ = 0;
    int32_t inputRateHz_ = 0;
    int32_t outputRateHz_ = 0;
    int32_t frameStride_ = 0;
    int32_t sampleKey_ = 0;
    int32_t keptSamples_ = 0;
    bool ready_ = false;
    CRateFilter filter_;
    bool toDevice_ = false;
    int32_t upsamplingFactor_ = 0;
    double position_ = 0.0;
    WAVEFORMATEXTENSIBLE format_{};
    int32_t deviceRateHz_ = 0;
    const TDeviceRate* deviceRate_ = nullptr;
    double interpolationStep_ = 0.0;  // intermediate rate / device rate
    int32_t wholeStep_ = 0;           // the step when it is a whole number, else 0

    // From device.
    TGrowBuffer<int16_t> result_;
    TGrowBuffer<int16_t> widened_;  // mono samples when they cannot go in place
    TGrowBuffer<int16_t> upsampled11025_;
    TBlockInterpolation interpolation_;
    // Where the next block's first output sample falls, so the output rate is
    // exact whatever the device's packet sizes.
    int32_t decimationPhase_ = 0;
    // To device.
    TGrowBuffer<int16_t> inputCopy_;
    TGrowBuffer<int16_t> upsampled_;
    TGrowBuffer<int32_t> wide_;
    TGrowBuffer<int16_t> kept_;
    TGrowBuffer<uint8_t> output_;
};

}  // namespace NativeAudio
