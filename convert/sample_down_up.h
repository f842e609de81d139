// Integer decimation with a phase, and upsampling by zero insertion. Shared by
// the format converter and the application's sample-buffer primitives.
#pragma once

#include <cstdint>

namespace NativeAudio {

// destination[k] = source[phase + k * factor] for every such index inside the
// source; destinationLength = (sourceLength - phase + factor - 1) / factor.
// phase becomes the phase for a following block. A factor below 1 or a phase
// below 0 produces nothing.
void SampleDown(const int16_t* source, int32_t sourceLength, int16_t* destination,
                int32_t& destinationLength, int32_t factor, int32_t& phase);

// Each source sample at slot `phase` of a group of `factor` slots, zeros in
// the others; destinationLength = sourceLength * factor. Nothing is produced
// for a factor below 1, a source length below 1, or a product beyond 32 bits.
void SampleUp(const int16_t* source, int32_t sourceLength, int16_t* destination,
              int32_t& destinationLength, int32_t factor, int32_t phase);

}  // namespace NativeAudio
