// State of the G.726 ADPCM adapter: one rate-table row, and two independent
// halves (encoder, decoder) held side by side so one owner can run both
// directions at once. Plain data, no allocation; every field is a signed
// 32-bit integer except the pointer to the constant rate row.
#pragma once

#include <cstdint>

namespace NativeAudio {

// Quantised differences, reconstructed samples and predictor coefficients are
// multiplied in this form: mantissa in [32, 63] (32 for a zero value) scaled by
// 2^exponent / 64, with a separate sign.
struct TG726SmallFloat {
    int32_t sign;
    int32_t exponent;
    int32_t mantissa;
};

// Largest code size the row layout can hold (40 kbit/s uses 5 bits).
inline constexpr int32_t kG726MaxCodeSize = 5;
inline constexpr int32_t kG726MaxCodes = 1 << kG726MaxCodeSize;

// One row of the rate table. Thresholds and reconstruction levels are log2
// values in Q7; W is the scale-factor multiplier in Q4; F is the transition
// weight. The threshold list is ascending and ends with INT32_MAX; a level of
// INT32_MIN stands for a zero magnitude.
struct TG726RateRow {
    int32_t codeSize;
    int32_t thresholds[kG726MaxCodes / 2];
    int32_t levels[kG726MaxCodes];
    int32_t w[kG726MaxCodes];
    int32_t f[kG726MaxCodes];
};

// One direction of the codec. Scale factors: yu and y in Q9 of log2, yl in
// Q15; dms and dml are averages of F in Q9 and Q11; ap in Q8.
struct TG726Half {
    int32_t bitRate;
    const TG726RateRow* row;
    TG726SmallFloat sr[2];  // last two reconstructed samples
    TG726SmallFloat dq[6];  // last six quantised differences
    int32_t a[2];           // pole coefficients, Q14
    int32_t b[6];           // zero coefficients, Q14
    int32_t pk[2];          // signs of the last two partial reconstructions
    int32_t ap;
    int32_t yu;
    int32_t yl;
    int32_t dms;
    int32_t dml;
    int32_t td;
    int32_t se;   // signal estimate for the next sample
    int32_t sez;  // its part from the zero predictor
    int32_t y;    // quantiser scale factor for the next sample
    int32_t carriedBitCount;
    int32_t carriedBits;
    int32_t codeSize;
};

struct TG726State {
    TG726Half encoder;
    TG726Half decoder;
};

}  // namespace NativeAudio
