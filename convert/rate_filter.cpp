/*
 * Runs 16-bit samples through five cascaded fixed-point sections whose delay lines carry over
 * between calls, so a stream's blocks must arrive in order. Set-up loads one table row and its
 * scaling; each filter call then picks the pipeline or the plain loop. Both leave the same delay
 * lines, so long and short blocks may alternate.
 */
#include "convert/rate_filter.h"

#include <algorithm>

#include "convert/low_pass_table.h"
#include "convert/rate_filter_pipeline.h"

namespace NativeAudio {

// An unknown pair fails before any member changes, so an earlier set-up stays in force.
bool CRateFilter::Init(int32_t inputRateHz, int32_t outputRateHz, bool fromDeviceScaling) {
    if (inputRateHz == 8000 && outputRateHz == 8000) return true;
    const TLowPassRow* row = FindLowPassRow(inputRateHz, outputRateHz);
    if (!row) return false;
    inputShift_ = fromDeviceScaling ? kFromDeviceInputShift : kToDeviceInputShift;
    outputShift_ = fromDeviceScaling ? kFromDeviceOutputShift : kToDeviceOutputShift;
    // Half the output divisor: 32 for a shift of 6, 128 for 8.
    roundingOffset_ = 1 << (outputShift_ - 1);
    for (int32_t i = 0; i < kLowPassSections; ++i) sections_[i].SetUp(row->sections[i]);
    enabled_ = true;
    return true;
}

void CRateFilter::Disable() {
    enabled_ = false;
    sections_ = {};
}

bool CRateFilter::UsePipeline(int32_t length) const {
    return length >= Pipeline::kMinimumSamples && Pipeline::Available() &&
           Pipeline::Fits(sections_);
}

void CRateFilter::FilterInPlacePlain(int16_t* samples, int32_t length) {
    if (!enabled_ || length < 1) return;
    for (int32_t i = 0; i < length; ++i) {
        // RunCascade has already added the rounding offset: at shift 6, an output of 100 arrives
        // as 132 and gives 2.
        const int32_t v =
            std::clamp(RunCascade(samples[i]) >> outputShift_, -kClampLimit, kClampLimit);
        samples[i] = static_cast<int16_t>(v);
    }
}

void CRateFilter::FilterToWidePlain(const int16_t* input, int32_t length, int32_t* output) {
    if (length < 1) return;
    if (!enabled_) {
        // Scaled by 256 to match the caller's later shift: 1000 becomes 256000. inputShift_ is
        // still 0 if no row was ever loaded.
        for (int32_t i = 0; i < length; ++i) output[i] = input[i] * (1 << kToDeviceInputShift);
        return;
    }
    for (int32_t i = 0; i < length; ++i) output[i] = RunCascade(input[i]);
}

void CRateFilter::FilterInPlace(int16_t* samples, int32_t length) {
    if (!enabled_ || length < 1) return;
    if (UsePipeline(length)) {
        Pipeline::RunNarrow(sections_, samples, length, inputShift_, outputShift_, roundingOffset_,
                            kClampLimit);
    } else {
        FilterInPlacePlain(samples, length);
    }
}

void CRateFilter::FilterToWide(const int16_t* input, int32_t length, int32_t* output) {
    // A disabled filter must still fill `output`, so it cannot simply return as the in-place form
    // does.
    if (!enabled_ || length < 1) {
        FilterToWidePlain(input, length, output);
        return;
    }
    if (UsePipeline(length)) {
        Pipeline::RunWide(sections_, input, length, inputShift_, roundingOffset_, output);
    } else {
        FilterToWidePlain(input, length, output);
    }
}

}  // namespace NativeAudio
