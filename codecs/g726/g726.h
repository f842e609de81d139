// Operations of the G.726 adapter at 32 kbit/s: one 4-bit code per 8 kHz
// sample, packed most significant bit first (byte k holds code 2k in its high
// nibble). Integer only; nothing allocates.
#pragma once

#include <cstdint>

#include "codecs/g726/g726_state.h"

namespace NativeAudio {

// Resets both halves to the start of a stream at 32 kbit/s. Cannot fail.
void G726Initialise(TG726State& state);

// Selects the rate-table row for a bit rate; only 32000 is carried, every
// other rate gives nullptr.
const TG726RateRow* G726SelectRateRow(int32_t bitRate);

// Encodes count samples into ceil(count * 4 / 8) bytes and stores that number
// in outLength (its incoming value is not read). The caller guarantees room.
// Returns true.
bool G726Encode(TG726Half& encoder, const int16_t* samples, int32_t count, uint8_t* out,
                int32_t* outLength);

// As G726Encode; when reconstruction is not null it receives, per sample, the
// output a decoder fed the same codes produces.
bool G726EncodeWithReconstruction(TG726Half& encoder, const int16_t* samples, int32_t count,
                                  uint8_t* out, int32_t* outLength, int16_t* reconstruction);

// Decodes byteCount bytes (two samples per byte) into out. Returns false and
// writes nothing when byteCount is below 1. The caller guarantees room for
// (byteCount * 8 + carried bits) / code size samples.
bool G726Decode(TG726Half& decoder, const uint8_t* data, int32_t byteCount, int16_t* out,
                int32_t* sampleCount);

// Applies one 4-bit code (its low 4 bits) to a half, as the decoder does for
// every code and the encoder after quantising, and returns the output sample.
int16_t G726Step(TG726Half& half, int32_t code);

}  // namespace NativeAudio
