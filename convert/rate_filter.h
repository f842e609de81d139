// CRateFilter: the fixed-point low-pass that runs before decimation (device
// to 8 kHz) and after zero-stuffing (8 kHz to device).
//
// Why this design: five Q10 sections in integer arithmetic, coefficients
// quantised once at set-up, cost a few multiplies per sample and give the
// same bits on every machine. Each section's recursion is serial, but the
// five sections are independent of one another once their inputs exist, so
// the fast path (rate_filter_pipeline_avx2.cpp) lets them work side by side, each
// a few samples behind the one before. The plain per-sample loop stays beside it as the
// definition of the arithmetic; the fast path reproduces it bit for bit.
#pragma once

#include <array>
#include <cstdint>

#include "convert/filter_section.h"

namespace NativeAudio {

class CRateFilter {
public:
    static constexpr int32_t kFromDeviceInputShift = 5;
    static constexpr int32_t kFromDeviceOutputShift = 6;
    static constexpr int32_t kToDeviceInputShift = 8;
    static constexpr int32_t kToDeviceOutputShift = 8;
    static constexpr int32_t kClampLimit = 30000;

    // True for every pair in the coefficient table (the sections are built
    // afresh and the filter is enabled) and for (8000, 8000), which builds
    // nothing and leaves the filter as it was; false for any other pair.
    bool Init(int32_t inputRateHz, int32_t outputRateHz, bool fromDeviceScaling);
    // Back to the state after construction: passes samples through untouched.
    void Disable();
    bool Enabled() const { return enabled_; }

    // Filters in place with the output shifted and clamped to +-30000. With
    // the from-device scaling the cascade's gain is one half.
    void FilterInPlace(int16_t* samples, int32_t length);
    // Filters into 32-bit values that keep their rounding offset but are not
    // shifted or clamped (the to-device caller scales them).
    void FilterToWide(const int16_t* input, int32_t length, int32_t* output);

    // The plain per-sample loops: the definition that the fast path follows.
    void FilterInPlacePlain(int16_t* samples, int32_t length);
    void FilterToWidePlain(const int16_t* input, int32_t length, int32_t* output);

    const CFilterSection& Section(int32_t index) const { return sections_[index]; }
    int32_t InputShift() const { return inputShift_; }
    int32_t OutputShift() const { return outputShift_; }
    int32_t RoundingOffset() const { return roundingOffset_; }

private:
    int32_t RunCascade(int32_t sample) {
        int32_t x = sample * (1 << inputShift_);
        for (auto& section : sections_) x = section.Run(x);
        // Away from zero, without a branch (the sign of a sample is not predictable).
        const int32_t sign = x >> 31;
        return x + ((roundingOffset_ ^ sign) - sign);
    }
    bool UsePipeline(int32_t length) const;

    bool enabled_ = false;
    std::array<CFilterSection, 5> sections_{};
    int32_t outputShift_ = 0;
    int32_t roundingOffset_ = 0;
    int32_t inputShift_ = 0;
};

}  // namespace NativeAudio
