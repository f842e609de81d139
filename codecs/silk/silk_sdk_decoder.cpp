// The kit's decoder: SILK-only packets through libopus's decoder.
//
// Why this design: a Decode call writes at most one 20 ms frame, whatever the
// packet says, so a caller's 20 ms buffer can never overflow. Packets are
// vetted before decoding: the table-of-contents byte must name a SILK-only
// configuration and the packet must hold at least 20 ms. A 20 ms packet is
// decoded straight into the caller's buffer with the engine bounded to 20 ms;
// a longer one is decoded into stack scratch and its first 20 ms are copied
// out, so the decoder state stays continuous over the whole packet. The
// engine's decoder is (re)initialised when the control record's rate
// changes, since the decoder initialisation call carries no rate.
#include <cstring>

#include "codecs/silk/silk_kit_state.h"

using namespace NativeAudio::SilkKit;

extern "C" {

SKP_int SKP_Silk_SDK_Get_Decoder_Size(SKP_int32* decSizeBytes) {
    if (!decSizeBytes) return SKP_SILK_ERR_NULL_ARGUMENT;
    *decSizeBytes = static_cast<SKP_int32>(
        BlockBytes<TDecoderHeader>(static_cast<std::size_t>(opus_decoder_get_size(1))));
    return SKP_SILK_NO_ERROR;
}

SKP_int SKP_Silk_SDK_InitDecoder(void* decState) {
    if (!decState) return SKP_SILK_ERR_NULL_ARGUMENT;
    TDecoderHeader& header = *HeaderOf<TDecoderHeader>(decState);
    header.magic = kDecoderMagic;
    header.sampleRateHz = 0;
    return SKP_SILK_NO_ERROR;
}

SKP_int SKP_Silk_SDK_Decode(void* decState, SKP_SILK_SDK_DecControlStruct* decControl,
                            SKP_int lostFlag, const SKP_uint8* inData, const SKP_int nBytesIn,
                            SKP_int16* samplesOut, SKP_int16* nSamplesOut) {
    if (!nSamplesOut) return SKP_SILK_ERR_NULL_ARGUMENT;
    *nSamplesOut = 0;
    if (!decState || !decControl || !samplesOut) return SKP_SILK_ERR_NULL_ARGUMENT;
    TDecoderHeader& header = *HeaderOf<TDecoderHeader>(decState);
    if (header.magic != kDecoderMagic) return SKP_SILK_ERR_NOT_INITIALISED;
    const SKP_int32 rateHz = decControl->API_sampleRate;
    if (!IsKitSampleRate(rateHz)) return SKP_SILK_ERR_SAMPLE_RATE;
    if (lostFlag != 0 && lostFlag != 1) return SKP_SILK_ERR_LOST_FLAG;

    OpusDecoder* engine = EngineOf<OpusDecoder, TDecoderHeader>(decState);
    if (header.sampleRateHz != rateHz) {
        header.sampleRateHz = 0;
        if (opus_decoder_init(engine, rateHz, 1) != OPUS_OK) return SKP_SILK_ERR_CODEC;
        header.sampleRateHz = rateHz;
    }
    const int frameSamples = FrameSamples20ms(rateHz);

    int packetSamples = frameSamples;
    int decoded = 0;
    if (lostFlag) {
        decoded = opus_decode(engine, nullptr, 0, samplesOut, frameSamples, 0);
    } else {
        if (!inData || nBytesIn < 1 || !IsSilkOnlyToc(inData[0])) return SKP_SILK_ERR_PAYLOAD;
        packetSamples = opus_packet_get_nb_samples(inData, nBytesIn, rateHz);
        if (packetSamples < 0) return SKP_SILK_ERR_PAYLOAD;
        if (packetSamples < frameSamples) return SKP_SILK_ERR_PAYLOAD_DURATION;
        if (packetSamples == frameSamples) {
            decoded = opus_decode(engine, inData, nBytesIn, samplesOut, frameSamples, 0);
        } else {
            opus_int16 scratch[kMaxPacketSamples];
            decoded = opus_decode(engine, inData, nBytesIn, scratch, kMaxPacketSamples, 0);
            if (decoded >= frameSamples) {
                std::memcpy(samplesOut, scratch,
                            sizeof(opus_int16) * static_cast<unsigned>(frameSamples));
                decoded = frameSamples;
            }
        }
    }
    if (decoded != frameSamples) return lostFlag ? SKP_SILK_ERR_CODEC : SKP_SILK_ERR_PAYLOAD;

    *nSamplesOut = static_cast<SKP_int16>(decoded);
    decControl->frameSize = decoded;
    decControl->framesPerPacket = packetSamples / frameSamples;
    decControl->moreInternalDecoderFrames = 0;
    decControl->inBandFECOffset = 0;
    return SKP_SILK_NO_ERROR;
}

}  // extern "C"
