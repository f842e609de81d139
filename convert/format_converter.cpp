/*
 * Checks a device format, sets up one direction of conversion and runs the from-device path. Init
 * reduces the format to a sample key, a stride and a row of the rate table, and Convert dispatches
 * on the direction. From the device, a block becomes mono samples, which are copied when already
 * at 8 kHz and otherwise filtered, then decimated or interpolated into result_. The interpolation
 * state and the decimation phase carry over to the next block, so blocks must arrive in stream
 * order. Convert gives nothing until Init has succeeded, and Reset calls for a new Init.
 */
#include "convert/format_converter.h"

#include <cstring>

#include "convert/device_rates.h"
#include "convert/downmix.h"
#include "convert/sample_down_up.h"
#include "convert/sample_keys.h"
#include "convert/sample_saturation.h"

namespace NativeAudio {

namespace {

bool IsPcmOrFloat(const GUID& subFormat, bool& isFloat) {
    if (subFormat == KSDATAFORMAT_SUBTYPE_PCM) {
        isFloat = false;
        return true;
    }
    if (subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
        isFloat = true;
        return true;
    }
    return false;
}

}  // namespace

// Fills members as it goes, so a refusal can leave them partly changed; Init has cleared ready_
// beforehand, which keeps Convert from using them.
bool CFormatConverter::AcceptFormat(const WAVEFORMATEX& format) {
    const uint16_t tag = format.wFormatTag;
    const int32_t container = format.wBitsPerSample;
    bool isFloat = false;
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) {
        isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
        // The plain record has no extension fields, so they are zeroed and only the common part is
        // copied.
        format_ = WAVEFORMATEXTENSIBLE{};
        format_.Format = format;
    } else if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // This check has to precede the cast: cbSize is what tells that the extension's bytes
        // follow the common part.
        if (format.cbSize < kWaveFormatExtensibleExtraBytes) return false;
        format_ = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&format);
        if (!IsPcmOrFloat(format_.SubFormat, isFloat)) return false;
        // Valid bits sit at the top of the container, so the container alone
        // says where a sample's top 16 bits are.
        if (format_.Samples.wValidBitsPerSample > container) return false;
    } else {
        return false;
    }
    if (container != 8 && container != 16 && container != 24 && container != 32) return false;
    if (isFloat && container != 32) return false;
    const int32_t bytesPerSample = container / 8;
    // Padded frames are refused: 16-bit stereo must have a block align of exactly 4. This also
    // keeps the stride at 1 or more, so the division in ConvertFromDevice never meets zero.
    if (format.nChannels < 1 || format.nBlockAlign != format.nChannels * bytesPerSample) {
        return false;
    }
    channels_ = format.nChannels;
    frameBytes_ = format.nBlockAlign;
    frameStride_ = format.nBlockAlign;
    // The sign separates the two 32-bit layouts: float gives -32, integer PCM 32.
    sampleKey_ = isFloat ? -container : container;
    deviceRateHz_ = static_cast<int32_t>(format.nSamplesPerSec);
    deviceRate_ = FindDeviceRate(format.nSamplesPerSec);
    return deviceRate_ != nullptr;
}

bool CFormatConverter::Init(const WAVEFORMATEX* format, bool toDevice) {
    // A refused format leaves the converter not ready, whatever it was before.
    ready_ = false;
    filter_.Disable();
    if (!format || !AcceptFormat(*format)) return false;
    toDevice_ = toDevice;
    const TDeviceRate& rate = *deviceRate_;
    bool filterReady;
    if (!toDevice) {
        inputRateHz_ = deviceRateHz_;
        outputRateHz_ = kEngineRateHz;
        filterReady = filter_.Init(rate.fromDeviceFilterRateHz, kEngineRateHz, true);
    } else {
        inputRateHz_ = kEngineRateHz;
        outputRateHz_ = rate.intermediateRateHz;
        upsamplingFactor_ = rate.intermediateRateHz / kEngineRateHz;
        interpolationStep_ = static_cast<double>(rate.intermediateRateHz) / deviceRateHz_;
        // A 48000 Hz device gives 96000 / 48000 = 2; at 44100 Hz the intermediate 48000 leaves a
        // remainder, so this is 0 and only the fractional step, about 1.088, applies.
        wholeStep_ = rate.intermediateRateHz % deviceRateHz_ == 0
                         ? rate.intermediateRateHz / deviceRateHz_
                         : 0;
        filterReady = filter_.Init(rate.intermediateRateHz, kEngineRateHz, false);
        keptSamples_ = 2;
        position_ = 0.0;
    }
    if (!filterReady) return false;
    // A converter set up again starts from a fresh history.
    interpolation_.Release();
    decimationPhase_ = 0;
    kept_.Release();
    ready_ = true;
    return true;
}

// Frees the buffers but keeps the format members, so the accessors still report the last set-up.
void CFormatConverter::Reset() {
    if (!ready_) return;
    ready_ = false;
    result_.Release();
    widened_.Release();
    upsampled11025_.Release();
    interpolation_.Release();
    inputCopy_.Release();
    upsampled_.Release();
    wide_.Release();
    kept_.Release();
    output_.Release();
    filter_.Disable();
}

void CFormatConverter::Convert(uint8_t* input, int32_t inputBytes, uint8_t*& output,
                               int32_t& outputBytes) {
    // Cleared before the checks, so an early return never leaves the caller with an old pointer or
    // length.
    output = nullptr;
    outputBytes = 0;
    // The byte cap keeps later sizes in range: 2^24 one-byte frames, doubled for 11025 Hz, are
    // 2^25 samples, which int32_t holds.
    if (!ready_ || !input || inputBytes < 1 || inputBytes > kMaxBlockBytes) return;
    if (toDevice_) {
        outputBytes = ConvertToDevice(input, inputBytes);
        if (outputBytes > 0) output = output_.Data();
    } else {
        outputBytes = ConvertFromDevice(input, inputBytes);
        if (outputBytes > 0) output = reinterpret_cast<uint8_t*>(result_.Data());
    }
}

int32_t CFormatConverter::ConvertFromDevice(uint8_t* input, int32_t inputBytes) {
    // Only whole frames: a frame that runs past the block is not read.
    const int32_t frames = inputBytes / frameStride_;
    if (frames < 1) return 0;
    const TDeviceRate& rate = *deviceRate_;

    int32_t count = frames;
    switch (rate.fromDevice) {
        case TFromDevicePath::Copy:
            break;
        case TFromDevicePath::Decimate:
            // Rounded up because the first sample may itself be kept: 7 frames at factor 6 can
            // yield samples 0 and 6, so room for 2 is needed.
            count = (frames + rate.decimationFactor - 1) / rate.decimationFactor;
            break;
        case TFromDevicePath::Interpolate:
            count = MaxInterpolatedLength(frames, rate.interpolationRatio);
            break;
        case TFromDevicePath::Double:
            // The interpolation reads the zero-stuffed block: 100 frames become 200 samples, and
            // 200 / 2.75625 truncates to 72, plus 2 makes 74.
            count = MaxInterpolatedLength(2 * frames, rate.interpolationRatio);
            break;
    }
    // Everything that can fail is reserved before any state moves.
    const bool inPlace =
        sampleKey_ != kSampleKeyPcm8 && reinterpret_cast<uintptr_t>(input) % alignof(int16_t) == 0;
    if (!result_.Reserve(static_cast<std::size_t>(count))) return 0;
    if (!inPlace && !widened_.Reserve(static_cast<std::size_t>(frames))) return 0;
    if (rate.fromDevice == TFromDevicePath::Double &&
        !upsampled11025_.Reserve(2 * static_cast<std::size_t>(frames))) {
        return 0;
    }
    const std::size_t interpolated =
        static_cast<std::size_t>(frames) * (rate.fromDevice == TFromDevicePath::Double ? 2 : 1);
    if ((rate.fromDevice == TFromDevicePath::Interpolate ||
         rate.fromDevice == TFromDevicePath::Double) &&
        !interpolation_.Prepare(interpolated)) {
        return 0;
    }

    // An 8-bit mono sample grows from one byte to two, so writing over the input would overtake
    // the reads, and a misaligned block cannot be accessed as int16_t. All 8-bit input and such
    // blocks go to widened_ instead.
    int16_t* mono = inPlace ? reinterpret_cast<int16_t*>(input) : widened_.Data();
    const bool stereo = channels_ > 1;
    const bool alreadyMono = inPlace && sampleKey_ == kSampleKeyPcm16 && !stereo &&
                             frameStride_ == static_cast<int32_t>(sizeof(int16_t));
    // Packed 16-bit mono already has the layout the down-mix would write.
    if (!alreadyMono) Downmix::Run(sampleKey_, stereo, frameStride_, input, frames, mono);

    int16_t* result = result_.Data();
    int32_t produced = 0;
    switch (rate.fromDevice) {
        case TFromDevicePath::Copy:
            // Copied even without a rate change, because Convert hands out converter-owned
            // storage, not the caller's block.
            std::memcpy(result, mono, static_cast<std::size_t>(frames) * sizeof(int16_t));
            produced = frames;
            break;
        case TFromDevicePath::Decimate: {
            filter_.FilterInPlace(mono, frames);
            // The phase keeps the spacing even across blocks: at factor 6, a first block of 10
            // frames gives samples 0 and 6, and the next one starts at its sample 2.
            SampleDown(mono, frames, result, produced, rate.decimationFactor, decimationPhase_);
            break;
        }
        case TFromDevicePath::Interpolate:
            filter_.FilterInPlace(mono, frames);
            InterpolateBlock(interpolation_, mono, frames, result, produced,
                             rate.interpolationRatio);
            break;
        case TFromDevicePath::Double: {
            int16_t* doubled = upsampled11025_.Data();
            int32_t length = 0;
            // Stuffing brings 11025 Hz to 22050 Hz, the rate that the row's filter and its ratio
            // of 22050 / 8000 expect.
            SampleUp(mono, frames, doubled, length, 2, 0);
            filter_.FilterInPlace(doubled, length);
            // Zero-stuffing halved the level; doubling restores it (saturating).
            for (int32_t i = 0; i < length; ++i) {
                // Widened before the product, so 20000 becomes 40000 and clamps to 32767 instead
                // of wrapping.
                doubled[i] = Saturate16(2 * int32_t{doubled[i]});
            }
            InterpolateBlock(interpolation_, doubled, length, result, produced,
                             rate.interpolationRatio);
            break;
        }
    }
    // Zero is a normal result for a block too short to reach the next output position; Convert
    // then leaves the output pointer null.
    return produced * static_cast<int32_t>(sizeof(int16_t));
}

}  // namespace NativeAudio
