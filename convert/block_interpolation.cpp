#include "convert/block_interpolation.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "convert/sample_saturation.h"
#include "convert/three_point_formula.h"
#include "convert/three_point_kernel.h"

namespace NativeAudio {

void InterpolateBlock(TBlockInterpolation& state, const int16_t* source, int32_t sourceLength,
                      int16_t* destination, int32_t& destinationLength, double ratio) {
    destinationLength = 0;
    if (!(ratio >= 1.0) || sourceLength < 0) return;
    const std::size_t n = static_cast<std::size_t>(sourceLength);
    if (!state.Prepare(n)) return;
    int16_t* buffer = state.buffer.Data();
    if (n > 0) std::memcpy(buffer + 2, source, n * sizeof(int16_t));
    buffer[n + 2] = buffer[n + 1];

    const double start = state.position;
    const double remaining = static_cast<double>(sourceLength) - start;
    const int32_t count = remaining > 0.0 ? static_cast<int32_t>(std::ceil(remaining / ratio)) : 0;
    // Positions first (each the previous plus the ratio), then their values.
    constexpr int32_t kChunk = 64;
    double x[kChunk];
    int32_t at[kChunk];
    float v[kChunk];
    double position = start;
    for (int32_t done = 0; done < count;) {
        const int32_t chunk = count - done < kChunk ? count - done : kChunk;
        for (int32_t k = 0; k < chunk; ++k) {
            const int32_t i = CeilToInt(position);
            x[k] = position;
            at[k] = i > sourceLength ? sourceLength : i;  // rounding of the position
            position += ratio;
        }
        InterpolateAtPositions(buffer, x, at, chunk, v);
        for (int32_t k = 0; k < chunk; ++k) destination[done + k] = SaturateToSample(v[k]);
        done += chunk;
    }
    destinationLength = count;
    // Summing the ratio can land a hair below the block's end where the exact
    // position is the end itself; that output belongs to the next block.
    const double next = position - static_cast<double>(sourceLength);
    state.position = next > 0.0 ? next : 0.0;

    buffer[0] = buffer[n];
    buffer[1] = buffer[n + 1];
}

}  // namespace NativeAudio
