#include "echo/dc_filter.h"

#include <algorithm>

namespace NativeAudio {

void DcFilter(TDcFilterState& state, std::span<std::int16_t> samples) noexcept {
    std::int64_t accumulator = state.accumulatorQ15;
    std::int64_t previousInput = state.previousInputQ15;
    std::int64_t previousOutput = state.previousOutput;
    for (std::int16_t& sample : samples) {
        accumulator -= previousInput;
        previousInput = std::int64_t{sample} * 32768;
        accumulator += previousInput - previousOutput * state.factor;
        previousOutput = accumulator >> 15;  // arithmetic: rounds towards minus infinity
        sample = static_cast<std::int16_t>(
            std::clamp<std::int64_t>(previousOutput, -kDcFilterClamp, kDcFilterClamp));
    }
    state.accumulatorQ15 = accumulator;
    state.previousInputQ15 = previousInput;
    state.previousOutput = static_cast<std::int32_t>(previousOutput);
}

}  // namespace NativeAudio
