// The rate filter's fast path: the shape check and the choice of kernel. The
// pipeline itself, and why it is built as it is, is in
// rate_filter_pipeline_avx2.cpp.
#include "convert/rate_filter_pipeline.h"

#include "convert/cpu_features.h"
#include "convert/rate_filter_pipeline_avx2.h"

namespace NativeAudio::Pipeline {

bool Fits(const std::array<CFilterSection, 5>& sections) {
    for (int32_t i = 0; i < 4; ++i) {
        if (sections[i].k0 != sections[i].k2) return false;
    }
    return sections[4].k0 == sections[4].k1 && sections[4].k2 == 0 && sections[4].k4 == 0;
}

bool Available() {
    return UseAvx2Kernels();
}

#if defined(TONVEL_CONVERT_AVX2)

void RunNarrow(std::array<CFilterSection, 5>& sections, int16_t* samples, int32_t count,
               int32_t inputShift, int32_t outputShift, int32_t rounding, int32_t clampLimit) {
    RunNarrowAvx2(sections.data(), samples, count, inputShift, outputShift, rounding, clampLimit);
}

void RunWide(std::array<CFilterSection, 5>& sections, const int16_t* input, int32_t count,
             int32_t inputShift, int32_t rounding, int32_t* output) {
    RunWideAvx2(sections.data(), input, count, inputShift, rounding, output);
}

#else

// Never called: Available() is false.
void RunNarrow(std::array<CFilterSection, 5>&, int16_t*, int32_t, int32_t, int32_t, int32_t,
               int32_t) {}
void RunWide(std::array<CFilterSection, 5>&, const int16_t*, int32_t, int32_t, int32_t, int32_t*) {}

#endif

}  // namespace NativeAudio::Pipeline
