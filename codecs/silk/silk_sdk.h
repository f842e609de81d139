/* The SILK speech codec kit: the four calls and two control records the
 * engine codes SILK with, plus size queries for the caller-owned state
 * blocks. The kit allocates nothing; the caller owns every byte of state.
 *
 * Scope of this kit: mono, 20 ms packets, API and internal sample rates of
 * 8000, 12000 and 16000 Hz. Results: 0 is success, every failure is one of
 * the negative SKP_SILK_ERR_* codes below. */
#ifndef TONVEL_CODECS_SILK_SILK_SDK_H
#define TONVEL_CODECS_SILK_SILK_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int SKP_int;
typedef int8_t SKP_int8;
typedef uint8_t SKP_uint8;
typedef int16_t SKP_int16;
typedef uint16_t SKP_uint16;
typedef int32_t SKP_int32;
typedef uint32_t SKP_uint32;

/* Encoder control record, read by every Encode call. Fields in the kit's order. */
typedef struct {
    SKP_int32 API_sampleRate;        /* Hz of the samples passed in: 8000, 12000, 16000 */
    SKP_int32 maxInternalSampleRate; /* Hz, caps the coded band: 8000, 12000, 16000 */
    SKP_int32 packetSize;            /* samples at API_sampleRate per packet: 20 ms */
    SKP_int32 bitRate;               /* bit/s target, clamped to 5000..40000 */
    SKP_int32 packetLossPercentage;  /* expected loss, 0..100 */
    SKP_int32 complexity;            /* 0 low, 1 medium, 2 high */
    SKP_int32 useInBandFEC;          /* 0 or 1 */
    SKP_int32 useDTX;                /* 0 or 1 */
} SKP_SILK_SDK_EncControlStruct;

/* Decoder control record. API_sampleRate is read by every Decode call; the
 * other fields are written by it. */
typedef struct {
    SKP_int32 API_sampleRate;            /* Hz of the samples written: 8000, 12000, 16000 */
    SKP_int32 frameSize;                 /* out: samples written by the last call */
    SKP_int32 framesPerPacket;           /* out: 20 ms frames the last packet carried */
    SKP_int32 moreInternalDecoderFrames; /* out: always 0, a call consumes its whole packet */
    SKP_int32 inBandFECOffset;           /* out: always 0 */
} SKP_SILK_SDK_DecControlStruct;

enum {
    SKP_SILK_NO_ERROR = 0,
    SKP_SILK_ERR_NULL_ARGUMENT = -1,     /* a required pointer is null */
    SKP_SILK_ERR_NOT_INITIALISED = -2,   /* state block never initialised */
    SKP_SILK_ERR_SAMPLE_RATE = -3,       /* API or internal rate not 8000/12000/16000 */
    SKP_SILK_ERR_PACKET_SIZE = -4,       /* packetSize is not 20 ms at API_sampleRate */
    SKP_SILK_ERR_SAMPLE_COUNT = -5,      /* nSamplesIn differs from packetSize */
    SKP_SILK_ERR_CONTROL_RANGE = -6,     /* loss, complexity, FEC or DTX out of range */
    SKP_SILK_ERR_OUTPUT_ROOM = -7,       /* the packet does not fit the room given */
    SKP_SILK_ERR_CODEC = -8,             /* the codec engine failed or left SILK coding */
    SKP_SILK_ERR_PAYLOAD = -9,           /* empty, malformed or not a SILK-only packet */
    SKP_SILK_ERR_PAYLOAD_DURATION = -10, /* the packet holds less than 20 ms of audio */
    SKP_SILK_ERR_LOST_FLAG = -11         /* lostFlag is neither 0 nor 1 */
};

/* Samples of one 20 ms frame at the highest rate: the most one Decode call
 * ever writes, and the packet size of a 16 kHz encoder. */
#define SKP_SILK_MAX_FRAME_SAMPLES 320

/* Bytes of the state blocks, to be allocated by the caller. */
SKP_int SKP_Silk_SDK_Get_Encoder_Size(SKP_int32* encSizeBytes);
SKP_int SKP_Silk_SDK_Get_Decoder_Size(SKP_int32* decSizeBytes);

/* Initialises the encoder state and fills encStatus with the kit's defaults
 * (16000 Hz, 320 samples, 25000 bit/s, complexity 2, no FEC, no DTX). */
SKP_int SKP_Silk_SDK_InitEncoder(void* encState, SKP_SILK_SDK_EncControlStruct* encStatus);

/* Initialises the decoder state; the rate comes with each Decode call. */
SKP_int SKP_Silk_SDK_InitDecoder(void* decState);

/* Encodes one 20 ms packet. *nBytesOut: in, the room at outData; out, the
 * packet length (0 on failure). The controls may change between calls. */
SKP_int SKP_Silk_SDK_Encode(void* encState, const SKP_SILK_SDK_EncControlStruct* encControl,
                            const SKP_int16* samplesIn, SKP_int nSamplesIn, SKP_uint8* outData,
                            SKP_int16* nBytesOut);

/* Decodes one packet into at most one 20 ms frame (API_sampleRate / 50
 * samples). A packet longer than 20 ms yields its first 20 ms. lostFlag 1
 * conceals one lost frame and ignores inData. *nSamplesOut: the count
 * written (0 on failure). */
SKP_int SKP_Silk_SDK_Decode(void* decState, SKP_SILK_SDK_DecControlStruct* decControl,
                            SKP_int lostFlag, const SKP_uint8* inData, const SKP_int nBytesIn,
                            SKP_int16* samplesOut, SKP_int16* nSamplesOut);

#ifdef __cplusplus
}
#endif

#endif
