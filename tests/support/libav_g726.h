// libavcodec's G.726 set up as our codec runs: 32 kbit/s, 8 kHz mono, frames of
// a fixed size. Only for builds where libavcodec was found.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace tonvel::test {

// The encoder or decoder context, or null when it does not open.
inline AVCodecContext* OpenLibavG726(const AVCodec* codec, int frameSamples) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return nullptr;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    context->bit_rate = 32000;
    context->bits_per_coded_sample = 4;
    context->frame_size = frameSamples;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

// A reusable 16-bit mono frame of `frameSamples` for the encoder's input, or
// null when it cannot be allocated.
inline AVFrame* NewLibavG726Frame(const AVCodecContext* context, int frameSamples) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->nb_samples = frameSamples;
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = 8000;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}

}  // namespace tonvel::test
