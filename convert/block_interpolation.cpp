#include "convert/block_interpolation.h"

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

    // A position is in hand while its last point, ceil of its offset into the
    // block, is a sample of the block. The cap only guards the destination:
    // the summed positions cannot outrun it at any stream position a device
    // reaches.
    const int32_t lastPoint = sourceLength - 1;
    const int32_t limit = MaxInterpolatedLength(sourceLength, ratio);
    const double start = state.blockStart;
    // Positions first (each the previous plus the ratio), then their values.
    constexpr int32_t kChunk = 64;
    double x[kChunk];
    int32_t at[kChunk];
    float v[kChunk];
    double position = state.position;
    int32_t count = 0;
    for (;;) {
        const int32_t room = limit - count < kChunk ? limit - count : kChunk;
        int32_t chunk = 0;
        for (; chunk < room; ++chunk) {
            // Exact: start is a whole number below position + 1.
            const double offset = position - start;
            const int32_t i = CeilToInt(offset);
            if (i > lastPoint) break;
            x[chunk] = offset;
            at[chunk] = i;
            position += ratio;
        }
        if (chunk > 0) {
            InterpolateAtPositions(buffer, x, at, chunk, v);
            for (int32_t k = 0; k < chunk; ++k) destination[count + k] = SaturateToSample(v[k]);
            count += chunk;
        }
        if (chunk < kChunk) break;
    }
    destinationLength = count;
    state.position = position;
    state.blockStart = start + static_cast<double>(sourceLength);

    buffer[0] = buffer[n];
    buffer[1] = buffer[n + 1];
}

}  // namespace NativeAudio
