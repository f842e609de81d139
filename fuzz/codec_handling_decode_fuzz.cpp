// Frames of any bytes and any length through CCodecHandling::DecodeFrame, for
// every codec. Byte 0 picks the codec (low two bits) and the header length
// (next two bits); then each frame is a length byte followed by that many
// bytes (255: the rest of the input). A decode must stay inside the handling's
// buffer and report at most one frame's samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <tonvel/codecs.h>

#include "codecs/codec_handling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int32_t codec =
        NativeAudio::kCodecFormats[(data[0] & 3) % std::size(NativeAudio::kCodecFormats)].CodecId;
    const std::int32_t header = (data[0] >> 2) & 3;
    NativeAudio::CCodecHandling handling;
    if (!handling.Start(codec, 20, header)) std::abort();
    std::size_t at = 1;
    while (at < size) {
        std::size_t length = data[at++];
        if (length == 255 || length > size - at) length = size - at;
        std::int16_t* samples = nullptr;
        std::uint32_t count = 0;
        if (handling.DecodeFrame(data + at, static_cast<std::uint32_t>(length), &samples, &count)) {
            if (count > handling.DecodedCapacity()) std::abort();
            std::int32_t sum = 0;  // touch every sample so the sanitizer sees the reads
            for (std::uint32_t i = 0; i < count; ++i) sum += samples[i];
            (void)sum;
        }
        at += length;
    }
    handling.Stop();
    return 0;
}
