// One party of a call: one user of the component through its ABI. It owns
// the party's endpoints (a simulated microphone that its room fills and a
// simulated loudspeaker, or live the backend's default devices), the
// capture with the chosen codec and each frame through its echo canceller,
// the playout of the stream it receives, the render pulling from that
// playout (brought from the codec's rate to the engine's) and feeding the
// canceller's far end, the listeners the component
// calls, and the recordings the call writes. What it sends goes to its
// outgoing transport; what arrives the loop hands to Receive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/echo_diagnostics.h>
#include <tonvel/native_audio.h>

#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_far_end_clock.h"
#include "tools/tonvel/call_latency.h"
#include "tools/tonvel/call_measures.h"
#include "tools/tonvel/call_resampler.h"
#include "tools/tonvel/call_room.h"
#include "tools/tonvel/call_simulation.h"
#include "tools/tonvel/call_transport.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {

class CCaptureListener;
class CRenderListener;
class CQualityListener;

class CParty {
public:
    // Party `index` (0 for A, on the default endpoints; 1 for B, by device
    // id). Live, A is on the backend's own devices and `talker` is unused.
    CParty(int index, const TCallOptions& options, const client::Library& library, TTalker talker);
    ~CParty();
    CParty(const CParty&) = delete;
    CParty& operator=(const CParty&) = delete;

    // The simulated microphone and loudspeaker, before Start.
    void AddEndpoints();
    // Before Start: the WAV files the party writes as the call goes
    // (TCallOptions::wavFolder), under their temporary names; throws
    // std::runtime_error when one cannot be created.
    void OpenRecordings();
    // After the last harvest: the WAV files made final. Throws
    // std::runtime_error with the reason a write failed.
    void CommitRecordings();
    // When the call's time starts, on the host's clock.
    void SetStart(std::uint64_t startMs) { startMs_.store(startMs, std::memory_order_relaxed); }
    // The canceller, the playout and the render: on the virtual clock the
    // call runs them ahead of the captures (CCallLoop::Start). Throws
    // std::runtime_error for what the component refused.
    void StartRender();
    // What StartRender has not started, then the capture. Throws
    // std::runtime_error for what the component refused.
    void Start(ICallTransport* outgoing);
    // Cancels the capture and the render; Release after the threads settle.
    void Stop();

    // A device going away in the middle of the call, on the host thread
    // while the platform threads wait. RemoveDevice takes the microphone or
    // the loudspeaker away now (`callMs`), and with `replace` a new endpoint
    // appears in its place (A's new default, B's own new id). TendDevices
    // does what the application does when the component says a device
    // stopped: the object is cancelled, and started again on the device
    // there is now, the render before the capture (as at the start), at once
    // and then every kRestartIntervalMs until it runs or kRestartAttempts
    // have failed. The listeners only note which object failed: starting an
    // object from inside its own callback is not the application's to do.
    void RemoveDevice(bool capture, std::uint64_t callMs, bool replace);
    void TendDevices(std::uint64_t callMs);
    // When TendDevices has an attempt due next; none: none is.
    std::optional<std::uint64_t> NextDeviceMs() const;
    // After the last harvest: a gap still open lasts to the call's end.
    void FinishDeviceChanges(std::uint64_t durationMs);
    void Release();

    // On the host thread, while every platform thread waits.
    // The packet's payload is handed to the playout as it is, not copied.
    void Receive(TPacket& packet);
    // What the loudspeaker played since the last harvest goes to its WAV
    // file, its page columns and the canceller's measure and, through the
    // room, becomes the echo the microphone will hear; the microphone since
    // then to its WAV file, its columns and that measure; the talker's copy
    // up to `callMs` (the call's time now) to the measures and its columns.
    // Throws std::runtime_error for a WAV file that cannot be written.
    void Harvest(std::uint64_t callMs);
    // What that harvest took of the loudspeaker, for the far party's mouth
    // to ear.
    const std::vector<float>& Played() const { return playedFresh_; }
    // Mouth to ear from this party's talker: what the far loudspeaker played.
    void FarPlayed(const std::vector<float>& played);
    // After the last harvest, once the call's length is known: the talker's
    // copy made as long (a live A's capture cut or filled with silence), and
    // the measures taken: the canceller's, mouth to ear with `longestLagMs`
    // (none: not measured), whether the talker talks per frame.
    void FinishMeasures(std::uint32_t durationMs);
    TEchoFigures MeasuredEcho() { return echoMeter_.Finish(); }
    TMouthToEar MeasuredMouthToEar() { return mouthToEar_.Finish(); }
    std::vector<bool> TalkingFrames() const { return talking_.Finish(); }

    // The raw counts now, for the figures over time; none before the
    // playout exists.
    std::optional<NativeAudio::TPlayoutStatistics> RawStatistics();
    // On the host thread: the canceller's reference now, into the results
    // (nothing when it does not answer).
    void SampleReference(std::uint64_t callMs);
    // What the simulated devices counted; none for real ones.
    void CollectActivity();
    // Before Release: what the playout did over the whole call.
    std::optional<TPlayoutFigures> PlayoutStatistics();

    // Room up front for the logs of a call of `packets` packets (see
    // CCallLoop::ReserveLogs).
    void ReserveLogs(std::size_t packets);
    // What the party holds by design for the outputs, the echo and the
    // measures. While the platform threads wait.
    std::size_t KeptBytes();

    // Live, on the host thread: waits for A's first frame and answers its
    // time, from which the call counts. A sound server may hold a source's
    // first data back well after the stream started (an idle null sink works
    // 2 s ahead, and its monitor records nothing until that block is used up);
    // that wait is the device's, not the call's. A stop ends it early; a
    // microphone that delivers nothing for as long fails the call.
    std::uint64_t AwaitFirstFrame(const std::atomic<bool>* stop);

    TPartyResult& Result() { return result_; }
    // What the party saw of the delay, as sender and as receiver; after the
    // threads have stopped.
    const CLatencyRecorder& Latency() const { return latency_; }
    // The delays of the party's own rate converters on the way out (the
    // engine's 8 kHz to the codec's rate) and in (the codec's rate to 8 kHz).
    double SendFilterMs() const;
    double ReceiveFilterMs() const;
    // Before Release: the playout's mean time per played frame.
    std::optional<double> PlayoutHeldMs();
    const TTalker& Talker() const { return room_.Talker(); }
    std::vector<std::pair<std::uint64_t, std::int32_t>> QualityReports();
    std::u16string Errors();

    // From the listeners, on the component's threads.
    HRESULT ProcessFrame(std::uint32_t length, const std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result);
    void FrameEncoded(const std::uint8_t* data, std::uint32_t length);
    HRESULT DataRequested(IInspectable* render, std::int32_t sampleCount);
    void Quality(std::int32_t quality);
    void Error(HSTRING message);
    // The listener of the `generation`-th capture (or render) object heard
    // it stop.
    void DeviceFailed(bool capture, std::uint32_t generation);

private:
    // One object of the party's (the capture or the render) across its
    // restarts; on the host thread but `failed`.
    struct TDeviceFlow {
        enum class EState { Running, Waiting, Confirming, GaveUp };
        std::uint32_t generation = 1;          // of the object now, counted from 1
        std::atomic<std::uint32_t> failed{0};  // the generation whose listener heard it stop
        EState state = EState::Running;
        std::uint64_t nextAttemptMs = 0;
        std::uint64_t attemptMs = 0;         // the last attempt's
        std::optional<std::size_t> change;   // in result_.deviceChanges, while open
        std::optional<std::size_t> gapOpen;  // the change whose gap is being measured
        // The device's recording (the microphone as captured, the
        // loudspeaker as played) last carried something before this sample.
        std::uint64_t carriedUpTo = 0;
        std::uint32_t endpointsAdded = 0;  // new endpoints made for it
        std::u16string restartId;          // B's: the id to start on
    };

    // The simulated endpoints, each added in the room: the microphone asks
    // the room from its own first frame on, which is the room's frame
    // `offset` (the call's time when it started); the loudspeaker records.
    void AddMicrophone(const std::u16string& id, const audio::EndpointClock& clock);
    void AddLoudspeaker(const std::u16string& id, const audio::EndpointClock& clock);
    // A new capture or render object on the party's device (A: the
    // default; B: its id); the component's answer, `started` whether it did.
    HRESULT StartCaptureObject(bool* started);
    HRESULT StartRenderObject(bool* started);
    // One restart attempt: true when the object started and has not failed.
    void RestartCanceller();
    void RestartFarEndClock();
    bool AttemptRestart(bool capture, std::uint64_t callMs);
    // After a failed attempt: the next at `atMs`, or none after the last.
    void NextAttempt(TDeviceFlow& flow, TDeviceChange& change, std::uint64_t atMs);
    // The attempt's object runs: the change is over.
    void Confirm(TDeviceFlow& flow, TDeviceChange& change, bool capture);
    void RetireFailedAttempt(bool capture);
    // The default the component starts A's object on.
    std::u16string DefaultId(bool capture) const;
    // The next of a device's recording, `count` samples of `step` channels
    // from its frame `firstIndex` at `rateHz`: where it last carried
    // something, and the gap around a removal.
    void MeasureGap(TDeviceFlow& flow, const float* samples, std::size_t count, std::size_t step,
                    std::uint64_t firstIndex, std::uint32_t rateHz);
    // The microphone's recording made `samples` long with silence, if shorter.
    void PadMicLocked(std::uint64_t samples);
    // What the loudspeaker played after a change, on the call's timeline.
    void HarvestChangedSpeaker(std::vector<float>& played, std::uint64_t callMs);

    // The playout's counts, with playoutMutex_ held; none before it exists.
    std::optional<NativeAudio::TPlayoutStatistics> StatisticsLocked();

    // The next of what the loudspeaker played, from the call's start on.
    void Played(const std::vector<float>& samples);
    // The next of the talker's 8 kHz copy.
    void Said(const std::vector<float>& samples);

    int index_;
    bool real_;             // on the backend's default devices, not simulated ones
    TDeviceFlow flows_[2];  // the capture, the render
    // The objects cancelled after their device stopped, released with the rest.
    std::vector<ComPtr<IInspectable>> retired_;
    // Each simulated microphone's place in the room: the room's frame of its
    // own frame 0.
    std::vector<std::pair<std::u16string, std::shared_ptr<std::atomic<std::uint64_t>>>> micOffsets_;
    // The capture thread's frames so far, and (set before each capture
    // starts) those before the capture now, for the time each was heard.
    std::uint64_t framesProcessed_ = 0;
    std::uint64_t framesBeforeCapture_ = 0;
    // With micMutex_ held: the microphone's samples harvested; whether it is
    // gone (its recording then keeps the call's time in silence), or a real
    // one started again whose first frame is still to come.
    std::uint64_t micSamples_ = 0;
    bool micGone_ = false;
    bool padToFirstFrame_ = false;
    // A real microphone's gap, by its frames' arrival (call ms): its last
    // frame, the old one's last before it stopped, and the new one's first
    // that carried something.
    std::uint64_t lastFrameMs_ = 0, realGapStartMs_ = 0;
    bool realGapOpen_ = false;
    std::optional<std::uint64_t> firstCarriedMs_;
    // On the host thread, once the loudspeaker has changed: frames of it
    // recorded on the call's timeline, whether the one now is gone or not
    // placed on that timeline yet, and what the removed one played last.
    bool speakerChanged_ = false;
    bool speakerGone_ = false;
    bool speakerPlaced_ = false;
    std::uint64_t playedFrames_ = 0;
    std::vector<float> speakerLast_;
    const TCallOptions& options_;
    const client::Library& library_;
    CRoom room_;
    std::u16string micId_, speakerId_;
    // Set before the start, and live by A's capture thread at its first frame.
    std::atomic<std::uint64_t> startMs_{0};
    std::atomic<bool> delivering_{false};  // live: A's microphone has delivered a frame
    ICallTransport* outgoing_ = nullptr;
    std::uint16_t nextSequence_ = 0;  // on the capture thread

    ComPtr<NativeAudio::ICaptureStatics> captureStatics_;
    ComPtr<NativeAudio::IRenderStatics> renderStatics_;
    ComPtr<NativeAudio::IPlayoutStatics> playoutStatics_;
    ComPtr<NativeAudio::IEchoCancellerStatics> echoStatics_;
    ComPtr<NativeAudio::IEchoCancellerDiagnostics> echoDiagnostics_;  // none: not answered
    ComPtr<CCaptureListener> captureListener_;
    ComPtr<CRenderListener> renderListener_;
    ComPtr<CQualityListener> qualityListener_;
    ComPtr<IInspectable> capture_, render_;
    // The canceller: used by the capture's and the render's threads, started
    // afresh by the call loop when a device changes.
    std::mutex echoMutex_;
    ComPtr<IInspectable> echo_;
    std::mutex playoutMutex_;  // the application's rule: one call on a playout at a time
    ComPtr<NativeAudio::IPlayoutInstance> playout_;

    // The far end brought to the microphone's clock for the canceller.
    std::optional<CFarEndClock> farEndClock_{std::in_place, kEngineRateHz};  // under echoMutex_
    CLatencyRecorder latency_;
    // On the render thread: the playout has played a frame; its count of
    // frames held at the last request.
    bool streamPlaying_ = false;
    std::uint64_t framesHeld_ = 0;
    std::int64_t heldSumUs_ = 0;
    // On the host thread: the loudspeaker's recording starts with the call,
    // whenever the render started; this much of what it played comes before.
    bool recordingAligned_ = false;
    std::size_t dropSamples_ = 0;

    // The WAV files being written (none with no folder, and none for a real
    // loudspeaker); on the host thread.
    std::unique_ptr<CWavStream> speakerWav_, micWav_;
    // The capture thread's recordings since the last harvest, against the
    // host's harvest of them.
    std::mutex micMutex_;
    std::vector<float> micRawNew_, micCleanNew_;
    // On the host thread: a microphone off its nominal rate, its recordings
    // brought from its clock onto the call's, where the talker and the
    // loudspeaker are, before the measures and the files take them (none at
    // the nominal rate); the converters' delay, not dropped yet.
    std::unique_ptr<CResampler> micRawOnCall_, micCleanOnCall_;
    std::size_t onCallToDrop_ = 0;
    std::uint64_t overrunsRecorded_ = 0;  // the microphone's overrun packets in its recordings
    std::vector<float> onCall_;
    // On the host thread: the last harvest's, and the measures they feed.
    std::vector<float> micRawFresh_, micCleanFresh_, saidFresh_, playedFresh_;
    CTalkerAt8k talkerAt8k_;
    std::size_t saidSamples_ = 0;
    CEchoMeter echoMeter_;
    CMouthToEarMeter mouthToEar_;
    CTalkingFrames talking_;

    std::mutex qualityMutex_;
    std::vector<std::pair<std::uint64_t, std::int32_t>> quality_;
    std::u16string errors_;
    TPartyResult result_;

    // On the render thread: the playout's audio at the codec's rate to the
    // engine's.
    CResampler toEngineRate_;
    std::vector<std::int16_t> converted_;
    std::vector<std::int16_t> block_;  // the block written, its room kept from block to block
    // On the capture thread: the cleaned microphone from the engine's rate
    // to the codec's.
    CResampler toCodecRate_;
    std::vector<std::int16_t> cleaned_;  // the frame through the canceller
    std::vector<std::int16_t> upsampled_;
};

}  // namespace tonvel::tool
