// The kit's encoder: SILK coding through libopus's SILK layer.
//
// Why this design: libopus carries a maintained SILK coder, but reaches it
// only through its own mode decision. We steer that decision with what the
// public controls offer (voice application, voice signal, the band capped at
// the API rate's band, a bit rate kept well under the point where the engine
// turns to its transform coder, fixed 20 ms frames) and encode into scratch
// room large enough that the engine never falls back for lack of bytes. As
// the controls cannot force the mode outright, every packet's
// table-of-contents byte is checked before it leaves the kit: a packet that
// is not one SILK-only 20 ms packet is never delivered, the call fails.
// The engine's state sits in the caller's block after a short header that
// remembers the controls in force, so a call re-applies controls only when
// the caller changed the record.
#include <cstring>

#include "codecs/silk/silk_kit_state.h"

using namespace NativeAudio::SilkKit;

namespace {

constexpr SKP_SILK_SDK_EncControlStruct kDefaultControls = {
    16000, 16000, 320, 25000, 0, 2, 0, 0,
};

// Low, medium, high on the engine's 0..10 scale.
constexpr int kEngineComplexity[3] = {0, 5, 10};

SKP_int ValidateControls(const SKP_SILK_SDK_EncControlStruct& c) {
    if (!IsKitSampleRate(c.API_sampleRate) || !IsKitSampleRate(c.maxInternalSampleRate))
        return SKP_SILK_ERR_SAMPLE_RATE;
    if (c.packetSize != FrameSamples20ms(c.API_sampleRate)) return SKP_SILK_ERR_PACKET_SIZE;
    if (c.packetLossPercentage < 0 || c.packetLossPercentage > 100 || c.complexity < 0 ||
        c.complexity > 2 || (c.useInBandFEC != 0 && c.useInBandFEC != 1) ||
        (c.useDTX != 0 && c.useDTX != 1))
        return SKP_SILK_ERR_CONTROL_RANGE;
    return SKP_SILK_NO_ERROR;
}

bool SameControls(const SKP_SILK_SDK_EncControlStruct& a, const SKP_SILK_SDK_EncControlStruct& b) {
    return a.API_sampleRate == b.API_sampleRate &&
           a.maxInternalSampleRate == b.maxInternalSampleRate && a.packetSize == b.packetSize &&
           a.bitRate == b.bitRate && a.packetLossPercentage == b.packetLossPercentage &&
           a.complexity == b.complexity && a.useInBandFEC == b.useInBandFEC && a.useDTX == b.useDTX;
}

opus_int32 BandFor(SKP_int32 hz) {
    if (hz <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
    if (hz <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
    return OPUS_BANDWIDTH_WIDEBAND;
}

// Brings the engine to the record's settings; a new API rate restarts it.
SKP_int ApplyControls(TEncoderHeader& header, OpusEncoder* engine,
                      const SKP_SILK_SDK_EncControlStruct& c) {
    if (header.controlsApplied && SameControls(header.applied, c)) return SKP_SILK_NO_ERROR;
    header.controlsApplied = 0;
    if (header.applied.API_sampleRate != c.API_sampleRate) {
        header.applied.API_sampleRate = 0;  // engine unusable until the restart completes
        if (opus_encoder_init(engine, c.API_sampleRate, 1, OPUS_APPLICATION_VOIP) != OPUS_OK)
            return SKP_SILK_ERR_CODEC;
        if (opus_encoder_ctl(engine, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK ||
            opus_encoder_ctl(engine, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS)) !=
                OPUS_OK)
            return SKP_SILK_ERR_CODEC;
        header.applied.API_sampleRate = c.API_sampleRate;
    }
    const SKP_int32 bandHz =
        c.maxInternalSampleRate < c.API_sampleRate ? c.maxInternalSampleRate : c.API_sampleRate;
    SKP_int32 bitRate = c.bitRate < kMinBitRateBps ? kMinBitRateBps : c.bitRate;
    if (bitRate > kMaxBitRateBps) bitRate = kMaxBitRateBps;
    if (opus_encoder_ctl(engine, OPUS_SET_MAX_BANDWIDTH(BandFor(bandHz))) != OPUS_OK ||
        opus_encoder_ctl(engine, OPUS_SET_BITRATE(bitRate)) != OPUS_OK ||
        opus_encoder_ctl(engine, OPUS_SET_COMPLEXITY(kEngineComplexity[c.complexity])) != OPUS_OK ||
        opus_encoder_ctl(engine, OPUS_SET_PACKET_LOSS_PERC(c.packetLossPercentage)) != OPUS_OK ||
        opus_encoder_ctl(engine, OPUS_SET_INBAND_FEC(c.useInBandFEC)) != OPUS_OK ||
        opus_encoder_ctl(engine, OPUS_SET_DTX(c.useDTX)) != OPUS_OK)
        return SKP_SILK_ERR_CODEC;
    header.applied = c;
    header.controlsApplied = 1;
    return SKP_SILK_NO_ERROR;
}

}  // namespace

extern "C" {

SKP_int SKP_Silk_SDK_Get_Encoder_Size(SKP_int32* encSizeBytes) {
    if (!encSizeBytes) return SKP_SILK_ERR_NULL_ARGUMENT;
    *encSizeBytes = static_cast<SKP_int32>(
        BlockBytes<TEncoderHeader>(static_cast<std::size_t>(opus_encoder_get_size(1))));
    return SKP_SILK_NO_ERROR;
}

SKP_int SKP_Silk_SDK_InitEncoder(void* encState, SKP_SILK_SDK_EncControlStruct* encStatus) {
    if (!encState || !encStatus) return SKP_SILK_ERR_NULL_ARGUMENT;
    TEncoderHeader& header = *HeaderOf<TEncoderHeader>(encState);
    header = TEncoderHeader{};
    const SKP_int result =
        ApplyControls(header, EngineOf<OpusEncoder, TEncoderHeader>(encState), kDefaultControls);
    if (result != SKP_SILK_NO_ERROR) return result;
    header.magic = kEncoderMagic;
    *encStatus = kDefaultControls;
    return SKP_SILK_NO_ERROR;
}

SKP_int SKP_Silk_SDK_Encode(void* encState, const SKP_SILK_SDK_EncControlStruct* encControl,
                            const SKP_int16* samplesIn, SKP_int nSamplesIn, SKP_uint8* outData,
                            SKP_int16* nBytesOut) {
    if (!nBytesOut) return SKP_SILK_ERR_NULL_ARGUMENT;
    const SKP_int16 roomBytes = *nBytesOut;
    *nBytesOut = 0;
    if (!encState || !encControl || !samplesIn || !outData) return SKP_SILK_ERR_NULL_ARGUMENT;
    TEncoderHeader& header = *HeaderOf<TEncoderHeader>(encState);
    if (header.magic != kEncoderMagic) return SKP_SILK_ERR_NOT_INITIALISED;
    const SKP_SILK_SDK_EncControlStruct controls = *encControl;
    if (const SKP_int invalid = ValidateControls(controls); invalid != SKP_SILK_NO_ERROR)
        return invalid;
    if (nSamplesIn != controls.packetSize) return SKP_SILK_ERR_SAMPLE_COUNT;
    if (roomBytes < 1) return SKP_SILK_ERR_OUTPUT_ROOM;

    OpusEncoder* engine = EngineOf<OpusEncoder, TEncoderHeader>(encState);
    if (const SKP_int failed = ApplyControls(header, engine, controls); failed != SKP_SILK_NO_ERROR)
        return failed;

    unsigned char packet[kMaxPacketBytes];
    const opus_int32 packetBytes =
        opus_encode(engine, samplesIn, nSamplesIn, packet, kMaxPacketBytes);
    if (packetBytes < 1) return SKP_SILK_ERR_CODEC;
    if (!IsSilkOnlyToc(packet[0]) ||
        opus_packet_get_nb_samples(packet, packetBytes, controls.API_sampleRate) != nSamplesIn)
        return SKP_SILK_ERR_CODEC;
    if (packetBytes > roomBytes) return SKP_SILK_ERR_OUTPUT_ROOM;
    std::memcpy(outData, packet, static_cast<std::size_t>(packetBytes));
    *nBytesOut = static_cast<SKP_int16>(packetBytes);
    return SKP_SILK_NO_ERROR;
}

}  // extern "C"
