#include "codecs/frame_encoding.h"

namespace NativeAudio {

std::uint32_t EncodeFrameBehindHeader(CCodecHandling& handling,
                                      const std::int16_t* samples) noexcept {
    if (!handling.EncodedBuffer()) return 0;
    std::uint8_t* payload = handling.EncodedBuffer() + handling.HeaderBytes();
    const auto count = static_cast<std::int32_t>(handling.SamplesPerFrame());
    switch (handling.State()) {
        case CCodecHandling::EState::G726: {
            std::int32_t length = 0;
            if (!G726Encode(handling.G726Encoder(), samples, count, payload, &length)) return 0;
            return static_cast<std::uint32_t>(length);
        }
        case CCodecHandling::EState::Silk: {
            TSilkAdapter& silk = handling.Silk();
            if (!silk.encoderReady) return 0;
            // The room the kit may fill, replaced by what it wrote.
            auto room = static_cast<SKP_int16>(handling.EncodedCapacity() - handling.HeaderBytes());
            if (SKP_Silk_SDK_Encode(silk.encoderState.get(), &silk.encoderControl, samples, count,
                                    payload, &room) != 0)
                return 0;
            return static_cast<std::uint32_t>(room);
        }
        case CCodecHandling::EState::Stopped:
            break;
    }
    return 0;
}

}  // namespace NativeAudio
