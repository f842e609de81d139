/*
 * Sizes, allocates and initialises the two state blocks of a SILK adapter for one mode, and frees
 * them again. Initialise prepares the decoder first, then the encoder, and raises each ready flag
 * once that side is set up; if the encoder fails to initialise, both blocks are released.
 */
#include "codecs/silk/silk_adapter.h"

namespace NativeAudio {

namespace {

void ReleaseDecoder(TSilkAdapter& adapter) {
    adapter.decoderState.reset();
    adapter.decoderReady = 0;
}

void ReleaseEncoder(TSilkAdapter& adapter) {
    adapter.encoderState.reset();
    adapter.encoderReady = 0;
}

}  // namespace

bool TSilkAdapter::Initialise(std::int32_t modeIndex) {
    if (modeIndex < 0 || modeIndex >= kSilkModeCount) return false;
    const TSilkMode& table = kSilkModes[modeIndex];
    // Both sizes are queried before any member changes, so a failed query leaves an earlier setup
    // as it was.
    SKP_int32 decoderBytes = 0;
    SKP_int32 encoderBytes = 0;
    if (SKP_Silk_SDK_Get_Decoder_Size(&decoderBytes) != 0 ||
        SKP_Silk_SDK_Get_Encoder_Size(&encoderBytes) != 0)
        return false;

    decoderReady = 0;
    decoderControl = SKP_SILK_SDK_DecControlStruct{};
    decoderControl.API_sampleRate = table.sampleRateHz;
    decoderControl.frameSize = table.packetSamples;
    decoderState.reset(new std::uint8_t[static_cast<std::size_t>(decoderBytes)]());
    // The kit's decoder initialisation cannot fail on a block of the queried size.
    static_cast<void>(SKP_Silk_SDK_InitDecoder(decoderState.get()));
    decoderReady = 1;

    encoderReady = 0;
    encoderState.reset(new std::uint8_t[static_cast<std::size_t>(encoderBytes)]);
    if (SKP_Silk_SDK_InitEncoder(encoderState.get(), &encoderControl) != 0) {
        ReleaseEncoder(*this);
        ReleaseDecoder(*this);
        return false;
    }
    mode = modeIndex;
    // InitEncoder has just filled encoderControl with the kit's defaults, 16000 Hz and 320 samples
    // among them, so the mode's values must be written after it.
    encoderControl.packetLossPercentage = 0;
    encoderControl.complexity = 0;
    encoderControl.useInBandFEC = 0;
    encoderControl.useDTX = 0;
    encoderControl.API_sampleRate = table.sampleRateHz;
    encoderControl.maxInternalSampleRate = table.sampleRateHz;
    encoderControl.packetSize = table.packetSamples;
    encoderControl.bitRate = table.bitRateBps;
    encoderReady = 1;
    return true;
}

void TSilkAdapter::Release() {
    ReleaseDecoder(*this);
    ReleaseEncoder(*this);
}

}  // namespace NativeAudio
