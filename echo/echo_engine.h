// CEchoEngine: the processing state behind one echo canceller. The far end
// (what the speaker plays) is DC-filtered and queued as echo reference; each
// 160-sample near-end frame is DC-filtered, cancelled against one reference
// frame by speexdsp's adaptive filter, and cleaned of noise and residual echo
// by speexdsp's preprocessor, in place.
//
// The engine knows no devices: alignment rests on the order of the caller's
// calls, the reference's initial 50 ms of silence and a resynchronisation when
// the reference has been starved for 200 ms. Both directions warm up after
// creation and after each resynchronisation: the first two calls on each side
// are only counted, so the streams start together.
//
// No lock inside: the owner serialises the two directions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <tonvel/echo_diagnostics.h>

#include "echo/dc_filter.h"
#include "echo/far_end_buffer.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace NativeAudio {

class CEchoEngine {
public:
    static constexpr std::int32_t kFrameSamples = 160;
    static constexpr std::int32_t kSampleRateHz = 8000;
    static constexpr std::int32_t kFilterLengthSamples = 5600;  // 35 frames, 700 ms
    static constexpr std::int32_t kEchoSuppressDb = -45;
    static constexpr std::int32_t kEchoSuppressActiveDb = 0;
    static constexpr std::int32_t kNoiseSuppressDb = -12;

    enum class Phase : std::int32_t { WarmUp = 1, WarmUpAfterResync = 2, Active = 3 };

    // The record with its initial values, without speexdsp states: such an
    // engine never cancels. Create() is the engine the canceller uses.
    CEchoEngine() = default;
    ~CEchoEngine();
    CEchoEngine(const CEchoEngine&) = delete;
    CEchoEngine& operator=(const CEchoEngine&) = delete;

    // A new engine followed by SetUp, whatever SetUp answers.
    static std::unique_ptr<CEchoEngine> Create();

    // Creates the speexdsp states and the reference buffer. False when a
    // speexdsp state cannot be made.
    bool SetUp();

    // In place on the samples (any count, 0 included).
    void FarEndInput(std::span<std::int16_t> samples);
    // In place on one frame.
    void NearEndFrame(std::span<std::int16_t, kFrameSamples> frame);

    Phase CurrentPhase() const noexcept { return phase_; }
    std::int32_t FarEndCalls() const noexcept { return farEndCalls_; }
    std::int32_t NearEndCalls() const noexcept { return nearEndCalls_; }
    bool IsSetUp() const noexcept { return setUp_; }
    const CFarEndBuffer& Reference() const noexcept { return reference_; }
    // The reference buffer's state, the phase and the counts since creation.
    TEchoStatistics Statistics() const noexcept;

private:
    void CountWarmUpCall(std::int32_t& counter) noexcept;
    void Resynchronise();

    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* preprocess_ = nullptr;
    CFarEndBuffer reference_;
    bool setUp_ = false;
    std::array<std::int16_t, kFrameSamples> referenceFrame_{};
    std::array<std::int16_t, kFrameSamples> outputFrame_{};
    TDcFilterState nearEndFilter_;
    TDcFilterState farEndFilter_;
    Phase phase_ = Phase::WarmUp;
    std::int32_t farEndCalls_ = 0;
    std::int32_t nearEndCalls_ = 0;
    // Counted only: nothing the engine computes reads them.
    std::uint32_t resynchronisations_ = 0;
    std::uint64_t farEndSamples_ = 0;
    std::uint64_t nearEndFrames_ = 0;
    std::uint64_t framesCancelled_ = 0;
};

}  // namespace NativeAudio
