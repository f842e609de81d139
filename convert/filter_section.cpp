#include "convert/filter_section.h"

namespace NativeAudio {

int32_t QuantiseCoefficient(float coefficient, float a0) {
    // The quotient and its scaling are single precision, the rounding offset
    // double, as the table's integers were made.
    const float quotient = coefficient / a0;
    const float scaled = quotient * 1024.0f;
    const double rounded = quotient >= 0.0f ? double{scaled} + 0.5 : double{scaled} - 0.5;
    return static_cast<int32_t>(rounded);
}

void CFilterSection::SetUp(const float (&c)[6]) {
    k0 = QuantiseCoefficient(c[0], c[3]);
    k1 = QuantiseCoefficient(c[1], c[3]);
    k2 = QuantiseCoefficient(c[2], c[3]);
    k3 = QuantiseCoefficient(c[4], c[3]);
    k4 = QuantiseCoefficient(c[5], c[3]);
    x1 = x2 = y1 = y2 = 0;
    lastOutput = 0;
}

}  // namespace NativeAudio
