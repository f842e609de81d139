// The rate filter's fast path: the five sections as a pipeline, each one a
// few samples behind the one before. See rate_filter_pipeline_avx2.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "convert/filter_section.h"

namespace NativeAudio::Pipeline {

// Below this many samples the pipeline's fill and drain cost more than it saves.
inline constexpr int32_t kMinimumSamples = 64;

// Whether this processor runs the fast path.
bool Available();
// Whether the sections have the shape the fast path is written for: four
// second-order sections with b0 = b2, then a first-order one with b0 = b1.
bool Fits(const std::array<CFilterSection, 5>& sections);

// `count` samples through the cascade, continuing from the sections' delay
// lines and leaving them as the plain loop would (count >= kMinimumSamples).
// RunNarrow: in place, ((y +- rounding) >> outputShift) clamped to +-clampLimit.
void RunNarrow(std::array<CFilterSection, 5>& sections, int16_t* samples, int32_t count,
               int32_t inputShift, int32_t outputShift, int32_t rounding, int32_t clampLimit);
// RunWide: y +- rounding into `output`.
void RunWide(std::array<CFilterSection, 5>& sections, const int16_t* input, int32_t count,
             int32_t inputShift, int32_t rounding, int32_t* output);

}  // namespace NativeAudio::Pipeline
