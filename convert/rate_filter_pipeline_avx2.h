// The rate filter's pipeline on AVX2, built with -mavx2 alone; call it only
// when UseAvx2Kernels() says so, on sections that Pipeline::Fits.
#pragma once

#include <cstdint>

namespace NativeAudio {
struct CFilterSection;
}

namespace NativeAudio::Pipeline {

// As RunNarrow and RunWide (rate_filter_pipeline.h); `sections` points to the
// cascade's five.
void RunNarrowAvx2(CFilterSection* sections, int16_t* samples, int32_t count, int32_t inputShift,
                   int32_t outputShift, int32_t rounding, int32_t clampLimit);
void RunWideAvx2(CFilterSection* sections, const int16_t* input, int32_t count, int32_t inputShift,
                 int32_t rounding, int32_t* output);

}  // namespace NativeAudio::Pipeline
