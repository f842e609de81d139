/*
 * Thins a block of 16-bit samples to one in every factor, or spreads a block out with zeros
 * between, working out the output length in 64 bits first; only thinning carries state between
 * blocks, through the caller's phase.
 */
#include "convert/sample_down_up.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace NativeAudio {

void SampleDown(const int16_t* source, int32_t sourceLength, int16_t* destination,
                int32_t& destinationLength, int32_t factor, int32_t& phase) {
    destinationLength = 0;
    if (factor < 1 || phase < 0 || sourceLength < 0) return;
    // 64 bits: sourceLength + factor must not wrap.
    const int64_t count = (int64_t{sourceLength} - phase + factor - 1) / factor;
    const int32_t produced = count > 0 ? static_cast<int32_t>(count) : 0;
    for (int32_t k = 0; k < produced; ++k) {
        destination[k] = source[phase + static_cast<std::ptrdiff_t>(k) * factor];
    }
    destinationLength = produced;
    // Ten samples at factor 3 from phase 1 give indices 1, 4 and 7; index 10 falls in the next
    // block, so phase becomes (1 - 1 + 3) % 3 = 0. Adding factor keeps the dividend from going
    // negative.
    phase = static_cast<int32_t>((int64_t{phase} - sourceLength % factor + factor) % factor);
}

void SampleUp(const int16_t* source, int32_t sourceLength, int16_t* destination,
              int32_t& destinationLength, int32_t factor, int32_t phase) {
    destinationLength = 0;
    if (factor < 1 || sourceLength < 1) return;
    const int64_t total = int64_t{sourceLength} * factor;
    if (total > std::numeric_limits<int32_t>::max()) return;
    std::memset(destination, 0, static_cast<std::size_t>(total) * sizeof(int16_t));
    // A phase outside the group still reports the full length, all zeros.
    if (phase >= 0 && phase < factor) {
        for (int32_t k = 0; k < sourceLength; ++k) {
            destination[static_cast<std::ptrdiff_t>(k) * factor + phase] = source[k];
        }
    }
    destinationLength = static_cast<int32_t>(total);
}

}  // namespace NativeAudio
