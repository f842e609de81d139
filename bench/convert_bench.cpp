// The format converter against the resamplers in Debian, per device frame.
//
// From device: 10 ms blocks of 48000 Hz stereo float and 44100 Hz stereo
// 16-bit to 8 kHz mono 16-bit; our time includes the down-mix and the copy
// of the block into a working buffer (the converter works in place). The
// peers take the same stereo stream in their own sample format and resample
// both channels (that is the job a device stream asks for); the "_mono" rows
// give them a stream already down-mixed, their best case. To device: 20 ms
// of 8 kHz to 48000 Hz, ours written as stereo 16-bit frames, the peers'
// as mono. Filter48k compares the rate filter's plain per-sample loop with
// its fast path on 10 ms at 48 kHz.
//
// Beside each speed: SNR of a -6 dBFS 1 kHz tone (the fitted tone against
// everything else in the output), and for the from-device cases the
// rejection of a -6 dBFS 5 kHz tone (its output level below the 1 kHz
// tone's, in dB). Both come from a fresh instance fed one second of blocks.
// A table at the end repeats the figures, with each speed as a ratio to ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "convert/block_interpolation.h"
#include "convert/cpu_features.h"
#include "convert/downmix.h"
#include "convert/format_converter.h"
#include "convert/rate_filter.h"
#include "convert/sample_keys.h"
#include "device/wave_format.h"

#if defined(TONVEL_HAVE_SPEEXDSP)
#include <speex/speex_resampler.h>
#endif
#if defined(TONVEL_HAVE_SAMPLERATE)
#include <samplerate.h>
#endif
#if defined(TONVEL_HAVE_SOXR)
#include <soxr.h>
#endif

namespace {

using NativeAudio::CFormatConverter;

// One direction and rate change, block by block.
class IBlockResampler {
public:
    virtual ~IBlockResampler() = default;
    // Takes the next block (mono, full scale 1.0) into the native input format; not timed.
    virtual void Load(const std::vector<float>& block) = 0;
    // Converts the loaded block; timed. Returns the samples produced.
    virtual size_t Run() = 0;
    // The last block's output, full scale 1.0.
    virtual void AppendOutput(std::vector<double>& out) const = 0;
};

struct TCase {
    double inputRateHz;
    double outputRateHz;
    size_t blockFrames;
};
constexpr TCase kFrom48k{48000.0, 8000.0, 480};
constexpr TCase kFrom44k{44100.0, 8000.0, 441};
constexpr TCase kTo48k{8000.0, 48000.0, 160};

WAVEFORMATEX Format(uint16_t tag, uint32_t rate, uint16_t bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(2 * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

int16_t ToInt16(float v) {
    const float s = std::round(v * 32767.0f);
    return static_cast<int16_t>(s > 32767.0f ? 32767.0f : (s < -32768.0f ? -32768.0f : s));
}

// The first 16-bit channel of the converter's output frames, as unit-scale samples.
void AppendFirstChannel(const uint8_t* output, int32_t bytes, int32_t frameBytes,
                        std::vector<double>& out) {
    for (int32_t i = 0; i < bytes / frameBytes; ++i) {
        int16_t s;
        std::memcpy(&s, output + frameBytes * i, 2);
        out.push_back(s / 32768.0);
    }
}

class COursFromDevice final : public IBlockResampler {
public:
    explicit COursFromDevice(const WAVEFORMATEX& format) : format_(format) {
        converter_.Init(&format_, false);
    }
    void Load(const std::vector<float>& block) override {
        loaded_.clear();
        for (float v : block) {
            if (format_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
                for (int c = 0; c < 2; ++c) Append(&v, sizeof v);
            } else {
                const int16_t s = ToInt16(v);
                for (int c = 0; c < 2; ++c) Append(&s, sizeof s);
            }
        }
        work_.resize(loaded_.size());
    }
    size_t Run() override {
        // In pieces: one long copy would take the string-copy path, which is
        // slow on some processors and would dominate the figure.
        for (size_t at = 0; at < loaded_.size(); at += 512) {
            std::memcpy(work_.data() + at, loaded_.data() + at,
                        std::min<size_t>(512, loaded_.size() - at));
        }
        converter_.Convert(work_.data(), static_cast<int32_t>(work_.size()), output_, outputBytes_);
        return static_cast<size_t>(outputBytes_) / 2;
    }
    void AppendOutput(std::vector<double>& out) const override {
        AppendFirstChannel(output_, outputBytes_, 2, out);
    }

private:
    void Append(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        loaded_.insert(loaded_.end(), b, b + n);
    }
    WAVEFORMATEX format_;
    CFormatConverter converter_;
    std::vector<uint8_t> loaded_, work_;
    uint8_t* output_ = nullptr;
    int32_t outputBytes_ = 0;
};

class COursToDevice final : public IBlockResampler {
public:
    COursToDevice() : format_(Format(WAVE_FORMAT_PCM, 48000, 16)) {
        converter_.Init(&format_, true);
    }
    void Load(const std::vector<float>& block) override {
        input_.clear();
        for (float v : block) input_.push_back(ToInt16(v));
    }
    size_t Run() override {
        converter_.Convert(reinterpret_cast<uint8_t*>(input_.data()),
                           static_cast<int32_t>(input_.size() * 2), output_, outputBytes_);
        return static_cast<size_t>(outputBytes_) / 4;
    }
    void AppendOutput(std::vector<double>& out) const override {
        AppendFirstChannel(output_, outputBytes_, 4, out);
    }

private:
    WAVEFORMATEX format_;
    CFormatConverter converter_;
    std::vector<int16_t> input_;
    uint8_t* output_ = nullptr;
    int32_t outputBytes_ = 0;
};

// A peer fed the device stream as it is: the block interleaved over its
// channels, as float and as 16-bit; Run fills the matching output side, and the
// first channel of what it produced is measured.
class CInterleavedPeer : public IBlockResampler {
public:
    void Load(const std::vector<float>& block) override {
        frames_ = block.size();
        inFloat_.clear();
        inInt_.clear();
        for (float v : block) {
            for (int c = 0; c < channels_; ++c) {
                inFloat_.push_back(v);
                inInt_.push_back(ToInt16(v));
            }
        }
    }
    void AppendOutput(std::vector<double>& out) const override {
        for (size_t i = 0; i < produced_; ++i) {
            const size_t at = i * static_cast<size_t>(channels_);
            out.push_back(useInt_ ? outInt_[at] / 32768.0 : outFloat_[at]);
        }
    }

protected:
    CInterleavedPeer(const TCase& c, bool useInt, int channels)
        : useInt_(useInt),
          channels_(channels),
          capacity_(static_cast<size_t>(static_cast<double>(c.blockFrames) * c.outputRateHz /
                                        c.inputRateHz) +
                    64) {
        outFloat_.resize(capacity_ * static_cast<size_t>(channels));
        outInt_.resize(capacity_ * static_cast<size_t>(channels));
    }

    const bool useInt_;
    const int channels_;
    const size_t capacity_;  // output frames
    size_t frames_ = 0, produced_ = 0;
    std::vector<float> inFloat_, outFloat_;
    std::vector<int16_t> inInt_, outInt_;
};

#if defined(TONVEL_HAVE_SPEEXDSP)
class CSpeex final : public CInterleavedPeer {
public:
    CSpeex(const TCase& c, int quality, bool useFloat, int channels)
        : CInterleavedPeer(c, !useFloat, channels) {
        int error = 0;
        state_ = speex_resampler_init(static_cast<spx_uint32_t>(channels),
                                      static_cast<spx_uint32_t>(c.inputRateHz),
                                      static_cast<spx_uint32_t>(c.outputRateHz), quality, &error);
    }
    ~CSpeex() override { speex_resampler_destroy(state_); }
    size_t Run() override {
        spx_uint32_t in = static_cast<spx_uint32_t>(frames_);
        spx_uint32_t out = static_cast<spx_uint32_t>(capacity_);
        if (!useInt_) {
            speex_resampler_process_interleaved_float(state_, inFloat_.data(), &in,
                                                      outFloat_.data(), &out);
        } else {
            speex_resampler_process_interleaved_int(state_, inInt_.data(), &in, outInt_.data(),
                                                    &out);
        }
        produced_ = out;
        return out;
    }

private:
    SpeexResamplerState* state_ = nullptr;
};
#endif

#if defined(TONVEL_HAVE_SAMPLERATE)
class CSampleRate final : public CInterleavedPeer {
public:
    CSampleRate(const TCase& c, int type, bool fromInt, int channels)
        : CInterleavedPeer(c, fromInt, channels), ratio_(c.outputRateHz / c.inputRateHz) {
        int error = 0;
        state_ = src_new(type, channels, &error);
    }
    ~CSampleRate() override { src_delete(state_); }
    size_t Run() override {
        // A 16-bit caller pays for the conversions to and from float.
        if (useInt_) {
            src_short_to_float_array(inInt_.data(), inFloat_.data(),
                                     static_cast<int>(inFloat_.size()));
        }
        SRC_DATA d{};
        d.data_in = inFloat_.data();
        d.data_out = outFloat_.data();
        d.input_frames = static_cast<long>(frames_);
        d.output_frames = static_cast<long>(capacity_);
        d.src_ratio = ratio_;
        src_process(state_, &d);
        produced_ = static_cast<size_t>(d.output_frames_gen);
        if (useInt_) {
            src_float_to_short_array(outFloat_.data(), outInt_.data(),
                                     static_cast<int>(produced_) * channels_);
        }
        return produced_;
    }

private:
    SRC_STATE* state_ = nullptr;
    double ratio_;
};
#endif

#if defined(TONVEL_HAVE_SOXR)
class CSoxr final : public CInterleavedPeer {
public:
    CSoxr(const TCase& c, unsigned long recipe, bool useInt, int channels)
        : CInterleavedPeer(c, useInt, channels) {
        soxr_io_spec_t io = soxr_io_spec(useInt ? SOXR_INT16_I : SOXR_FLOAT32_I,
                                         useInt ? SOXR_INT16_I : SOXR_FLOAT32_I);
        // soxr dithers 16-bit output by default; our converter rounds, so the
        // peer does the same work without it.
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        soxr_error_t error = nullptr;
        state_ = soxr_create(c.inputRateHz, c.outputRateHz, static_cast<unsigned>(channels), &error,
                             &io, &q, nullptr);
    }
    ~CSoxr() override { soxr_delete(state_); }
    size_t Run() override {
        size_t used = 0;
        produced_ = 0;
        if (useInt_) {
            soxr_process(state_, inInt_.data(), frames_, &used, outInt_.data(), capacity_,
                         &produced_);
        } else {
            soxr_process(state_, inFloat_.data(), frames_, &used, outFloat_.data(), capacity_,
                         &produced_);
        }
        return produced_;
    }

private:
    soxr_t state_ = nullptr;
};
#endif

std::vector<float> Tone(double hz, double rateHz, size_t from, size_t count, double amplitude) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i) {
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz *
                                                       static_cast<double>(from + i) / rateHz));
    }
    return x;
}

// Amplitude of the fitted tone and RMS of the rest, over out[from, end).
void FitTone(const std::vector<double>& out, double hz, double rateHz, size_t from,
             double& amplitude, double& residual) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < out.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rateHz;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += out[i] * s;
        xc += out[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double e2 = 0;
    for (size_t i = from; i < out.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rateHz;
        const double e = out[i] - a * std::sin(w) - b * std::cos(w);
        e2 += e * e;
    }
    amplitude = std::hypot(a, b);
    residual = std::sqrt(e2 / static_cast<double>(out.size() - from));
}

// Speech-band noise plus a tone: a busy block, so no path is unusually cheap.
std::vector<float> BusyBlock(const TCase& c) {
    auto block = Tone(700.0, c.inputRateHz, 0, c.blockFrames, 0.3);
    uint32_t seed = 1;
    for (auto& v : block) {
        seed = seed * 1664525u + 1013904223u;
        v += static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) /
             static_cast<float>(1 << 25);
    }
    return block;
}

std::vector<double> Feed(IBlockResampler& r, const TCase& c, double hz) {
    std::vector<double> out;
    for (size_t b = 0; b < 100; ++b) {
        r.Load(Tone(hz, c.inputRateHz, b * c.blockFrames, c.blockFrames, 0.5));
        r.Run();
        r.AppendOutput(out);
    }
    return out;
}

void Measure(benchmark::State& state, const TCase& c,
             const std::function<std::unique_ptr<IBlockResampler>()>& make, bool fromDevice) {
    {
        auto r = make();
        const auto out = Feed(*r, c, 1000.0);
        double amplitude = 0, residual = 0;
        const size_t skip = out.size() / 4;
        FitTone(out, 1000.0, c.outputRateHz, skip, amplitude, residual);
        state.counters["SNR_dB"] = 20.0 * std::log10(amplitude / std::sqrt(2.0) / residual);
        if (fromDevice) {
            auto s = make();
            const auto stop = Feed(*s, c, 5000.0);
            double rms = 0;
            for (size_t i = skip; i < stop.size(); ++i) rms += stop[i] * stop[i];
            rms = std::sqrt(rms / static_cast<double>(stop.size() - skip));
            state.counters["rej5k_dB"] = 20.0 * std::log10(amplitude / std::sqrt(2.0) / rms);
        }
    }
    auto r = make();
    r->Load(BusyBlock(c));
    for (auto _ : state) benchmark::DoNotOptimize(r->Run());
    const double frames = static_cast<double>(fromDevice ? c.blockFrames : c.blockFrames * 6);
    state.counters["ns_per_device_frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Register(const std::string& name, const TCase& c, bool fromDevice,
              std::function<std::unique_ptr<IBlockResampler>()> make) {
    benchmark::RegisterBenchmark(name.c_str(), [c, fromDevice, make](benchmark::State& s) {
        Measure(s, c, make, fromDevice);
    });
}

// The filter alone, per 48 kHz sample: the plain loop against the fast path.
void FilterAt48k(benchmark::State& state, bool plain) {
    NativeAudio::CRateFilter f;
    f.Init(48000, 8000, true);
    std::vector<int16_t> x(480), work(480);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>((i * 7919) % 20000) - 10000;
    for (auto _ : state) {
        work = x;
        if (plain) {
            f.FilterInPlacePlain(work.data(), 480);
        } else {
            f.FilterInPlace(work.data(), 480);
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        480, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The summary table's rows: for each, `before` (the converter as it ran before
// its shortcuts: NativeAudio::ForceVectorKernelsOnly), `ours` (as it runs now)
// and `peer`, over the same block per iteration, in real time.

// The shortcuts off for one benchmark's lifetime.
struct TBefore {
    explicit TBefore(bool on) : on_(on) { NativeAudio::ForceVectorKernelsOnly(on_); }
    ~TBefore() { NativeAudio::ForceVectorKernelsOnly(false); }
    TBefore(const TBefore&) = delete;
    TBefore& operator=(const TBefore&) = delete;
    bool on_;
};

void RunBlocks(benchmark::State& state, IBlockResampler& r, const TCase& c, double deviceFrames) {
    r.Load(BusyBlock(c));
    for (auto _ : state) benchmark::DoNotOptimize(r.Run());
    state.counters["ns_per_device_frame"] = benchmark::Counter(
        deviceFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The mono block that the from-device path's filter stage takes: the busy
// block as stereo device frames, down-mixed as the converter does.
std::vector<int16_t> DownMixed(const TCase& c, bool asFloat) {
    const auto block = BusyBlock(c);
    std::vector<uint8_t> frames;
    for (float v : block) {
        for (int ch = 0; ch < 2; ++ch) {
            if (asFloat) {
                const auto* b = reinterpret_cast<const uint8_t*>(&v);
                frames.insert(frames.end(), b, b + 4);
            } else {
                const int16_t q = ToInt16(v);
                const auto* b = reinterpret_cast<const uint8_t*>(&q);
                frames.insert(frames.end(), b, b + 2);
            }
        }
    }
    std::vector<int16_t> mono(block.size());
    NativeAudio::Downmix::Plain(
        asFloat ? NativeAudio::kSampleKeyFloat32 : NativeAudio::kSampleKeyPcm16, true,
        asFloat ? 8 : 4, frames.data(), static_cast<int32_t>(block.size()), mono.data());
    return mono;
}

// Row to_device_48k: 20 ms of 8 kHz to 48 kHz stereo 16-bit; the peer is
// soxr's low quality recipe on the same 8 kHz samples to mono 16-bit, as in
// ToDevice48kStereo16/soxr_low.
void TableToDevice(benchmark::State& state, bool before) {
    const TBefore mode(before);
    COursToDevice ours;
    RunBlocks(state, ours, kTo48k, static_cast<double>(kTo48k.blockFrames * 6));
}

// Row from_device_48k_float: the filter stage over the 10 ms block as the
// path runs it (the 480 down-mixed samples, copied in, filtered in place).
void TableFilter48k(benchmark::State& state, bool before) {
    const TBefore mode(before);
    NativeAudio::CRateFilter f;
    f.Init(48000, 8000, true);
    const auto mono = DownMixed(kFrom48k, true);
    std::vector<int16_t> work(mono.size());
    const auto n = static_cast<int32_t>(mono.size());
    for (auto _ : state) {
        std::memcpy(work.data(), mono.data(), mono.size() * sizeof(int16_t));
        f.FilterInPlace(work.data(), n);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The peer of from_device_48k_float: the bare recursion chain. Per sample
// each of the five sections takes one step of y = (e - a1 y) >> 10 in 64-bit
// scalar arithmetic: one multiply by its own a1 (the 48 kHz row's k3), one
// subtraction, one arithmetic shift, the serial chain that no form of the
// recursion can avoid. e is the scaled input sample (x << 5), so the five
// chains are independent of each other, as the cascade's sections are once
// pipelined: the loop runs at the latency of one chain step per sample and
// has nothing else to do (no feed-forward terms, no second feedback term, no
// rounding or clamping). It stores section 5's output narrowed, and takes
// the same copy of the block as `ours`. Scalar registers, because on this
// kind of processor the scalar multiply, subtract and shift are the
// shortest form of the chain (the vector one is longer).
void TableFilterChain(benchmark::State& state) {
    NativeAudio::CRateFilter f;
    f.Init(48000, 8000, true);
    int64_t a[5];
    for (int32_t i = 0; i < 5; ++i) a[i] = f.Section(i).k3;
    const auto mono = DownMixed(kFrom48k, true);
    std::vector<int16_t> work(mono.size());
    const auto n = static_cast<int32_t>(mono.size());
    int64_t y[5] = {};
    for (auto _ : state) {
        std::memcpy(work.data(), mono.data(), mono.size() * sizeof(int16_t));
        int16_t* w = work.data();
        for (int32_t i = 0; i < n; ++i) {
            const int64_t e = int64_t{w[i]} * 32;
            for (int32_t k = 0; k < 5; ++k) y[k] = (e - a[k] * y[k]) >> 10;
            w[i] = static_cast<int16_t>(y[4]);
        }
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Row from_device_48k_float_path: the whole from-device path on the stereo
// float block, speexdsp quality 0 on the same stream as the peer.
void TableFrom48k(benchmark::State& state, bool before) {
    const TBefore mode(before);
    COursFromDevice ours(Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 32));
    RunBlocks(state, ours, kFrom48k, static_cast<double>(kFrom48k.blockFrames));
}

// Row from_device_44k_interpolation: the interpolation stage as the path runs
// it (the filtered 441-sample block, state carried from block to block);
// `before` is the plain loop, and the peer is the whole from-device path on
// the same 10 ms block of 44.1 kHz stereo 16-bit, so ours / peer is the
// stage's share of the path.
void TableInterpolation44k(benchmark::State& state, bool before) {
    auto mono = DownMixed(kFrom44k, false);
    NativeAudio::CRateFilter f;
    f.Init(44100, 8000, true);
    f.FilterInPlace(mono.data(), static_cast<int32_t>(mono.size()));
    NativeAudio::TBlockInterpolation interpolation;
    const auto n = static_cast<int32_t>(mono.size());
    interpolation.Prepare(mono.size());
    std::vector<int16_t> out(static_cast<size_t>(NativeAudio::MaxInterpolatedLength(n, 5.5125)));
    int32_t length = 0;
    for (auto _ : state) {
        if (before) {
            NativeAudio::InterpolateBlockPlain(interpolation, mono.data(), n, out.data(), length,
                                               5.5125);
        } else {
            NativeAudio::InterpolateBlock(interpolation, mono.data(), n, out.data(), length,
                                          5.5125);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_device_frame"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void TableFrom44kPath(benchmark::State& state) {
    COursFromDevice ours(Format(WAVE_FORMAT_PCM, 44100, 16));
    RunBlocks(state, ours, kFrom44k, static_cast<double>(kFrom44k.blockFrames));
}

void RegisterTable() {
    const auto add = [](const char* name, auto f) {
        benchmark::RegisterBenchmark(name, f)->UseRealTime();
    };
    add("Table/to_device_48k/before", [](benchmark::State& s) { TableToDevice(s, true); });
    add("Table/to_device_48k/ours", [](benchmark::State& s) { TableToDevice(s, false); });
#if defined(TONVEL_HAVE_SOXR)
    add("Table/to_device_48k/peer", [](benchmark::State& s) {
        CSoxr peer(kTo48k, SOXR_LQ, true, 1);
        RunBlocks(s, peer, kTo48k, static_cast<double>(kTo48k.blockFrames * 6));
    });
#endif
    add("Table/from_device_48k_float/before", [](benchmark::State& s) { TableFilter48k(s, true); });
    add("Table/from_device_48k_float/ours", [](benchmark::State& s) { TableFilter48k(s, false); });
    add("Table/from_device_48k_float/peer", [](benchmark::State& s) { TableFilterChain(s); });
    add("Table/from_device_48k_float_path/before",
        [](benchmark::State& s) { TableFrom48k(s, true); });
    add("Table/from_device_48k_float_path/ours",
        [](benchmark::State& s) { TableFrom48k(s, false); });
#if defined(TONVEL_HAVE_SPEEXDSP)
    add("Table/from_device_48k_float_path/peer", [](benchmark::State& s) {
        CSpeex peer(kFrom48k, 0, true, 2);
        RunBlocks(s, peer, kFrom48k, static_cast<double>(kFrom48k.blockFrames));
    });
#endif
    add("Table/from_device_44k_interpolation/before",
        [](benchmark::State& s) { TableInterpolation44k(s, true); });
    add("Table/from_device_44k_interpolation/ours",
        [](benchmark::State& s) { TableInterpolation44k(s, false); });
    add("Table/from_device_44k_interpolation/peer",
        [](benchmark::State& s) { TableFrom44kPath(s); });
}

void RegisterAll() {
    using P = std::unique_ptr<IBlockResampler>;
    RegisterTable();
    benchmark::RegisterBenchmark("Filter48k/plain_loop",
                                 [](benchmark::State& s) { FilterAt48k(s, true); });
    benchmark::RegisterBenchmark("Filter48k/fast_path",
                                 [](benchmark::State& s) { FilterAt48k(s, false); });

    const struct {
        const char* name;
        TCase c;
        bool fromDevice;
        bool useInt;
    } directions[] = {
        {"FromDevice48kStereoFloat", kFrom48k, true, false},
        {"FromDevice44kStereo16", kFrom44k, true, true},
        {"ToDevice48kStereo16", kTo48k, false, true},
    };
    for (const auto& d : directions) {
        const std::string base = std::string(d.name) + "/";
        const TCase c = d.c;
        const bool useInt = d.useInt;
        if (d.fromDevice) {
            const WAVEFORMATEX f = useInt ? Format(WAVE_FORMAT_PCM, 44100, 16)
                                          : Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 32);
            Register(base + "tonvel", c, true,
                     [f]() -> P { return std::make_unique<COursFromDevice>(f); });
        } else {
            Register(base + "tonvel", c, false,
                     []() -> P { return std::make_unique<COursToDevice>(); });
        }
        // From the device the peers take the stereo stream as it comes, and
        // (the "_mono" rows) a stream already down-mixed, their best case.
        for (int channels : d.fromDevice ? std::vector<int>{2, 1} : std::vector<int>{1}) {
            const std::string suffix = d.fromDevice && channels == 1 ? "_mono" : "";
#if defined(TONVEL_HAVE_SPEEXDSP)
            for (int q : {0, 3, 5}) {
                Register(base + "speexdsp_q" + std::to_string(q) + suffix, c, d.fromDevice,
                         [c, q, useInt, channels]() -> P {
                             return std::make_unique<CSpeex>(c, q, !useInt, channels);
                         });
            }
#endif
#if defined(TONVEL_HAVE_SAMPLERATE)
            const struct {
                const char* name;
                int type;
            } srcTypes[] = {{"sinc_fastest", SRC_SINC_FASTEST}, {"linear", SRC_LINEAR}};
            for (const auto& t : srcTypes) {
                const int type = t.type;
                Register(base + "libsamplerate_" + t.name + suffix, c, d.fromDevice,
                         [c, type, useInt, channels]() -> P {
                             return std::make_unique<CSampleRate>(c, type, useInt, channels);
                         });
            }
#endif
#if defined(TONVEL_HAVE_SOXR)
            const struct {
                const char* name;
                unsigned long recipe;
            } soxrRecipes[] = {
                {"quick", SOXR_QQ}, {"low", SOXR_LQ}, {"medium", SOXR_MQ}, {"high", SOXR_HQ}};
            for (const auto& r : soxrRecipes) {
                const unsigned long recipe = r.recipe;
                Register(base + "soxr_" + r.name + suffix, c, d.fromDevice,
                         [c, recipe, useInt, channels]() -> P {
                             return std::make_unique<CSoxr>(c, recipe, useInt, channels);
                         });
            }
#endif
        }
    }
}

// The console output, then one table of speed and quality per case, with
// each speed also as a ratio to ours in the same direction.
class CSummary final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration && r.aggregate_name != "median") continue;
            // The summary table's rows have their own reader (scripts/bench_table.sh).
            if (r.benchmark_name().rfind("Table/", 0) == 0) continue;
            TRow row{r.benchmark_name(), -1, 0, 0, false};
            const auto get = [&](const char* key, double& out) {
                auto it = r.counters.find(key);
                if (it == r.counters.end()) return false;
                out = it->second.value;
                return true;
            };
            double v = 0;
            if (get("ns_per_device_frame", v)) row.ns = v * 1e9;
            get("SNR_dB", row.snr);
            row.hasRejection = get("rej5k_dB", row.rejection);
            if (row.ns >= 0) rows_.push_back(row);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-56s %10s %8s %9s %10s\n", "case", "ns/frame", "x ours", "SNR dB",
                    "rej5k dB");
        for (const auto& row : rows_) {
            const std::string direction = row.name.substr(0, row.name.find('/'));
            double ours = 0;
            for (const auto& o : rows_) {
                if (o.name.rfind(direction + "/tonvel", 0) == 0) ours = o.ns;
            }
            std::printf("%-56s %10.2f %8.2f %9.1f", row.name.c_str(), row.ns,
                        ours > 0 ? row.ns / ours : 0.0, row.snr);
            if (row.hasRejection) {
                std::printf(" %10.1f", std::abs(row.rejection) < 1e-6 ? 0.0 : row.rejection);
            }
            std::printf("\n");
        }
    }

private:
    struct TRow {
        std::string name;
        double ns, snr, rejection;
        bool hasRejection;
    };
    std::vector<TRow> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    return 0;
}
