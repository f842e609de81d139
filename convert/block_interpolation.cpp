#include "convert/block_interpolation.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "convert/cpu_features.h"
#include "convert/sample_saturation.h"
#include "convert/three_point_formula.h"
#include "convert/three_point_kernel.h"
#include "convert/three_point_kernel_avx2.h"

namespace NativeAudio {

void InterpolateBlockPlain(TBlockInterpolation& state, const int16_t* source, int32_t sourceLength,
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

namespace {

// The block's positions in closed form, or false where it does not hold.
//
// Why this shortcut: the plain loop's positions are a serial chain of
// rounded sums, p + ratio, one per output, laid out in arrays before the
// kernel reads them back (and gathers its points). But while the positions
// stay in one binade
// [2^e, 2^(e+1)) they lie on one grid of spacing u = 2^(e-52), and
// rounding p + ratio to that grid, for p on it, is p plus ratio rounded to
// it: every step adds the same d = fl(p0 + ratio) - p0, unless ratio falls
// exactly halfway between two grid points, where round-half-even makes d
// alternate (then d at p0 + u differs, and the test below refuses). So the
// k-th position is p0 + k d, a product and a sum that are exact on the
// grid, and all of a block's positions are independent of one another: the
// AVX2 kernel (InterpolateClosedFormAvx2) forms eight at a time itself,
// beside their values, and writes the saturated samples. A position past
// the binade ends the closed form; that block runs the plain loop, and the
// next one starts a closed form in the new binade. (The positions do not
// repeat from block to block: the ratio rounded to the grid is not the
// ratio, so the offsets drift, and weights cached per block length would
// not be the plain loop's.)
struct TPositions {
    double first = 0.0;  // p0
    double step = 0.0;   // d
    int32_t count = 0;   // positions in hand for this block
};

bool ClosedFormPositions(double p0, double start, int32_t lastPoint, int32_t limit, double ratio,
                         TPositions& out) {
    // Positive, finite, and far below 2^52 (so the grid spacing is at most 1/2
    // and the offsets stay in the int32 range the interpolation indexes).
    if (!(p0 >= 1.0 && p0 < 1099511627776.0) || !(ratio >= 1.0 && ratio < 1048576.0)) return false;
    const uint64_t bits = std::bit_cast<uint64_t>(p0);
    const double top = std::bit_cast<double>((bits & 0x7FF0000000000000ull) + (1ull << 52));
    const double u = std::bit_cast<double>((bits & 0x7FF0000000000000ull) - (52ull << 52));
    const double d = (p0 + ratio) - p0;
    const double p1 = p0 + u;
    if ((p1 + ratio) - p1 != d) return false;  // ratio on a half-way point of the grid
    // Positions in hand: p0 + k d - start <= lastPoint, that is ceil of the
    // offset at most lastPoint, and at most `limit` of them.
    int32_t count = 0;
    const double room = start + static_cast<double>(lastPoint) - p0;
    if (room >= 0.0) {
        const double estimate = room / d;
        count = estimate < static_cast<double>(limit) ? static_cast<int32_t>(estimate) + 1 : limit;
    }
    const auto inHand = [&](int32_t k) {
        return (p0 + static_cast<double>(k) * d) - start <= static_cast<double>(lastPoint);
    };
    while (count > 0 && !inHand(count - 1)) --count;
    while (count < limit && inHand(count)) ++count;
    // Every sum of the block, the last one included, inside the binade.
    if (!(p0 + static_cast<double>(count) * d < top)) return false;
    out = {p0, d, count};
    return true;
}

}  // namespace

void InterpolateBlock(TBlockInterpolation& state, const int16_t* source, int32_t sourceLength,
                      int16_t* destination, int32_t& destinationLength, double ratio) {
    destinationLength = 0;
    TPositions positions;
    if (!UseShortcuts() || sourceLength < 1 ||
        !ClosedFormPositions(state.position, state.blockStart, sourceLength - 1,
                             MaxInterpolatedLength(sourceLength, ratio), ratio, positions)) {
        InterpolateBlockPlain(state, source, sourceLength, destination, destinationLength, ratio);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(sourceLength);
    if (!state.Prepare(n)) return;
    int16_t* history = state.buffer.Data();
    const double start = state.blockStart;

    // The plain loop's points are history[0], history[1], then the block, and
    // a position of offset x reads the three around i = ceil(x). Where i is at
    // least 2 they are all in the block; the first positions, which reach back
    // into the history, take the four points around the block's start.
    const int16_t edge[4] = {history[0], history[1], source[0],
                             sourceLength > 1 ? source[1] : int16_t{0}};
    const auto offset = [&](int32_t k) {
        return (positions.first + static_cast<double>(k) * positions.step) - start;
    };
    const auto one = [&](int32_t k) {
        const double x = offset(k);
        const int32_t i = CeilToInt(x);
        const float v = i < 2
                            ? InterpolateThreePoint(x, i, edge[i], edge[i + 1], edge[i + 2])
                            : InterpolateThreePoint(x, i, source[i - 2], source[i - 1], source[i]);
        destination[k] = SaturateToSample(v);
    };
    const int32_t count = positions.count;
    int32_t k = 0;
    for (; k < count && offset(k) <= 1.0; ++k) one(k);
    // The vector kernel reads one sample past each position's last point.
    int32_t interior = count;
    while (interior > k && offset(interior - 1) > static_cast<double>(sourceLength - 2)) {
        --interior;
    }
#if defined(TONVEL_CONVERT_AVX2)
    if (UseAvx2Kernels() && interior - k >= 8) {
        k += InterpolateClosedFormAvx2(source, positions.first, positions.step, start, k,
                                       interior - k, destination + k);
        // The last few take one more step of eight that overlaps the ones
        // before it (there are at least eight): those are written again with
        // the same values.
        if (k < interior) {
            k = interior - 8 +
                InterpolateClosedFormAvx2(source, positions.first, positions.step, start,
                                          interior - 8, 8, destination + interior - 8);
        }
    }
#endif
    for (; k < count; ++k) one(k);
    destinationLength = count;
    state.position = positions.first + static_cast<double>(count) * positions.step;
    state.blockStart = start + static_cast<double>(sourceLength);
    // The history for the next block: its last two points.
    const int16_t last1 = source[n - 1];
    const int16_t last2 = n > 1 ? source[n - 2] : history[1];
    history[0] = last2;
    history[1] = last1;
}

}  // namespace NativeAudio
