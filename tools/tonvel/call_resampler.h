// Sample-rate conversion for the call's own signals: the playout's audio at
// the codec's rate to the engine's 8 kHz in the render, the loudspeaker to
// the microphone's rate in the room, the talker to 8 kHz for the measures
// and the report.
//
// On speexdsp's resampler, a windowed-sinc filter: picking the nearest
// sample, as the call did, folds everything above the new Nyquist frequency
// back into the band (16 kHz to 8 kHz by every other sample aliases all of
// 4 to 8 kHz). speexdsp is a dependency of the component already, and its
// filter is compiled for one instruction set with no choice made at run
// time, so the same input gives the same bytes on every x86-64 machine,
// which the call's pinned output hashes need; libsoxr, the other candidate,
// picks its SIMD code when it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace tonvel::tool {

// One channel, streamed: each call converts what it is given and appends
// the output, delayed by the filter (OutputLatency) from the first sample
// on, so that a stream's output count follows its input count at the
// rates' ratio. The same rate passes the samples through as they are.
class CResampler {
public:
    CResampler(std::uint32_t fromHz, std::uint32_t toHz);
    // Between two clocks of their own: the input runs at fromHz x (1 +
    // fromPpm 1e-6), the output at toHz x (1 + toPpm 1e-6), the ratio kept
    // exactly (whole numbers over whole numbers) over any length. With both
    // at 0 it is the converter above. Throws std::invalid_argument for a
    // ratio that does not fit the filter's 32-bit terms.
    CResampler(std::uint32_t fromHz, std::uint32_t toHz, std::int32_t fromPpm, std::int32_t toPpm);
    ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    // `frames` samples at `in`, every `stride`-th (channel 0 of interleaved
    // audio with `stride` channels).
    void Process(const float* in, std::size_t frames, std::uint32_t stride,
                 std::vector<float>& out);
    void Process(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);

    // The input running to the output as num : den exactly, the filter's
    // band set by the rates; speexdsp's widest band, for an echo
    // canceller's reference.
    struct TRatio {
        std::uint32_t num = 1, den = 1;
    };
    CResampler(std::uint32_t fromHz, std::uint32_t toHz, TRatio ratio);

    // The filter's delay, in samples of the output rate; 0 for the same rate.
    std::uint32_t OutputLatency() const noexcept { return latency_; }

private:
    // A filter of `ratio` in place of the one there.
    void Restart(TRatio ratio, int quality);

    const std::uint32_t fromHz_, toHz_;
    SpeexResamplerState_* state_ = nullptr;  // none: the same rate
    std::uint32_t latency_ = 0;
};

// Channel 0 of a whole signal (`frames` frames of `stride` channels) at
// another rate, in time with the input (the filter's delay taken out):
// `outFrames` samples, silent past the input's end.
std::vector<float> Resample(const float* in, std::size_t frames, std::uint32_t stride,
                            std::uint32_t fromHz, std::uint32_t toHz, std::size_t outFrames);

}  // namespace tonvel::tool
