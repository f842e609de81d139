// The DC filter both directions of the echo engine run before anything else:
// y[n] = x[n] - x[n-1] + (1 - k/32768) * y[n-1], a one-pole high-pass whose
// pole sits so close to 1 that speech passes untouched while a constant offset
// (a microphone bias, a render path's DC) decays. The fraction of y is carried
// in the accumulator in Q15, so the filter stays exact over long runs.
#pragma once

#include <cstdint>
#include <span>

namespace NativeAudio {

inline constexpr std::int32_t kDcFilterFactor = 3;
// The output is clamped short of full scale; the state keeps the unclamped value.
inline constexpr std::int32_t kDcFilterClamp = 31000;

struct TDcFilterState {
    // 64-bit where the arithmetic can pass 2^31: a full-scale step from
    // -32768 to 32767 puts the accumulator within 32768 of it, and the partial
    // sums on the way can go past it.
    std::int64_t accumulatorQ15 = 0;
    std::int32_t factor = kDcFilterFactor;
    std::int64_t previousInputQ15 = 0;
    std::int32_t previousOutput = 0;
};

// Filters the samples in place.
void DcFilter(TDcFilterState& state, std::span<std::int16_t> samples) noexcept;

}  // namespace NativeAudio
