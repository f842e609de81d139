// Encoding one captured frame into the codec handling's encoded buffer, behind
// the header bytes the application reserved: the payload goes to offset H and
// the buffer's first H bytes are never written. The capture thread, the file
// tools, the tests and the benchmark all encode through this one function.
#pragma once

#include <cstdint>

#include "codecs/codec_handling.h"

namespace NativeAudio {

// Encodes `samples` (the handling's samples per frame) with the handling's
// codec. Returns the payload length L, so the frame is the buffer's first
// H + L bytes; 0 when nothing was encoded: no codec started, a SILK encoder
// that is not ready, or a SILK encode that refused the frame (the frame is
// dropped). G.726 writes (samples + 1) / 2 bytes; SILK at most 1450 - H.
std::uint32_t EncodeFrameBehindHeader(CCodecHandling& handling,
                                      const std::int16_t* samples) noexcept;

}  // namespace NativeAudio
