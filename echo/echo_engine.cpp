#include "echo/echo_engine.h"

#include <algorithm>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace NativeAudio {

std::unique_ptr<CEchoEngine> CEchoEngine::Create() {
    auto engine = std::make_unique<CEchoEngine>();
    engine->SetUp();  // an engine that failed it passes frames through, still registered
    return engine;
}

CEchoEngine::~CEchoEngine() {
    if (echo_) speex_echo_state_destroy(echo_);
    if (preprocess_) speex_preprocess_state_destroy(preprocess_);
}

bool CEchoEngine::SetUp() {
    if (setUp_) return true;
    preprocess_ = speex_preprocess_state_init(kFrameSamples, kSampleRateHz);
    if (!preprocess_) return false;
    echo_ = speex_echo_state_init(kFrameSamples, kFilterLengthSamples);
    if (!echo_) {
        speex_preprocess_state_destroy(preprocess_);
        preprocess_ = nullptr;
        return false;
    }
    reference_.Initialise();
    setUp_ = true;
    // In this order: the echo state first, so the suppression levels apply to it.
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    spx_int32_t echoSuppress = kEchoSuppressDb;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &echoSuppress);
    spx_int32_t echoSuppressActive = kEchoSuppressActiveDb;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE,
                         &echoSuppressActive);
    spx_int32_t noiseSuppress = kNoiseSuppressDb;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseSuppress);
    return true;
}

void CEchoEngine::CountWarmUpCall(std::int32_t& counter) noexcept {
    ++counter;
    if (farEndCalls_ > 1 && nearEndCalls_ > 1) phase_ = Phase::Active;
}

void CEchoEngine::FarEndInput(std::span<std::int16_t> samples) {
    farEndSamples_ += samples.size();
    if (phase_ != Phase::Active) {
        CountWarmUpCall(farEndCalls_);
        return;
    }
    DcFilter(farEndFilter_, samples);
    reference_.Append(samples);
}

void CEchoEngine::NearEndFrame(std::span<std::int16_t, kFrameSamples> frame) {
    ++nearEndFrames_;
    if (phase_ != Phase::Active) {
        CountWarmUpCall(nearEndCalls_);
        return;
    }
    DcFilter(nearEndFilter_, frame);
    if (!setUp_ || !reference_.ReadFrame(referenceFrame_)) {
        Resynchronise();  // the frame leaves with only its DC removed
        return;
    }
    speex_echo_cancellation(echo_, frame.data(), referenceFrame_.data(), outputFrame_.data());
    ++framesCancelled_;
    std::copy(outputFrame_.begin(), outputFrame_.end(), frame.begin());
    if (preprocess_) speex_preprocess_run(preprocess_, frame.data());
}

void CEchoEngine::Resynchronise() {
    ++resynchronisations_;
    farEndCalls_ = 0;
    nearEndCalls_ = 0;
    phase_ = Phase::WarmUpAfterResync;
    if (setUp_) {
        speex_echo_state_reset(echo_);
        reference_.Initialise();
    }
}

TEchoStatistics CEchoEngine::Statistics() const noexcept {
    TEchoStatistics figures{};
    figures.fillBytes = reference_.FillBytes();
    figures.deficitBytes = reference_.DeficitBytes();
    figures.phase = static_cast<std::int32_t>(phase_);
    figures.resynchronisations = resynchronisations_;
    figures.farEndSamples = farEndSamples_;
    figures.nearEndFrames = nearEndFrames_;
    figures.framesCancelled = framesCancelled_;
    return figures;
}

}  // namespace NativeAudio
