// Echo cancellation: the cost of 20 ms of a call (one 160-sample far-end block
// and one near-end frame: DC filters, speexdsp's cancellation and
// preprocessor) and of a far-end block alone, and how well it cancels on the
// synthetic echo path of the tests (50 ms, a decaying room, -6 dB) -- beside
// the WebRTC audio processing library's echo canceller when it is installed.
//
// The quality figures are counters on the call benchmarks, measured once on
// the whole scenario:
//   erle_single_dB   single talk, raw against cleaned energy after 2 s
//   dt_talker_dB     double talk, the near talker's level in the output
//                    against the input (0 = untouched)
//   dt_echo_loss_dB  double talk, echo energy at the microphone against
//                    everything in the output that is not the near talker
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "echo/dc_filter.h"
#include "echo/echo_engine.h"
#include "echo/far_end_buffer.h"
#include "tests/echo/echo_path.h"

#if TONVEL_HAVE_WEBRTC_APM
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace {

using tonvel::test::kEchoFrame;
using tonvel::test::TEchoScenario;

const TEchoScenario& Scenario(bool doubleTalk) {
    static const TEchoScenario single = tonvel::test::MakeEchoScenario(false);
    static const TEchoScenario both = tonvel::test::MakeEchoScenario(true);
    return doubleTalk ? both : single;
}

// One 20 ms step of a canceller: far block in, near frame cleaned in place.
using TStep = std::function<void(std::int16_t* far, std::int16_t* near)>;

std::vector<std::int16_t> RunScenario(const TEchoScenario& s, const TStep& step) {
    std::vector<std::int16_t> far = s.farEnd;
    std::vector<std::int16_t> near = s.microphone;
    for (std::size_t at = 0; at + kEchoFrame <= far.size(); at += kEchoFrame)
        step(&far[at], &near[at]);
    return near;
}

void ReportQuality(benchmark::State& state, const std::function<TStep()>& make) {
    const TEchoScenario& single = Scenario(false);
    const auto cleanedSingle = RunScenario(single, make());
    state.counters["erle_single_dB"] = tonvel::test::Erle(
        single, cleanedSingle, tonvel::test::kConvergenceSamples, single.microphone.size());
    const TEchoScenario& both = Scenario(true);
    const auto figures = tonvel::test::DoubleTalk(both, RunScenario(both, make()));
    state.counters["dt_talker_dB"] = figures.speechSurvivalDb;
    state.counters["dt_echo_loss_dB"] = figures.echoLossDb;
}

// Walks the single-talk scenario frame by frame, around and around, carrying
// the canceller's state as a call does.
void RunCallFrames(benchmark::State& state, const TStep& step) {
    const TEchoScenario& s = Scenario(false);
    const std::size_t frames = s.farEnd.size() / kEchoFrame;
    std::array<std::int16_t, kEchoFrame> far{}, near{};
    std::size_t frame = 0;
    for (auto _ : state) {
        const std::size_t at = frame * kEchoFrame;
        std::copy_n(&s.farEnd[at], kEchoFrame, far.begin());
        std::copy_n(&s.microphone[at], kEchoFrame, near.begin());
        step(far.data(), near.data());
        benchmark::DoNotOptimize(near.data());
        frame = (frame + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
}

TStep TonvelStep() {
    std::shared_ptr<NativeAudio::CEchoEngine> engine = NativeAudio::CEchoEngine::Create();
    return [engine](std::int16_t* far, std::int16_t* near) {
        engine->FarEndInput({far, kEchoFrame});
        engine->NearEndFrame(std::span<std::int16_t, kEchoFrame>(near, kEchoFrame));
    };
}

void BM_Tonvel_CallFrame(benchmark::State& state) {
    RunCallFrames(state, TonvelStep());
    ReportQuality(state, TonvelStep);
}
BENCHMARK(BM_Tonvel_CallFrame);

// The far-end side alone: DC filter and append, plus the frame read that
// drains the buffer again (part of the near-end frame's work).
void BM_Tonvel_FarEndBlock(benchmark::State& state) {
    const TEchoScenario& s = Scenario(false);
    const std::size_t frames = s.farEnd.size() / kEchoFrame;
    NativeAudio::TDcFilterState filter;
    NativeAudio::CFarEndBuffer buffer;
    buffer.Initialise();
    std::array<std::int16_t, kEchoFrame> block{}, reference{};
    std::size_t frame = 0;
    for (auto _ : state) {
        std::copy_n(&s.farEnd[frame * kEchoFrame], kEchoFrame, block.begin());
        NativeAudio::DcFilter(filter, block);
        buffer.Append(block);
        buffer.ReadFrame(reference);
        benchmark::DoNotOptimize(reference.data());
        frame = (frame + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tonvel_FarEndBlock);

#if TONVEL_HAVE_WEBRTC_APM
// WebRTC's echo canceller (the desktop one) with its high-pass filter and
// noise suppression, told the 50 ms delay; it takes 10 ms frames, so each
// 20 ms step is two of each direction.
TStep WebRtcStep() {
    std::shared_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    auto frame = std::make_shared<webrtc::AudioFrame>();
    return [apm, frame](std::int16_t* far, std::int16_t* near) {
        for (std::size_t half = 0; half < 2; ++half) {
            frame->UpdateFrame(0, 0, far + half * 80, 80, 8000, webrtc::AudioFrame::kNormalSpeech,
                               webrtc::AudioFrame::kVadUnknown, 1);
            apm->ProcessReverseStream(frame.get());
        }
        for (std::size_t half = 0; half < 2; ++half) {
            frame->UpdateFrame(0, 0, near + half * 80, 80, 8000, webrtc::AudioFrame::kNormalSpeech,
                               webrtc::AudioFrame::kVadUnknown, 1);
            apm->set_stream_delay_ms(50);
            apm->ProcessStream(frame.get());
            std::copy_n(frame->data_, 80, near + half * 80);
        }
    };
}

void BM_WebRtc_CallFrame(benchmark::State& state) {
    RunCallFrames(state, WebRtcStep());
    ReportQuality(state, WebRtcStep);
}
BENCHMARK(BM_WebRtc_CallFrame);
#endif

}  // namespace

BENCHMARK_MAIN();
