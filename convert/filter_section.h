// One section of the rate filter: the direct form I of
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2] with the
// coefficients in Q10.
#pragma once

#include <cstdint>

namespace NativeAudio {

inline constexpr int32_t kFilterCoefficientBits = 10;  // coefficients in Q10

struct CFilterSection {
    int32_t x1 = 0;  // previous section inputs
    int32_t x2 = 0;
    int32_t y1 = 0;  // previous section outputs
    int32_t y2 = 0;
    int32_t k0 = 0;  // b0 b1 b2 a1 a2 in Q10
    int32_t k1 = 0;
    int32_t k2 = 0;
    int32_t k3 = 0;
    int32_t k4 = 0;
    int32_t lastOutput = 0;

    // Quantises b0 b1 b2 a0 a1 a2 (a0 only divides) and clears the delay lines.
    void SetUp(const float (&coefficients)[6]);

    // One sample through the section. The accumulator is 64 bits wide: with
    // full-scale input the sum can pass 32 bits in some rows, and for any
    // signal that stays inside 32 bits the result is the same. The output
    // itself always fits 32 bits (the rows' worst-case gain from the cascade
    // input to any section output is below 2^-3 of the range at the largest
    // input scale), so narrowing it loses nothing.
    int32_t Run(int32_t x) {
        const int64_t acc = int64_t{k0} * x + int64_t{k1} * x1 + int64_t{k2} * x2 -
                            int64_t{k3} * y1 - int64_t{k4} * y2;
        const int32_t y = static_cast<int32_t>(acc >> kFilterCoefficientBits);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        lastOutput = y;
        return y;
    }
};

// One stored coefficient divided by a0 in Q10, rounded half away from zero.
int32_t QuantiseCoefficient(float coefficient, float a0);

}  // namespace NativeAudio
