// The measures of a call, taken from its recordings and the playouts' own
// counts after the fact or between its steps: levels, mouth to ear per
// second of speech, the cancellers' echo return loss enhancement once they
// had time to adapt, double talk, and the receiving playout over one
// interval. Nothing here touches the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tonvel/native_audio.h>

#include "tools/tonvel/call_figures.h"
#include "tools/tonvel/call_levels.h"
#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

// Mean square of a stretch.
double Energy(const float* samples, std::size_t count);

// A talker speaks in a 20 ms frame whose mean square reaches -40 dBFS, and
// in a 1 s window in which it speaks in at least 20 of the 50 frames
// (400 ms): with less, one syllable makes the window's envelope, and one
// syllable matches another anywhere.
inline constexpr double kSpeakingFrameEnergy = 1e-4;
inline constexpr std::size_t kSpeakingFramesPerSecond = 20;

// A second of speech counts as found at the far loudspeaker when the
// normalised correlation of the two envelopes reaches this at the best lag,
// and the best lag beats every lag more than 50 ms from it by the margin:
// one loud syllable can carry a window's envelope and match another
// syllable anywhere. Over 30 s calls through each codec, with 60 ms jitter
// and reordering, 10 % loss in bursts, or noise at -50 dBFS, the seconds of
// real speech matched at 0.66 to 1.00 (median 0.99), and 218 of 240 pass
// both; the same talker's speech taken from 3.7 s and 6.1 s away peaked at
// -0.51 to 0.77, the other talker against a loudspeaker of full-scale noise
// at 0.18 to 0.40, and babble made of noise syllables against other babble
// at up to 0.88. A second that fails is not measured; the others still are.
inline constexpr double kMinMouthToEarCorrelation = 0.9;
inline constexpr double kMinMouthToEarMargin = 0.1;

// Mouth to ear from the talker (8 kHz, on the call's timeline) to the far
// loudspeaker's channel 0 as played (48 kHz stereo): for each second the
// talker speaks in, the lag from 0 to `longestLagMs` at which the far
// loudspeaker's envelope best matches the talker's, kept when it matches at
// kMinMouthToEarCorrelation or better. The figure is the median (the lower of
// two middle seconds, so always a second's own delay) with the least and the
// largest. `reason` says why when no second is measured.
TMouthToEar MeasureMouthToEar(const std::vector<float>& talker,
                              const std::vector<float>& farLoudspeaker, std::uint32_t longestLagMs);

// A 1 kHz envelope as it comes, with what the mouth-to-ear searches read
// of it: running sums of it and its square, for any stretch's variance in
// constant time, and its means over 10 ms with theirs.
class CEnvelopeSums {
public:
    CEnvelopeSums();
    void Push(float value);
    // The milliseconds before `ms` are not read again.
    void Forget(std::size_t ms);
    std::size_t KeptBytes() const;

    CSliding<float> values;
    CSliding<double> sum, square;  // up to each index: one more than values
    CSliding<float> coarse;
    CSliding<double> coarseSum, coarseSquare;

private:
    double blockSum_ = 0;
    std::size_t inBlock_ = 0;
};

// MeasureMouthToEar as the call goes: the talker and the far loudspeaker
// come in turn, each second is judged once the far loudspeaker has played
// all its lags, and only what the seconds not judged yet read is kept (the
// talker's from the next second on, the far loudspeaker's over the lags
// past it): the same figures, whatever the call's length.
class CMouthToEarMeter {
public:
    explicit CMouthToEarMeter(std::uint32_t longestLagMs);
    // The next samples, from the call's start: the talker at 8 kHz, the far
    // loudspeaker at kSpeakerRateHz, kSpeakerChannels.
    void Talker(const float* samples, std::size_t count);
    void FarLoudspeaker(const float* interleaved, std::size_t frames);
    // Once all is in.
    TMouthToEar Finish();
    // Room up front for the figures of a call of `seconds`.
    void Reserve(std::size_t seconds);
    // What it holds: the stretch it still reads, and its figures so far.
    std::size_t KeptBytes() const;

private:
    static void Smooth(const CSliding<double>& rms, double& running, CEnvelopeSums& out);
    void Advance(bool final);
    void Window(std::size_t from);

    const std::uint32_t longestLagMs_;
    CSliding<float> talker_;
    double saidSquares_ = 0;
    std::size_t saidInMs_ = 0;
    CSliding<double> saidRunning_, heardRms_;  // each millisecond's RMS
    double saidSmoothing_ = 0, heardSmoothing_ = 0;
    CEnvelopeSums said_, heard_;
    CSpeakerLevels levels_;
    std::size_t nextMs_ = 0;  // the next second to judge
    TMouthToEar figures_;
    std::vector<int> delays_;
    double bestSeen_ = -1;
    bool anyPlayed_ = false;
};

// The canceller of `near` (its talker, microphone before and after the
// canceller, loudspeaker as played). Far-end single talk is a 20 ms frame in
// which the loudspeaker has played at -50 dBFS or more over the 100 ms
// before and the near talker has been silent (below -70 dBFS) over that
// frame and the 500 ms before. The enhancement after start-up is over the
// far-end single-talk frames that come once the canceller has had
// `farSingleTalkNeededMs` of them; the first seconds' over those before.
// Double talk: the near talker speaks in the frame while the loudspeaker
// plays; how much of the near talker the canceller keeps there is the
// least-squares gain of the talker in the cleaned microphone over those
// frames against the same over the frames where the near talker speaks
// alone, in dB.
TEchoFigures MeasureEcho(const TPartyResult& near, std::uint32_t farSingleTalkNeededMs);

// MeasureEcho as the call goes: each 20 ms frame is judged once the talker,
// the microphone and the loudspeaker have come as far as it reads (four
// frames on, for the lag searches), into running sums: per lag until the
// lag is known, per whole-frame shift of the cleaned microphone until the
// end says which. Only those few frames and the loudspeaker's last 100 ms
// are kept, and a few numbers per second: the same figures, whatever the
// call's length.
class CEchoMeter {
public:
    explicit CEchoMeter(std::uint32_t farSingleTalkNeededMs);
    // The next samples, from the call's start: the near talker, the
    // microphone before and after the canceller (8 kHz), the loudspeaker as
    // played (kSpeakerRateHz, kSpeakerChannels).
    void Talker(const float* samples, std::size_t count);
    void Microphone(const float* raw, const float* clean, std::size_t count);
    void Loudspeaker(const float* interleaved, std::size_t frames);
    // A whole recording's loudspeaker at once.
    void Loudspeaker(const CSpeakerLevels& played);
    // Once all is in.
    TEchoFigures Finish();
    // Room up front for the figures of a call of `seconds`.
    void Reserve(std::size_t seconds);
    // What it holds: the stretch it still reads, and its figures so far.
    std::size_t KeptBytes() const;

private:
    // Per lag, the sums of a search: apart, so that a sample's products at
    // every lag are one run over contiguous memory.
    struct TLagSums {
        explicit TLagSums(std::size_t lags) : dot(lags), power(lags) {}
        std::size_t size() const { return dot.size(); }
        std::vector<double> dot, power;
    };
    struct TWindowSums {
        double raw = 0, clean = 0;
        std::size_t frames = 0;
    };
    struct TShiftSums {
        double raw = 0, clean = 0, rawBefore = 0, cleanBefore = 0;
        std::size_t used = 0, usedBefore = 0;
        std::vector<TWindowSums> windows;  // per second
    };
    static constexpr std::size_t kShifts = 3;  // the canceller's lag is at most 2 frames

    template <class Signal, class Reference>
    static void AddLags(const Signal& signal, const Reference& reference, std::size_t f,
                        TLagSums& sums, bool ofSignal);
    template <class Signal, class Reference>
    static void AddLag(const Signal& signal, const Reference& reference, std::size_t f,
                       std::size_t lag, TLagSums& sums, bool ofSignal);
    static std::size_t BestLag(const TLagSums& sums);
    void Advance(bool final);
    void Frame(std::size_t f, std::size_t frames);

    const std::size_t neededFrames_;
    CSliding<float> talker_, raw_, clean_;
    CSpeakerLevels levels_;
    std::size_t next_ = 0;  // the next frame to judge
    double settle_ = 0;     // the near talker over the frame and the 500 ms before
    std::array<double, 26> nearEnergies_{};
    std::size_t heardFrames_ = 0, nearAloneFrames_ = 0, doubleTalkFrames_ = 0, farSingleFrames_ = 0;
    // The searches over the first frames: the cleaned microphone against the
    // raw one, and against the near talker.
    TLagSums cleanLag_, talkerLag_;
    // The near talker's gain in the cleaned microphone, alone and in double
    // talk, per lag until that search ends.
    TLagSums gains_[2];
    std::optional<std::size_t> talkerLagFound_;
    TShiftSums shifts_[kShifts];
    TEchoFigures echo_;
};

// The time of far-end single talk before a canceller's enhancement counts:
// the engine's 700 ms filter takes 140 frames (2.8 s) of it to adapt, and 5 s
// leaves it room.
inline constexpr std::uint32_t kFarSingleTalkNeededMs = 5000;

// The receiving playout over the interval from `last` (none: the start) to
// `now`, at `ms` of the call.
TPlayoutSample PlayoutSample(std::uint64_t ms, const NativeAudio::TPlayoutStatistics& now,
                             const std::optional<NativeAudio::TPlayoutStatistics>& last);

}  // namespace tonvel::tool
