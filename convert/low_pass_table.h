// The low-pass coefficient rows of the rate filter, one per rate pair, as
// single-precision floats; the filter quantises them when it is set up.
#pragma once

#include <cstdint>
#include <span>

namespace NativeAudio {

inline constexpr int32_t kLowPassSections = 5;
inline constexpr int32_t kLowPassCoefficients = 6;  // b0 b1 b2 a0 a1 a2

struct TLowPassRow {
    int32_t inputRateHz;
    int32_t outputRateHz;
    // H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2) per section,
    // applied in row order.
    float sections[kLowPassSections][kLowPassCoefficients];
};

// The rows callers select: every supported device rate down to 8000 Hz.
extern const std::span<const TLowPassRow> LowPassTable;

// The row for a rate pair, or null when the table has none.
const TLowPassRow* FindLowPassRow(int32_t inputRateHz, int32_t outputRateHz);

}  // namespace NativeAudio
