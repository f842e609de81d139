// Where a call's mouth-to-ear delay goes: the latency budget of one
// direction, part by part, each taken from the moments the parties see and
// the devices report, not from the audio that comes out.
//
// A sample said into the sending microphone waits for the rest of its frame
// and for the canceller, which gives each frame out one frame late
// (capture: from the sample's time at the microphone to its frame's
// FrameEncoded), travels (network: from FrameEncoded to PutFrame), waits in
// the receiving playout (from PutFrame to the moment the frame's first
// sample leaves GetAudio, as the playout counts it), then in the render
// endpoint behind the audio queued there when its block is written (render
// queue), and in the filters of the rate converters and the codec on the way
// (converters). The two delays that no moment shows, the canceller's and the
// codec's, are read from the audio on either side of each. For the first
// sample of each frame the parts add up to its whole delay, and a
// correlation of talker and far loudspeaker sees the same delay for every
// sample, so the sum is what the mouth-to-ear measure should find.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tonvel::tool {

// One direction's budget, each part a mean in milliseconds over what it was
// taken from. A part that could not be taken is absent and `reason` says why.
struct TLatencyBudget {
    std::optional<double> captureMs;      // over the frames sent
    std::optional<double> networkMs;      // over the packets that arrived
    std::optional<double> playoutMs;      // over the frames played
    std::optional<double> renderQueueMs;  // over the blocks written once the stream played
    double convertersMs = 0;              // the rate converters' filters and the codec
    std::string reason;                   // empty when every part was taken

    // The sum of the parts; none when a part is missing.
    std::optional<double> SumMs() const;
};

// A running mean; empty until the first value.
class CMean {
public:
    void Add(double value) noexcept {
        sum_ += value;
        ++count_;
    }
    std::optional<double> Value() const noexcept {
        if (count_ == 0) return std::nullopt;
        return sum_ / static_cast<double>(count_);
    }

private:
    double sum_ = 0;
    std::uint64_t count_ = 0;
};

// What one party sees of the delay: as the sender, when each frame's samples
// were heard and when the frame left; as the receiver, when each packet came
// in and how full its loudspeaker was at each block. The party's threads
// call it (capture, host, render); the budget is read once they have
// stopped.
class CLatencyRecorder {
public:
    // On the capture thread, once per frame given to ProcessFrame: the frame
    // lasts `frameMs` and, when the microphone's stream is known, its first
    // sample was heard `micStartMs` (the stream's start on the host's clock)
    // plus the frames before it.
    void FrameProcessed(std::optional<double> micStartMs, double frameMs);
    // On the capture thread: the frame just processed was sent at `sentMs`
    // on the host's clock.
    void FrameSent(std::uint64_t sentMs);
    // On the host thread: a packet sent at `sentMs` put into the playout at
    // `putMs` (both on the call's time).
    void PacketPut(std::uint64_t sentMs, std::uint64_t putMs);
    // On the render thread, before a block is written once the stream has
    // begun to play: `queuedMs` of audio were waiting in the device.
    void BlockWritten(double queuedMs);

    // The codec's own delay is read from the audio on either side of it,
    // over one stretch of the call: from `fromMs` for `lengthMs` (call time)
    // the encoder's input frames as sent, and the playout's answers as they
    // left, a second longer.
    void SetCodecWindow(std::uint64_t fromMs, std::uint64_t lengthMs);
    // On the capture thread: the frame about to be encoded (at the codec's
    // rate), sent at `sentMs` call time; call before FrameSent.
    void EncoderInput(std::uint64_t sentMs, const std::int16_t* samples, std::uint32_t count);
    // On the render thread: the playout's answer to a request at `atMs`
    // call time.
    void PlayoutOutput(std::uint64_t atMs, const std::int16_t* samples, std::uint32_t count);
    // On the render thread, after that request: `frames` frames began to
    // leave the playout in it, having waited `heldUs` in all.
    void FramesLeft(std::uint64_t atMs, std::uint64_t frames, std::int64_t heldUs);

    // Room for `frames` frames' records up front; what the records hold (they
    // grow with the call, a few tens of bytes per frame; the codec's audio
    // only over its window).
    void Reserve(std::size_t frames);
    std::size_t KeptBytes() const;

    std::optional<double> CaptureMs() const;
    std::optional<double> NetworkMs() const;
    std::optional<double> RenderQueueMs() const;
    // Frames sent with no known microphone time.
    bool CaptureUnknown() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t framesProcessed_ = 0;
    std::optional<double> heardMs_;  // the frame in hand's first sample
    bool captureUnknown_ = false;
    CMean capture_, network_, renderQueue_;

    friend std::optional<double> CodecDelayMs(const CLatencyRecorder&, const CLatencyRecorder&,
                                              std::uint32_t, double);
    friend TLatencyBudget LatencyBudget(const CLatencyRecorder&, const CLatencyRecorder&,
                                        std::optional<double>, std::optional<double>, double,
                                        const std::function<bool(std::uint64_t)>&);
    struct TStream {
        std::vector<std::int16_t> samples;
        std::vector<std::pair<std::size_t, std::uint64_t>> marks;  // first sample, call ms
    };
    std::uint64_t windowFromMs_ = 0, windowLengthMs_ = 0;
    TStream encoded_, played_;
    struct TLeft {
        std::uint64_t atMs;
        std::uint64_t frames;
        std::int64_t heldUs;
    };
    std::vector<TLeft> left_;                                // each request that played a frame
    std::vector<std::pair<std::uint64_t, double>> packets_;  // send ms, network ms
};

// The codec's delay (ms) on the way from `sender` to `receiver` at the
// codec's `rateHz`: both streams laid on the call's time, the lag at which
// the played audio best matches the encoded (waveform correlation), less
// what the timestamps give between a frame's sending and its leaving the
// playout over the same stretch (network and playout; `transitMs`, the
// call's mean of both, says when the stretch's frames left). None without
// enough audio.
std::optional<double> CodecDelayMs(const CLatencyRecorder& sender, const CLatencyRecorder& receiver,
                                   std::uint32_t rateHz, double transitMs);

// The budget of the direction from `sender` to `receiver`: the receiving
// playout's mean time per played frame (`playoutMs`, none when it played
// nothing), the sending canceller's delay (none when not measured: the
// capture part then leaves it out and the reason says so) and the
// converters' delays on the path. A delay that changes over the call is
// heard where the talker talks: when `spoken` is given, the network and
// playout parts are taken over the packets it accepts by their send time
// (call ms), and the frames that left the playout when those would have.
TLatencyBudget LatencyBudget(const CLatencyRecorder& sender, const CLatencyRecorder& receiver,
                             std::optional<double> playoutMs, std::optional<double> cancellerMs,
                             double convertersMs,
                             const std::function<bool(std::uint64_t)>& spoken = {});
// Adds the codec's delay to the converters' part (none: the reason says it
// was not measured).
void AddCodecDelay(TLatencyBudget& budget, std::optional<double> codecMs);

// The canceller's own delay: the lag, in ms, at which the cleaned
// microphone best matches the raw one (waveform correlation, up to
// `maxMs`), both on the same frames, over their first half minute. None
// when either is silent. The canceller's noise suppressor works on
// overlapping windows and gives each frame out one frame late, which the
// capture part carries.
std::optional<double> CancellerDelayMs(const std::vector<float>& raw,
                                       const std::vector<float>& clean, std::uint32_t rateHz,
                                       double maxMs);

// Per frame of `frameMs` of an 8 kHz talker, as the talker comes: whether it
// talks (within 30 dB of its loudest frame). Each frame's energy is kept (8
// bytes per frame) until the loudest is known.
class CTalkingFrames {
public:
    explicit CTalkingFrames(std::int32_t frameMs);
    void Add(const float* samples, std::size_t count);
    std::vector<bool> Finish() const;
    void Reserve(std::size_t frames) { energy_.reserve(frames); }
    std::size_t KeptBytes() const { return energy_.size() * sizeof(double); }

private:
    std::size_t samples_;  // per frame
    std::size_t inFrame_ = 0;
    double sum_ = 0;
    std::vector<double> energy_;
};

// The mean playout time per played frame from the playout's own counts.
std::optional<double> PlayoutHeldMs(std::uint64_t framesHeld, std::int64_t heldSumUs);

// The report's "latency_budget" of a direction, against the mouth-to-ear
// delay measured (`mouthToEarMs`, -1 when not measured).
nlohmann::json LatencyBudgetJson(const TLatencyBudget& budget, int mouthToEarMs);
// "latency capture 20 + network 0 + ... = 165 ms, measured 166 ms" from
// that JSON.
std::string LatencyLine(const nlohmann::json& budget);

}  // namespace tonvel::tool
