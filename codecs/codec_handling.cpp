// Codec handling keeps all per-codec memory in two buffers sized at Start, so
// encoding and decoding a frame never allocate. Start refuses, before it
// changes anything, a configuration whose frames could not be held: a frame
// duration outside 1 to 1000 ms, a header outside the encoded buffer, a G.726
// frame whose payload would not fit behind the header, and a SILK frame
// shorter than the 20 ms frame the kit writes per decode.
#include "codecs/codec_handling.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/codec_table.h"
#include "diag/trace.h"

namespace NativeAudio {

namespace {

constexpr std::array<std::int32_t, 28> kBytesPer20Ms = {
    160, 160, 16, 80, 20, 33, 38, 9,  -1, -1, -1, 33, 28, 22,
    21,  19,  17, 15, 14, 32, 32, 27, 21, 20, 18, 16, 14, 13,
};

// The published payload sizes are rows of the wider table above.
constexpr bool CodecTableAgrees() {
    for (const TCodecFormat& format : kCodecFormats) {
        if (kBytesPer20Ms[static_cast<std::size_t>(format.CodecId - 1)] != format.BytesPer20Ms)
            return false;
    }
    return true;
}
static_assert(CodecTableAgrees());

constexpr std::int32_t kMaxFrameMs = 1000;
constexpr std::uint32_t kSilkFrameMs = 20;
// An id outside the codec table is sized at this rate; its start then fails.
constexpr std::uint32_t kUnknownCodecRateHz = 8000;

bool IsSilk(std::int32_t codecId) {
    const TCodecInfo* info = FindCodec(codecId);
    return info && info->silkMode >= 0;
}

}  // namespace

std::int32_t EncodedFrameBytesPer20Ms(std::int32_t codecId) noexcept {
    if (codecId < 1 || codecId > static_cast<std::int32_t>(kBytesPer20Ms.size())) return -1;
    return kBytesPer20Ms[static_cast<std::size_t>(codecId - 1)];
}

CCodecHandling::CCodecHandling() {
    Diag::CTraceScope scope(u"NativeAudio::CCodecHandling::CCodecHandling");
    for (const TCodecFormat& format : kCodecFormats)
        catalogue_.push_back({format.CodecId, format.FrameMs});
}

CCodecHandling::~CCodecHandling() {
    silk_.Release();
}

bool CCodecHandling::Start(std::int32_t codecId, std::int32_t frameMs, std::int32_t headerBytes) {
    Diag::CTraceScope scope(u"NativeAudio::CCodecHandling::Start");
    if (state_ != EState::Stopped) return false;
    if (frameMs < 1 || frameMs > kMaxFrameMs) return false;
    if (headerBytes < 0 || static_cast<std::uint32_t>(headerBytes) > kEncodedBufferBytes)
        return false;

    const TCodecFormat* format = FindCodecFormat(codecId);
    const std::uint32_t rate = format ? format->SampleRateHz : kUnknownCodecRateHz;
    const std::uint32_t samples = rate * static_cast<std::uint32_t>(frameMs) / 1000u;
    if (codecId == kCodecG726 &&
        static_cast<std::uint32_t>(headerBytes) + (samples + 1) / 2 > kEncodedBufferBytes)
        return false;
    if (IsSilk(codecId) && static_cast<std::uint32_t>(frameMs) < kSilkFrameMs) return false;

    codecId_ = codecId;
    frameMs_ = static_cast<std::uint32_t>(frameMs);
    headerBytes_ = static_cast<std::uint32_t>(headerBytes);
    sampleRateHz_ = rate;
    samplesPerFrame_ = samples;

    const std::int32_t per20 = EncodedFrameBytesPer20Ms(codecId);
    if (per20 < 0) {
        frameBytes_ = kAnyFrameLength;
    } else {
        frameBytes_ = static_cast<std::uint32_t>(per20) * frameMs_ / 20u;
        if (frameMs_ >= 40 && codecId >= 12 && codecId <= 28) frameBytes_ -= (frameMs_ - 20u) / 20u;
    }

    decoded_.reset();
    encoded_.reset();
    decodedCapacity_ = 0;
    encodedCapacity_ = 0;
    decoded_ = std::make_unique<std::int16_t[]>(samplesPerFrame_);
    decodedCapacity_ = samplesPerFrame_;
    encoded_ = std::make_unique<std::uint8_t[]>(kEncodedBufferBytes);  // zero-filled
    encodedCapacity_ = kEncodedBufferBytes;

    if (codecId == kCodecG726) {
        G726Initialise(g726_);
        state_ = EState::G726;
        return true;
    }
    if (IsSilk(codecId) && silk_.Initialise(FindCodec(codecId)->silkMode)) {
        state_ = EState::Silk;
        return true;
    }
    return false;
}

void CCodecHandling::Stop() {
    Diag::CTraceScope scope(u"NativeAudio::CCodecHandling::Stop");
    if (state_ == EState::Silk) silk_.Release();
    samplesPerFrame_ = 0;
    frameBytes_ = 0;
    sampleRateHz_ = 0;
    decoded_.reset();
    decodedCapacity_ = 0;
    encoded_.reset();
    encodedCapacity_ = 0;
    state_ = EState::Stopped;
}

bool CCodecHandling::DecodeFrame(const std::uint8_t* data, std::uint32_t length,
                                 std::int16_t** samples, std::uint32_t* count) {
    if (length < headerBytes_ || length - headerBytes_ > frameBytes_) return false;
    if (!data && length != 0) return false;
    const std::uint8_t* payload = data ? data + headerBytes_ : nullptr;
    const std::uint32_t payloadBytes = length - headerBytes_;
    std::uint32_t decodedCount = 0;

    switch (state_) {
        case EState::G726: {
            // The frame-bytes limit keeps two samples per byte inside the buffer.
            if (payloadBytes > decodedCapacity_ / 2) return false;
            std::int32_t written = 0;
            if (!G726Decode(g726_.decoder, payload, static_cast<std::int32_t>(payloadBytes),
                            decoded_.get(), &written))
                return false;
            decodedCount = static_cast<std::uint32_t>(written);
            break;
        }
        case EState::Silk: {
            if (!silk_.decoderReady) return false;
            if (decodedCapacity_ < SilkDecodedSamplesPerCall(silk_.mode)) return false;
            if (payloadBytes > 0x7FFFFFFFu) return false;
            SKP_int16 written = 0;
            if (SKP_Silk_SDK_Decode(silk_.decoderState.get(), &silk_.decoderControl, 0, payload,
                                    static_cast<SKP_int>(payloadBytes), decoded_.get(),
                                    &written) != 0)
                return false;
            if (written < 0 || static_cast<std::uint32_t>(written) > decodedCapacity_) return false;
            decodedCount = static_cast<std::uint32_t>(static_cast<std::int32_t>(written));
            break;
        }
        case EState::Stopped:
            return false;
    }
    *samples = decoded_.get();
    *count = decodedCount;
    return true;
}

}  // namespace NativeAudio
