#include "tools/tonvel/call_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tonvel::tool {

namespace {

// speexdsp's "desktop" quality: its stopband keeps the folded images far
// below what the call's 16-bit outputs resolve.
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DESKTOP;
// A ratio near 1 between two clocks feeds an echo canceller, which can
// cancel only the band its reference keeps: the widest speexdsp has (its
// passband to 98 % of the Nyquist frequency, where "desktop" stops at 94 %).
constexpr int kRatioQuality = SPEEX_RESAMPLER_QUALITY_MAX;
constexpr std::size_t kChunkFrames = 4096;  // input per call into the filter

}  // namespace

CResampler::CResampler(std::uint32_t fromHz, std::uint32_t toHz) : fromHz_(fromHz), toHz_(toHz) {
    if (fromHz == 0 || toHz == 0) throw std::invalid_argument("a sample rate of 0 Hz");
    if (fromHz == toHz) return;
    int error = RESAMPLER_ERR_SUCCESS;
    state_ = speex_resampler_init(1, fromHz, toHz, kQuality, &error);
    if (!state_ || error != RESAMPLER_ERR_SUCCESS) {
        if (state_) speex_resampler_destroy(state_);
        if (error == RESAMPLER_ERR_ALLOC_FAILED) throw std::bad_alloc();
        throw std::runtime_error("cannot convert " + std::to_string(fromHz) + " Hz to " +
                                 std::to_string(toHz) + " Hz: " + speex_resampler_strerror(error));
    }
    latency_ = static_cast<std::uint32_t>(speex_resampler_get_output_latency(state_));
}

CResampler::CResampler(std::uint32_t fromHz, std::uint32_t toHz, std::int32_t fromPpm,
                       std::int32_t toPpm)
    : CResampler(fromHz, toHz) {
    if (fromPpm == 0 && toPpm == 0) return;
    if (fromPpm <= -1000000 || toPpm <= -1000000)
        throw std::invalid_argument("a clock that runs backwards");
    // fromHz (1e6 + fromPpm) : toHz (1e6 + toPpm), in lowest terms: the
    // filter steps its position by the whole numerator over the denominator,
    // so the two clocks never part by rounding.
    const std::uint64_t g = std::gcd(fromHz, toHz);
    std::uint64_t num = fromHz / g * static_cast<std::uint64_t>(1000000 + fromPpm);
    std::uint64_t den = toHz / g * static_cast<std::uint64_t>(1000000 + toPpm);
    const std::uint64_t common = std::gcd(num, den);
    num /= common;
    den /= common;
    if (num > UINT32_MAX || den > UINT32_MAX)
        throw std::invalid_argument("cannot convert " + std::to_string(fromHz) + " Hz to " +
                                    std::to_string(toHz) + " Hz between clocks so far apart");
    Restart({static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)}, kQuality);
}

CResampler::CResampler(std::uint32_t fromHz, std::uint32_t toHz, TRatio ratio)
    : CResampler(fromHz, toHz) {
    if (ratio.num == 0 || ratio.den == 0) throw std::invalid_argument("a rate ratio with a 0 term");
    Restart(ratio, kRatioQuality);
}

void CResampler::Restart(TRatio ratio, int quality) {
    if (state_) speex_resampler_destroy(state_);
    state_ = nullptr;
    int error = RESAMPLER_ERR_SUCCESS;
    state_ = speex_resampler_init_frac(1, ratio.num, ratio.den, fromHz_, toHz_, quality, &error);
    if (!state_ || error != RESAMPLER_ERR_SUCCESS) {
        if (state_) speex_resampler_destroy(state_);
        state_ = nullptr;
        if (error == RESAMPLER_ERR_ALLOC_FAILED) throw std::bad_alloc();
        throw std::runtime_error("cannot convert " + std::to_string(fromHz_) + " Hz to " +
                                 std::to_string(toHz_) + " Hz: " + speex_resampler_strerror(error));
    }
    latency_ = static_cast<std::uint32_t>(speex_resampler_get_output_latency(state_));
}

CResampler::~CResampler() {
    if (state_) speex_resampler_destroy(state_);
}

namespace {

// Feeds `frames` samples of `in` (every `stride`-th) through the filter in
// chunks with `process`, appending what it gives; with no filter (the same
// rate) the samples pass as they are.
template <typename Sample, typename Process>
void Feed(SpeexResamplerState_* state, std::uint32_t fromHz, std::uint32_t toHz, const Sample* in,
          std::size_t frames, std::uint32_t stride, std::vector<Sample>& out, Process process) {
    if (!state) {
        for (std::size_t i = 0; i < frames; ++i) out.push_back(in[i * stride]);
        return;
    }
    speex_resampler_set_input_stride(state, stride);
    while (frames > 0) {
        auto inLength = static_cast<spx_uint32_t>(std::min(frames, kChunkFrames));
        const std::size_t at = out.size();
        // Enough output for the chunk, with the filter's rounding.
        out.resize(at + static_cast<std::size_t>(std::uint64_t{inLength} * toHz / fromHz) + 16);
        auto outLength = static_cast<spx_uint32_t>(out.size() - at);
        process(state, in, &inLength, out.data() + at, &outLength);
        out.resize(at + outLength);
        in += static_cast<std::size_t>(inLength) * stride;
        frames -= inLength;
    }
}

}  // namespace

void CResampler::Process(const float* in, std::size_t frames, std::uint32_t stride,
                         std::vector<float>& out) {
    Feed(state_, fromHz_, toHz_, in, frames, stride, out,
         [](SpeexResamplerState_* state, const float* chunk, spx_uint32_t* inLength, float* to,
            spx_uint32_t* outLength) {
             speex_resampler_process_float(state, 0, chunk, inLength, to, outLength);
         });
}

void CResampler::Process(const std::int16_t* in, std::size_t frames,
                         std::vector<std::int16_t>& out) {
    Feed(state_, fromHz_, toHz_, in, frames, 1, out,
         [](SpeexResamplerState_* state, const std::int16_t* chunk, spx_uint32_t* inLength,
            std::int16_t* to, spx_uint32_t* outLength) {
             speex_resampler_process_int(state, 0, chunk, inLength, to, outLength);
         });
}

std::vector<float> Resample(const float* in, std::size_t frames, std::uint32_t stride,
                            std::uint32_t fromHz, std::uint32_t toHz, std::size_t outFrames) {
    CResampler resampler(fromHz, toHz);
    const std::size_t latency = resampler.OutputLatency();
    // The input that reaches into the output asked for, with the filter's
    // reach past it.
    const auto inputFor = [&](std::size_t n) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(n) * fromHz / toHz) + 1;
    };
    const std::size_t used = std::min(frames, inputFor(outFrames + latency));
    std::vector<float> out;
    out.reserve(outFrames + latency + 16);
    resampler.Process(in, used, stride, out);
    // Silence after the end pushes the filter's delayed tail out; then the
    // delay comes off the front.
    const std::size_t wanted =
        std::min(outFrames,
                 static_cast<std::size_t>(static_cast<std::uint64_t>(used) * toHz / fromHz)) +
        latency;
    if (out.size() < wanted) {
        const std::vector<float> silence(inputFor(wanted - out.size()) + 1, 0.0f);
        resampler.Process(silence.data(), silence.size(), 1, out);
    }
    out.erase(out.begin(),
              out.begin() + static_cast<std::ptrdiff_t>(std::min(latency, out.size())));
    out.resize(outFrames, 0.0f);
    return out;
}

}  // namespace tonvel::tool
