#include "tools/tonvel/call_party.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"

namespace tonvel::tool {

namespace {

// The canceller's own delay reads the first half minute of the microphone.
constexpr std::size_t kCancellerDelaySamples = std::size_t{30} * kEngineRateHz;

}  // namespace

using NativeAudio::ICaptureListener;
using NativeAudio::IPlayoutInstance;
using NativeAudio::IRenderListener;

namespace {

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed (0x%08X)", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

}  // namespace

// The component's callbacks, each handed to the party.
class CCaptureListener final
    : public client::InspectableImplements<CCaptureListener, ICaptureListener> {
public:
    CCaptureListener(CParty* party, std::uint32_t generation)
        : party_(party), generation_(generation) {}
    HRESULT ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length, std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) override;
    HRESULT FrameEncoded(IInspectable*, IInspectable*, std::uint32_t dataLength, std::uint8_t* data,
                         std::int32_t length) override;
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override;

private:
    CParty* party_;
    std::uint32_t generation_;
};

class CRenderListener final
    : public client::InspectableImplements<CRenderListener, IRenderListener> {
public:
    CRenderListener(CParty* party, std::uint32_t generation)
        : party_(party), generation_(generation) {}
    HRESULT DataRequested(IInspectable* render, IInspectable*, std::int32_t sampleCount) override;
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override;

private:
    CParty* party_;
    std::uint32_t generation_;
};

class CQualityListener final
    : public client::InspectableImplements<CQualityListener, IPlayoutInstance> {
public:
    explicit CQualityListener(CParty* party) : party_(party) {}
    HRESULT ReportQuality(std::int32_t quality) override;

private:
    CParty* party_;
};

CParty::CParty(int index, const TCallOptions& options, const client::Library& library,
               TTalker talker)
    : index_(index),
      real_(options.live && index == 0),
      options_(options),
      library_(library),
      room_(index, options, std::move(talker)),
      talkerAt8k_(room_.Talker()),
      echoMeter_(kFarSingleTalkNeededMs),
      mouthToEar_(MouthToEarLagMs(options, index)),
      talking_(options.frameMs),
      toEngineRate_(CodecRate(options.codecId), kEngineRateHz),
      toCodecRate_(kEngineRateHz, CodecRate(options.codecId)) {
    // A stretch in the call's steady part, past the playout's first frames.
    const std::uint64_t window = std::min<std::uint64_t>(2000, options.durationMs / 3);
    latency_.SetCodecWindow(window, 5000);
    // The page's columns over the length the recordings are to have.
    result_.loudspeakerColumns =
        CWaveColumns(std::uint64_t{options.durationMs} * kSpeakerRateHz / 1000);
    result_.micCleanColumns =
        CWaveColumns(std::uint64_t{options.durationMs} * kEngineRateHz / 1000);
    result_.talkerColumns = result_.micCleanColumns;
    if (const auto ppm =
            static_cast<std::int32_t>(std::lround(options.captureClock[index].ratePpm));
        ppm != 0 && !real_) {
        micRawOnCall_ = std::make_unique<CResampler>(kEngineRateHz, kEngineRateHz, ppm, 0);
        micCleanOnCall_ = std::make_unique<CResampler>(kEngineRateHz, kEngineRateHz, ppm, 0);
        onCallToDrop_ = micRawOnCall_->OutputLatency();
    }
    const char16_t letter = index == 0 ? u'A' : u'B';
    micId_ = std::u16string(u"tonvel-call-") + letter + u"-mic";
    speakerId_ = std::u16string(u"tonvel-call-") + letter + u"-speaker";
}

CParty::~CParty() = default;

void CParty::AddMicrophone(const std::u16string& id, const audio::EndpointClock& clock) {
    auto offset = std::make_shared<std::atomic<std::uint64_t>>(0);
    micOffsets_.emplace_back(id, offset);
    audio::EndpointSpec mic;
    mic.clock = clock;
    mic.id = id;
    mic.flow = audio::EndpointFlow::Capture;
    mic.format = host::FloatFormat(room_.Talker().rateHz, room_.Talker().channels);
    mic.signal = audio::CaptureSignal::Callback(
        [this, offset](std::uint64_t first, float* frames, std::uint32_t count) {
            room_.Fill(first + offset->load(std::memory_order_relaxed), frames, count);
        });
    Check(host::AddAudioEndpoint(mic), "adding the microphone");
}

void CParty::AddLoudspeaker(const std::u16string& id, const audio::EndpointClock& clock) {
    audio::EndpointSpec speaker;
    speaker.id = id;
    speaker.flow = audio::EndpointFlow::Render;
    speaker.format = host::FloatFormat(kSpeakerRateHz, kSpeakerChannels);
    speaker.clock = clock;
    Check(host::AddAudioEndpoint(speaker), "adding the loudspeaker");
}

void CParty::AddEndpoints() {
    if (real_) return;  // the backend's own devices
    // Each device keeps its own clock; its stalls move from the call's time
    // onto the tick source's, on which the call starts after the renders'
    // lead (live, about now).
    const std::uint64_t callStartMs = host::ClockNowMs() + (options_.live ? 0 : kRenderLeadMs);
    const auto onTicks = [callStartMs](audio::EndpointClock clock) {
        for (audio::EndpointStall& stall : clock.stalls) stall.atMs += callStartMs;
        return clock;
    };
    AddMicrophone(micId_, onTicks(options_.captureClock[index_]));
    AddLoudspeaker(speakerId_, onTicks(options_.renderClock[index_]));
    if (index_ == 0) {
        for (auto role : {host::AudioDeviceRole::Communications, host::AudioDeviceRole::Default}) {
            host::SetDefaultAudioEndpoint(audio::EndpointFlow::Capture, role, micId_);
            host::SetDefaultAudioEndpoint(audio::EndpointFlow::Render, role, speakerId_);
        }
    }
}

// A render started with the capture asks for 20 ms every 10 ms until its
// device holds 80 ms: were frames arriving by then, it would drain the
// playout at twice their pace into concealment, and each call would keep
// whatever delay that left. Started first, it has filled its device with
// silence before the first frame can arrive.
void CParty::StartRender() {
    if (render_) return;
    captureStatics_ = library_.GetStatics<NativeAudio::ICaptureStatics>(NativeAudio::kClassCapture);
    renderStatics_ = library_.GetStatics<NativeAudio::IRenderStatics>(NativeAudio::kClassRender);
    playoutStatics_ = library_.GetStatics<NativeAudio::IPlayoutStatics>(NativeAudio::kClassPlayout);
    echoStatics_ =
        library_.GetStatics<NativeAudio::IEchoCancellerStatics>(NativeAudio::kClassEchoCanceller);

    Check(echoStatics_->Start(echo_.Put()), "starting the echo canceller");
    qualityListener_ = client::Make<CQualityListener>(this);
    Check(playoutStatics_->Start(
              qualityListener_.Get(), static_cast<std::int32_t>(CodecRate(options_.codecId)),
              options_.codecId, false, options_.frameMs, nullptr, playout_.Put()),
          "starting the playout");
    if (!playout_) throw std::runtime_error("the playout did not start");

    bool started = false;
    Check(StartRenderObject(&started), "starting the render");
    if (!started) throw std::runtime_error("the render did not start");
}

HRESULT CParty::StartRenderObject(bool* started) {
    *started = false;
    renderListener_ = client::Make<CRenderListener>(this, flows_[1].generation);
    HRESULT hr;
    if (index_ == 0) {
        hr = renderStatics_->Start(renderListener_.Get(), nullptr, render_.Put(), started);
    } else {
        client::String id(speakerId_);
        hr = renderStatics_->StartWithDeviceId(renderListener_.Get(), nullptr, render_.Put(),
                                               id.Get(), started);
    }
    if (SUCCEEDED(hr) && *started && !options_.live) host::WaitUntilQuiet();
    return hr;
}

HRESULT CParty::StartCaptureObject(bool* started) {
    *started = false;
    captureListener_ = client::Make<CCaptureListener>(this, flows_[0].generation);
    HRESULT hr;
    if (index_ == 0) {
        hr = captureStatics_->Start(captureListener_.Get(), nullptr, capture_.Put(), nullptr,
                                    kFrameSamples, started);
    } else {
        client::String id(micId_);
        hr = captureStatics_->StartWithDeviceId(captureListener_.Get(), nullptr, capture_.Put(),
                                                nullptr, kFrameSamples, id.Get(), started);
    }
    if (FAILED(hr) || !*started) return hr;
    // The activation and the thread it starts settle into their first wait
    // before anything else starts: the order in which the threads' waits
    // begin decides who goes first at a shared deadline, so it must not
    // depend on how fast each thread got there. A live call has no such
    // order to keep.
    if (!options_.live) host::WaitUntilQuiet();
    return hr;
}

void CParty::Start(ICallTransport* outgoing) {
    outgoing_ = outgoing;
    StartRender();

    bool started = false;
    Check(StartCaptureObject(&started), "starting the capture");
    if (!started) throw std::runtime_error("the capture did not start");
    Check(captureStatics_->SetCodec(capture_.Get(), options_.codecId, options_.frameMs, 0),
          "choosing the codec");
    if (real_) {
        // What A's devices were, for a change to name.
        micId_ = DefaultId(true);
        speakerId_ = DefaultId(false);
    }
}

void CParty::Stop() {
    if (capture_) captureStatics_->Cancel(capture_.Get());
    if (render_) renderStatics_->Cancel(render_.Get());
}

void CParty::Release() {
    {
        std::lock_guard lock(playoutMutex_);
        if (playout_) playoutStatics_->Cancel(playout_.Get());
        playout_ = nullptr;
    }
    {
        std::lock_guard lock(echoMutex_);
        if (echo_) echoStatics_->Cancel(echo_.Get());
        echo_ = nullptr;
    }
    capture_ = nullptr;
    render_ = nullptr;
    retired_.clear();
    captureStatics_ = nullptr;
    renderStatics_ = nullptr;
    playoutStatics_ = nullptr;
    echoStatics_ = nullptr;
    echoDiagnostics_ = nullptr;
}

std::optional<NativeAudio::TPlayoutStatistics> CParty::RawStatistics() {
    std::lock_guard lock(playoutMutex_);
    return StatisticsLocked();
}

std::optional<NativeAudio::TPlayoutStatistics> CParty::StatisticsLocked() {
    ComPtr<NativeAudio::IPlayoutStatistics> statistics;
    NativeAudio::TPlayoutStatistics values{};
    if (!playout_ || FAILED(playout_.As(&statistics)) || !statistics ||
        FAILED(statistics->GetStatistics(&values)))
        return std::nullopt;
    return values;
}

void CParty::SampleReference(std::uint64_t callMs) {
    std::lock_guard lock(echoMutex_);
    if (!echo_ || !echoStatics_) return;
    if (!echoDiagnostics_ && FAILED(echoStatics_.As(&echoDiagnostics_))) return;
    NativeAudio::TEchoStatistics figures{};
    if (!echoDiagnostics_ || FAILED(echoDiagnostics_->GetStatistics(echo_.Get(), &figures))) return;
    result_.referenceOverTime.push_back(
        {callMs, figures.fillBytes, figures.deficitBytes, figures.resynchronisations});
}

void CParty::CollectActivity() {
    if (real_) return;
    result_.micActivity = host::GetAudioEndpointActivity(micId_);
    result_.speakerActivity = host::GetAudioEndpointActivity(speakerId_);
}

std::optional<TPlayoutFigures> CParty::PlayoutStatistics() {
    const auto values = RawStatistics();
    if (!values) return std::nullopt;
    return PlayoutFigures(*values);
}

void CParty::Receive(TPacket& packet) {
    std::lock_guard lock(playoutMutex_);
    std::vector<std::uint8_t>& data = packet.payload;
    if (data.empty()) return;
    latency_.PacketPut(packet.sentMs,
                       host::ClockNowMs() - startMs_.load(std::memory_order_relaxed));
    playoutStatics_->PutFrame(playout_.Get(), static_cast<std::uint32_t>(data.size()), data.data(),
                              static_cast<std::int32_t>(data.size()), packet.sequence);
}

void CParty::OpenRecordings() {
    if (options_.wavFolder.empty()) return;
    const std::string stem = options_.wavFolder + "/" + (index_ == 0 ? "A" : "B");
    // A real loudspeaker is not recorded.
    if (!real_)
        speakerWav_ = std::make_unique<CWavStream>(stem + "_loudspeaker.wav", kSpeakerRateHz,
                                                   kSpeakerChannels, true);
    micWav_ = std::make_unique<CWavStream>(stem + "_microphone_clean.wav", kEngineRateHz, 1, false);
}

void CParty::CommitRecordings() {
    if (speakerWav_) speakerWav_->Commit();
    if (micWav_) micWav_->Commit();
}

void CParty::Harvest(std::uint64_t callMs) {
    std::uint64_t harvestedBefore = 0;
    {
        std::lock_guard lock(micMutex_);
        // A microphone gone is silence on the call's timeline.
        if (micGone_) PadMicLocked(callMs * kEngineRateHz / 1000);
        micRawFresh_.swap(micRawNew_);
        micCleanFresh_.swap(micCleanNew_);
        micRawNew_.clear();
        micCleanNew_.clear();
        harvestedBefore = micSamples_;
        micSamples_ += micRawFresh_.size();
    }
    if (!real_) {
        MeasureGap(flows_[0], micRawFresh_.data(), micRawFresh_.size(), 1, harvestedBefore,
                   kEngineRateHz);
    } else if (flows_[0].gapOpen) {
        std::lock_guard lock(micMutex_);
        if (firstCarriedMs_) {
            result_.deviceChanges[*flows_[0].gapOpen].gapMs =
                *firstCarriedMs_ - std::min(*firstCarriedMs_, realGapStartMs_);
            flows_[0].gapOpen.reset();
        }
    }
    if (!real_) {
        // What a microphone's overrun dropped is silence in its recordings,
        // where it fell, so that they stay on the call's time.
        if (const auto mic = host::GetAudioEndpointActivity(micId_);
            mic && mic->overrunPackets > overrunsRecorded_) {
            const std::size_t lost =
                static_cast<std::size_t>(mic->overrunPackets - overrunsRecorded_) * kEngineRateHz *
                audio::EndpointSpec{}.packetPeriodMs / 1000;
            overrunsRecorded_ = mic->overrunPackets;
            micRawFresh_.insert(micRawFresh_.begin(), lost, 0.0f);
            micCleanFresh_.insert(micCleanFresh_.begin(), lost, 0.0f);
        }
    }
    if (micRawOnCall_) {
        // Both recordings through converters alike: the same counts come out.
        for (auto [converter, fresh] : {std::pair{micRawOnCall_.get(), &micRawFresh_},
                                        std::pair{micCleanOnCall_.get(), &micCleanFresh_}}) {
            onCall_.clear();
            converter->Process(fresh->data(), fresh->size(), 1, onCall_);
            fresh->swap(onCall_);
        }
        const std::size_t dropped = std::min(onCallToDrop_, micRawFresh_.size());
        for (std::vector<float>* fresh : {&micRawFresh_, &micCleanFresh_})
            fresh->erase(fresh->begin(), fresh->begin() + static_cast<std::ptrdiff_t>(dropped));
        onCallToDrop_ -= dropped;
    }
    if (micWav_) micWav_->Write(micCleanFresh_.data(), micCleanFresh_.size());
    result_.micCleanColumns.Add(micCleanFresh_.data(), micCleanFresh_.size());
    // The canceller's own delay is read over the first half minute; the
    // tests keep it all.
    const std::size_t keep =
        options_.keepRecordings
            ? micRawFresh_.size()
            : std::min(
                  micRawFresh_.size(),
                  kCancellerDelaySamples - std::min(kCancellerDelaySamples, result_.micRaw.size()));
    result_.micRaw.insert(result_.micRaw.end(), micRawFresh_.begin(),
                          micRawFresh_.begin() + static_cast<std::ptrdiff_t>(keep));
    result_.micClean.insert(result_.micClean.end(), micCleanFresh_.begin(),
                            micCleanFresh_.begin() + static_cast<std::ptrdiff_t>(keep));
    if (!real_)
        echoMeter_.Microphone(micRawFresh_.data(), micCleanFresh_.data(), micRawFresh_.size());

    // The talker as far as the call has gone; a live A's is what its
    // microphone captured.
    const std::size_t said =
        static_cast<std::size_t>(std::min<std::uint64_t>(callMs, options_.durationMs)) *
        kEngineRateHz / 1000;
    saidFresh_.clear();
    if (real_)
        saidFresh_.assign(
            micRawFresh_.begin(),
            micRawFresh_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                       micRawFresh_.size(), said - std::min(said, saidSamples_))));
    else if (said > saidSamples_)
        talkerAt8k_.Next(said - saidSamples_, saidFresh_);
    Said(saidFresh_);

    playedFresh_.clear();
    if (real_) return;  // a real loudspeaker is heard by the room it is in
    std::vector<float> played = host::TakeRenderedFloat(speakerId_);
    if (speakerChanged_) {
        HarvestChangedSpeaker(played, callMs);
        return;
    }
    if (!recordingAligned_) {
        // The recording starts with the call's time, as the talker does,
        // whenever the render started.
        const auto activity = host::GetAudioEndpointActivity(speakerId_);
        if (!activity || activity->startCalls == 0) return;
        const std::uint64_t callFrame =
            startMs_.load(std::memory_order_relaxed) * kSpeakerRateHz / 1000;
        recordingAligned_ = true;
        if (activity->runStartFrame < callFrame)
            dropSamples_ = (callFrame - activity->runStartFrame) * kSpeakerChannels;
        else
            playedFresh_.assign((activity->runStartFrame - callFrame) * kSpeakerChannels, 0.0f);
    }
    const std::size_t dropped = std::min(dropSamples_, played.size());
    playedFresh_.insert(playedFresh_.end(), played.begin() + static_cast<std::ptrdiff_t>(dropped),
                        played.end());
    dropSamples_ -= dropped;
    Played(playedFresh_);
}

void CParty::Said(const std::vector<float>& samples) {
    saidSamples_ += samples.size();
    result_.talkerColumns.Add(samples.data(), samples.size());
    talking_.Add(samples.data(), samples.size());
    if (!real_) echoMeter_.Talker(samples.data(), samples.size());
    if (!options_.live) mouthToEar_.Talker(samples.data(), samples.size());
    if (options_.keepRecordings)
        result_.talker.insert(result_.talker.end(), samples.begin(), samples.end());
}

void CParty::FarPlayed(const std::vector<float>& played) {
    if (!options_.live) mouthToEar_.FarLoudspeaker(played.data(), played.size() / kSpeakerChannels);
}

void CParty::FinishMeasures(std::uint32_t durationMs) {
    // A live A's capture may have fallen short of the call.
    const std::size_t said = std::size_t{durationMs} * kEngineRateHz / 1000;
    if (said > saidSamples_) Said(std::vector<float>(said - saidSamples_, 0.0f));
}

void CParty::Played(const std::vector<float>& samples) {
    const std::size_t frames = samples.size() / kSpeakerChannels;
    MeasureGap(flows_[1], samples.data(), samples.size(), kSpeakerChannels, playedFrames_,
               kSpeakerRateHz);
    playedFrames_ += frames;
    if (speakerWav_) speakerWav_->Write(samples.data(), frames);
    echoMeter_.Loudspeaker(samples.data(), frames);
    if (options_.keepRecordings) result_.loudspeaker.Add(samples.data(), frames);
    result_.loudspeakerColumns.Add(samples.data(), samples.size(), kSpeakerChannels);
    room_.Hear(samples.data(), frames);
}

// On the capture thread: the frame goes through the canceller in place at
// the engine's 8 kHz, then to the codec's rate, since the capture encodes
// only frames of the codec's own samples per 20 ms (240 at 12 kHz, 320 at
// 16 kHz).
HRESULT CParty::ProcessFrame(std::uint32_t length, const std::int16_t* frame,
                             std::uint32_t* resultLength, std::int16_t** result) {
    if (real_ && !delivering_.load(std::memory_order_relaxed)) {
        startMs_.store(host::ClockNowMs(), std::memory_order_relaxed);
        delivering_.store(true, std::memory_order_release);
    }
    std::optional<double> micStartMs;
    const double frameMs = length * 1000.0 / kEngineRateHz;
    // A microphone started after a change heard its first frame then: the
    // frames before it came from the one before.
    if (!real_)
        if (const auto mic = host::GetAudioEndpointActivity(micId_))
            micStartMs = static_cast<double>(mic->runStartFrame) * 1000.0 / room_.Talker().rateHz -
                         static_cast<double>(framesBeforeCapture_) * frameMs;
    ++framesProcessed_;
    latency_.FrameProcessed(micStartMs, frameMs);
    // Cleaned in the party's own buffer; only the frame handed back is
    // allocated, once, at the length the capture encodes.
    cleaned_.assign(frame, frame + length);
    {
        std::lock_guard lock(echoMutex_);
        farEndClock_->Captured(host::ClockNowMs(), length);
        if (echo_) echoStatics_->ProcessNearEndFrame(echo_.Get(), length, cleaned_.data());
    }
    {
        std::lock_guard lock(micMutex_);
        if (real_) {
            // A real microphone's samples keep its own clock, not the
            // call's: its gap is timed by the frames' arrival. One started
            // again may take its time to deliver (a new null sink's monitor,
            // up to seconds); its first frame began a frame ago, and the
            // recording is silence up to there.
            const std::uint64_t nowMs =
                host::ClockNowMs() - startMs_.load(std::memory_order_relaxed);
            const auto heardMs =
                static_cast<std::uint64_t>(std::max(0.0, static_cast<double>(nowMs) - frameMs));
            if (padToFirstFrame_) PadMicLocked(heardMs * kEngineRateHz / 1000);
            padToFirstFrame_ = false;
            bool carries = false;
            for (std::uint32_t i = 0; i < length && !carries; ++i) carries = frame[i] != 0;
            if (realGapOpen_ && carries) {
                firstCarriedMs_ = heardMs;
                realGapOpen_ = false;
            }
            lastFrameMs_ = nowMs;
        }
        for (std::uint32_t i = 0; i < length; ++i) micRawNew_.push_back(frame[i] / 32768.0f);
        for (std::uint32_t i = 0; i < length; ++i) micCleanNew_.push_back(cleaned_[i] / 32768.0f);
    }
    const std::int16_t* handed = cleaned_.data();
    const std::uint32_t codecRate = CodecRate(options_.codecId);
    if (codecRate != kEngineRateHz) {
        // The converter's output carries over from frame to frame; the one
        // time it falls short, at the start, the frame begins with silence.
        toCodecRate_.Process(cleaned_.data(), length, upsampled_);
        length = length * codecRate / kEngineRateHz;
        if (upsampled_.size() < length)
            upsampled_.insert(upsampled_.begin(), length - upsampled_.size(), 0);
        handed = upsampled_.data();
    }
    auto* out = static_cast<std::int16_t*>(CoTaskMemAlloc(length * sizeof(std::int16_t)));
    if (!out) return E_OUTOFMEMORY;
    std::copy_n(handed, length, out);
    if (codecRate != kEngineRateHz)
        upsampled_.erase(upsampled_.begin(), upsampled_.begin() + length);
    latency_.EncoderInput(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed), out,
                          length);
    *resultLength = length;
    *result = out;
    return S_OK;
}

void CParty::FrameEncoded(const std::uint8_t* data, std::uint32_t length) {
    latency_.FrameSent(host::ClockNowMs());
    outgoing_->Send(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed), nextSequence_++,
                    data, length);
}

// On the render thread: 20 ms from the playout at the codec's rate,
// brought to 8 kHz, given to the canceller as far end, then written.
HRESULT CParty::DataRequested(IInspectable* render, std::int32_t sampleCount) {
    const std::uint32_t codecRate = CodecRate(options_.codecId);
    const auto asked = static_cast<std::int32_t>(static_cast<std::uint32_t>(sampleCount) *
                                                 codecRate / kEngineRateHz);
    std::uint32_t got = 0;
    std::int16_t* samples = nullptr;
    {
        std::lock_guard lock(playoutMutex_);
        if (!playout_) return S_OK;
        const HRESULT hr = playoutStatics_->GetAudio(playout_.Get(), asked, &got, &samples);
        if (FAILED(hr)) return hr;
        if (const auto values = StatisticsLocked()) {
            streamPlaying_ = streamPlaying_ || values->framesPlayed > 0;
            latency_.FramesLeft(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed),
                                values->framesHeld - framesHeld_, values->heldSumUs - heldSumUs_);
            framesHeld_ = values->framesHeld;
            heldSumUs_ = values->heldSumUs;
        }
    }
    // The converter's output carries over from block to block; a block it
    // has not filled yet plays silence where it falls short.
    latency_.PlayoutOutput(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed), samples,
                           got);
    toEngineRate_.Process(samples, got, converted_);
    CoTaskMemFree(samples);
    std::vector<std::int16_t>& block = block_;
    block.assign(static_cast<std::size_t>(sampleCount), 0);
    const std::size_t ready = std::min(block.size(), converted_.size());
    std::copy_n(converted_.begin(), ready, block.begin());
    converted_.erase(converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(ready));
    // The simulated devices tell their positions, as a real device's clock
    // would, and the loudspeaker what it holds: read once for both uses.
    std::optional<audio::EndpointActivity> mic, speaker;
    if (!real_) {
        mic = host::GetAudioEndpointActivity(micId_);
        speaker = host::GetAudioEndpointActivity(speakerId_);
    }
    // The canceller takes the far end at the microphone's pace, not the
    // loudspeaker's.
    {
        std::lock_guard lock(echoMutex_);
        if (echo_) {
            std::optional<CFarEndClock::TDevicePositions> positions;
            if (!real_) {
                // A capture packet is the endpoint's period of frames.
                const std::uint64_t packetFrames = std::uint64_t{room_.Talker().rateHz} *
                                                   audio::EndpointSpec{}.packetPeriodMs / 1000;
                if (mic && speaker)
                    positions = CFarEndClock::TDevicePositions{mic->framesAtDeviceClock,
                                                               speaker->framesAtDeviceClock,
                                                               room_.Talker().rateHz,
                                                               kSpeakerRateHz,
                                                               mic->overrunPackets * packetFrames,
                                                               speaker->glitchFrames};
            }
            const std::span<std::int16_t> far =
                farEndClock_->ForCanceller(host::ClockNowMs(), block, positions);
            echoStatics_->AddFarEndSamples(echo_.Get(), static_cast<std::uint32_t>(far.size()),
                                           far.data(), static_cast<std::int32_t>(far.size()));
        }
    }
    if (streamPlaying_ && speaker)
        latency_.BlockWritten(speaker->queuedFrames * 1000.0 / kSpeakerRateHz);
    return renderStatics_->WriteData(render, static_cast<std::uint32_t>(block.size() * 2),
                                     reinterpret_cast<std::uint8_t*>(block.data()), 0,
                                     static_cast<std::int32_t>(block.size() * 2), 0);
}

void CParty::PadMicLocked(std::uint64_t samples) {
    const std::uint64_t have = micSamples_ + micRawNew_.size();
    if (samples <= have) return;
    micRawNew_.insert(micRawNew_.end(), samples - have, 0.0f);
    micCleanNew_.insert(micCleanNew_.end(), samples - have, 0.0f);
}

void CParty::HarvestChangedSpeaker(std::vector<float>& played, std::uint64_t callMs) {
    playedFresh_.swap(speakerLast_);
    speakerLast_.clear();
    const std::uint64_t at = playedFrames_ + playedFresh_.size() / kSpeakerChannels;
    if (!speakerGone_ && !speakerPlaced_) {
        // A new loudspeaker's first frame goes where the call's time was
        // when it started.
        const auto activity = host::GetAudioEndpointActivity(speakerId_);
        if (activity && activity->startCalls > 0) {
            const std::uint64_t callFrame =
                startMs_.load(std::memory_order_relaxed) * kSpeakerRateHz / 1000;
            const std::uint64_t first =
                activity->runStartFrame - std::min(activity->runStartFrame, callFrame);
            if (first > at)
                playedFresh_.insert(playedFresh_.end(), (first - at) * kSpeakerChannels, 0.0f);
            const std::size_t drop =
                std::min<std::size_t>(played.size(), (at - std::min(at, first)) * kSpeakerChannels);
            played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(drop));
            speakerPlaced_ = true;
        }
    }
    if (speakerPlaced_) {
        playedFresh_.insert(playedFresh_.end(), played.begin(), played.end());
    } else {
        // None plays: silence on the call's timeline.
        const std::uint64_t due = callMs * kSpeakerRateHz / 1000;
        const std::uint64_t have = playedFrames_ + playedFresh_.size() / kSpeakerChannels;
        if (due > have)
            playedFresh_.insert(playedFresh_.end(), (due - have) * kSpeakerChannels, 0.0f);
    }
    Played(playedFresh_);
}

void CParty::MeasureGap(TDeviceFlow& flow, const float* samples, std::size_t count,
                        std::size_t step, std::uint64_t firstIndex, std::uint32_t rateHz) {
    const auto carries = [&](std::size_t i) {
        for (std::size_t c = 0; c < step; ++c)
            if (samples[i + c] != 0.0f) return true;
        return false;
    };
    if (!flow.gapOpen) {
        // Where the recording last carried something, for a gap to start from.
        for (std::size_t i = count / step; i-- > 0;) {
            if (!carries(i * step)) continue;
            flow.carriedUpTo = firstIndex + i + 1;
            break;
        }
        return;
    }
    // The gap is the silence around the removal: from the last sample that
    // carried something before it (what the device held then was lost with
    // it) to the first after it.
    TDeviceChange& change = result_.deviceChanges[*flow.gapOpen];
    const std::uint64_t removed = change.removedAtMs * rateHz / 1000;
    for (std::size_t i = 0; i < count / step; ++i) {
        const std::uint64_t index = firstIndex + i;
        if (!carries(i * step)) continue;
        if (index < removed) {
            flow.carriedUpTo = index + 1;
            continue;
        }
        change.gapMs = (index - std::min(index, flow.carriedUpTo)) * 1000 / rateHz;
        flow.carriedUpTo = index + 1;
        flow.gapOpen.reset();
        return;
    }
}

std::u16string CParty::DefaultId(bool capture) const {
    std::vector<host::EndpointDescription> endpoints;
    if (FAILED(host::ListAudioEndpoints(&endpoints))) return {};
    const auto flow = capture ? audio::EndpointFlow::Capture : audio::EndpointFlow::Render;
    // As the component chooses: the communications default; the capture
    // falls back on the default.
    for (const auto& e : endpoints)
        if (e.flow == flow && e.isCommunications) return e.id;
    if (capture)
        for (const auto& e : endpoints)
            if (e.flow == flow && e.isDefault) return e.id;
    return {};
}

namespace {

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

}  // namespace

void CParty::DeviceFailed(bool capture, std::uint32_t generation) {
    // The newest failure counts: a cancelled object's late report never
    // hides its successor's.
    std::atomic<std::uint32_t>& failed = flows_[capture ? 0 : 1].failed;
    std::uint32_t seen = failed.load(std::memory_order_relaxed);
    while (seen < generation &&
           !failed.compare_exchange_weak(seen, generation, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
}

void CParty::RemoveDevice(bool capture, std::uint64_t callMs, bool replace) {
    TDeviceFlow& flow = flows_[capture ? 0 : 1];
    std::u16string& id = capture ? micId_ : speakerId_;
    TDeviceChange change;
    change.capture = capture;
    change.device = Narrow(id);
    change.removedAtMs = callMs;
    if (capture) {
        std::lock_guard lock(micMutex_);
        micGone_ = true;
    } else {
        // What it played up to now is its last.
        std::vector<float> last = host::TakeRenderedFloat(id);
        const std::size_t dropped = speakerChanged_ ? 0 : std::min(dropSamples_, last.size());
        dropSamples_ -= dropped;
        speakerLast_.insert(speakerLast_.end(), last.begin() + static_cast<std::ptrdiff_t>(dropped),
                            last.end());
        speakerChanged_ = speakerGone_ = true;
    }
    host::RemoveAudioEndpoint(id);
    flow.change = result_.deviceChanges.size();
    flow.gapOpen = flow.change;
    result_.deviceChanges.push_back(std::move(change));
    flow.restartId = id;  // B with no new device keeps asking for its own
    if (!replace) return;
    // The party's next endpoint of the kind: tonvel-call-A-mic-2, and so on.
    const std::u16string added = std::u16string(u"tonvel-call-") + (index_ == 0 ? u'A' : u'B') +
                                 (capture ? u"-mic-" : u"-speaker-") +
                                 static_cast<char16_t>(u'2' + flow.endpointsAdded++);
    // The party's new device runs as fast and as irregularly as the one it
    // replaces; the stalls scripted were the old one's.
    audio::EndpointClock clock =
        capture ? options_.captureClock[index_] : options_.renderClock[index_];
    clock.stalls.clear();
    if (capture)
        AddMicrophone(added, clock);
    else
        AddLoudspeaker(added, clock);
    if (index_ == 0) {
        for (auto role : {host::AudioDeviceRole::Communications, host::AudioDeviceRole::Default})
            host::SetDefaultAudioEndpoint(
                capture ? audio::EndpointFlow::Capture : audio::EndpointFlow::Render, role, added);
    }
    flow.restartId = added;
}

std::optional<std::uint64_t> CParty::NextDeviceMs() const {
    std::optional<std::uint64_t> next;
    for (const TDeviceFlow& flow : flows_)
        if (flow.state == TDeviceFlow::EState::Waiting)
            next = std::min(next.value_or(flow.nextAttemptMs), flow.nextAttemptMs);
    return next;
}

void CParty::TendDevices(std::uint64_t callMs) {
    // The render first, as at the start: it is filling its device before
    // the capture's frames come.
    for (const bool capture : {false, true}) {
        TDeviceFlow& flow = flows_[capture ? 0 : 1];
        if (flow.state == TDeviceFlow::EState::Running) {
            if (flow.failed.load(std::memory_order_acquire) != flow.generation) continue;
            // The component said the object's device stopped: it is done.
            ComPtr<IInspectable>& object = capture ? capture_ : render_;
            if (capture)
                captureStatics_->Cancel(object.Get());
            else
                renderStatics_->Cancel(object.Get());
            retired_.push_back(std::move(object));
            if (!flow.change) {
                // Not one the call removed: the party hears of it now.
                TDeviceChange change;
                change.capture = capture;
                change.device = Narrow(capture ? micId_ : speakerId_);
                change.removedAtMs = callMs;
                flow.change = result_.deviceChanges.size();
                flow.gapOpen = flow.change;
                result_.deviceChanges.push_back(std::move(change));
                flow.restartId = capture ? micId_ : speakerId_;
                if (capture) {
                    std::lock_guard lock(micMutex_);
                    micGone_ = true;
                    // From the old microphone's last frame.
                    realGapStartMs_ = lastFrameMs_;
                    realGapOpen_ = real_;
                    firstCarriedMs_.reset();
                } else if (!real_) {
                    std::vector<float> last = host::TakeRenderedFloat(speakerId_);
                    speakerLast_.insert(speakerLast_.end(), last.begin(), last.end());
                    speakerChanged_ = speakerGone_ = true;
                }
            }
            if (real_ && !capture) {
                TDeviceChange& change = result_.deviceChanges[*flow.change];
                change.gapReason = "A's loudspeaker is a real one, not recorded";
                flow.gapOpen.reset();
            }
            flow.state = TDeviceFlow::EState::Waiting;
            flow.nextAttemptMs = callMs;
        }
        if (flow.state == TDeviceFlow::EState::Confirming) {
            // An object that started may still fail as its device opens (on
            // the real clock the component answers later): it runs once it
            // has gone an attempt's interval without failing.
            TDeviceChange& change = result_.deviceChanges[*flow.change];
            if (flow.failed.load(std::memory_order_acquire) == flow.generation) {
                RetireFailedAttempt(capture);
                NextAttempt(flow, change, flow.attemptMs + kRestartIntervalMs);
            } else if (callMs >= flow.attemptMs + kRestartIntervalMs) {
                Confirm(flow, change, capture);
            }
        }
        if (flow.state != TDeviceFlow::EState::Waiting || callMs < flow.nextAttemptMs) continue;
        TDeviceChange& change = result_.deviceChanges[*flow.change];
        ++change.attempts;
        flow.attemptMs = callMs;
        if (AttemptRestart(capture, callMs)) {
            flow.state = TDeviceFlow::EState::Confirming;
        } else {
            RetireFailedAttempt(capture);
            NextAttempt(flow, change, callMs + kRestartIntervalMs);
        }
    }
}

void CParty::NextAttempt(TDeviceFlow& flow, TDeviceChange& change, std::uint64_t atMs) {
    if (change.attempts >= kRestartAttempts) {
        flow.state = TDeviceFlow::EState::GaveUp;
        flow.change.reset();
        return;
    }
    flow.state = TDeviceFlow::EState::Waiting;
    flow.nextAttemptMs = atMs;
}

void CParty::Confirm(TDeviceFlow& flow, TDeviceChange& change, bool capture) {
    flow.state = TDeviceFlow::EState::Running;
    change.restartedAtMs = flow.attemptMs;
    change.newDevice = Narrow(capture ? micId_ : speakerId_);
    flow.change.reset();
}

// Not started, or stopped at once: cancelled, and the device gone again.
void CParty::RetireFailedAttempt(bool capture) {
    ComPtr<IInspectable>& object = capture ? capture_ : render_;
    if (object) {
        if (capture)
            captureStatics_->Cancel(object.Get());
        else
            renderStatics_->Cancel(object.Get());
        retired_.push_back(std::move(object));
    }
    if (capture) {
        std::lock_guard lock(micMutex_);
        micGone_ = true;
        padToFirstFrame_ = false;
    } else if (!real_) {
        speakerGone_ = true;
    }
}

// A new loudspeaker is a new echo path, and the canceller's alignment of its
// reference rests on the order of the calls since its start: the gap and the
// new device's first requests, which fill its buffer, leave the old
// canceller's reference out of step with the echo. A new canceller, started
// before the device as at the call's start, warms up and aligns afresh
// (measured over a minute's call with the change at 12 s: A's enhancement
// after start-up 18.6 dB kept, 41.7 dB started afresh). A new microphone
// shifts the echo only by its short gap, which the old canceller adapts to
// sooner than a new one converges (B's 22.9 dB kept, 12.1 dB afresh).
void CParty::RestartCanceller() {
    std::lock_guard lock(echoMutex_);
    if (echo_) echoStatics_->Cancel(echo_.Get());
    echo_ = nullptr;
    Check(echoStatics_->Start(echo_.Put()), "starting the echo canceller again");
}

// A new device's position starts again from its own start: the far end's
// pace is measured afresh against it.
void CParty::RestartFarEndClock() {
    std::lock_guard lock(echoMutex_);
    farEndClock_.emplace(kEngineRateHz);
}

bool CParty::AttemptRestart(bool capture, std::uint64_t callMs) {
    TDeviceFlow& flow = flows_[capture ? 0 : 1];
    ++flow.generation;
    if (!capture) RestartCanceller();
    RestartFarEndClock();
    const std::u16string id = index_ == 0 ? DefaultId(capture) : flow.restartId;
    bool started = false;
    HRESULT hr = S_OK;
    if (capture) {
        if (!real_) micId_ = id;
        {
            // The microphone's recording is silence up to now, and the new
            // one's frames come after it.
            std::lock_guard lock(micMutex_);
            PadMicLocked(callMs * kEngineRateHz / 1000);
            padToFirstFrame_ = real_;
        }
        // The room goes on from the call's time now.
        const std::uint32_t rate = room_.Talker().rateHz;
        const std::uint64_t offset = host::ClockNowMs() * rate / 1000 -
                                     startMs_.load(std::memory_order_relaxed) * rate / 1000;
        for (auto& [micId, cell] : micOffsets_)
            if (micId == id) cell->store(offset, std::memory_order_relaxed);
        framesBeforeCapture_ = framesProcessed_;
        hr = StartCaptureObject(&started);
        if (SUCCEEDED(hr) && started &&
            flow.failed.load(std::memory_order_acquire) != flow.generation)
            hr = captureStatics_->SetCodec(capture_.Get(), options_.codecId, options_.frameMs, 0);
    } else {
        if (!real_) {
            speakerId_ = id;
            speakerGone_ = false;
            speakerPlaced_ = false;
        }
        hr = StartRenderObject(&started);
    }
    const bool running =
        SUCCEEDED(hr) && started && flow.failed.load(std::memory_order_acquire) != flow.generation;
    if (!running) return false;
    if (capture) {
        std::lock_guard lock(micMutex_);
        micGone_ = false;
    }
    // A's default may have been set only as the component looked it up.
    if (real_) (capture ? micId_ : speakerId_) = id.empty() ? DefaultId(capture) : id;
    return true;
}

void CParty::FinishDeviceChanges(std::uint64_t durationMs) {
    // An object the call ended before its confirmation ran to the end.
    for (const bool capture : {false, true}) {
        TDeviceFlow& flow = flows_[capture ? 0 : 1];
        if (flow.state == TDeviceFlow::EState::Confirming &&
            flow.failed.load(std::memory_order_acquire) != flow.generation)
            Confirm(flow, result_.deviceChanges[*flow.change], capture);
    }
    for (TDeviceFlow& flow : flows_) {
        if (!flow.gapOpen) continue;
        // Never carried again: to the call's end.
        TDeviceChange& change = result_.deviceChanges[*flow.gapOpen];
        const std::uint32_t rateHz = &flow == &flows_[0] ? kEngineRateHz : kSpeakerRateHz;
        std::uint64_t from =
            std::min<std::uint64_t>(change.removedAtMs, flow.carriedUpTo * 1000 / rateHz);
        if (real_ && &flow == &flows_[0]) {
            std::lock_guard lock(micMutex_);
            from = std::min<std::uint64_t>(change.removedAtMs, realGapStartMs_);
        }
        change.gapMs = durationMs - std::min(durationMs, from);
        flow.gapOpen.reset();
    }
}

double CParty::SendFilterMs() const {
    return toCodecRate_.OutputLatency() * 1000.0 / CodecRate(options_.codecId);
}

double CParty::ReceiveFilterMs() const {
    return toEngineRate_.OutputLatency() * 1000.0 / kEngineRateHz;
}

std::optional<double> CParty::PlayoutHeldMs() {
    const auto values = RawStatistics();
    if (!values) return std::nullopt;
    return tool::PlayoutHeldMs(values->framesHeld, values->heldSumUs);
}

void CParty::Quality(std::int32_t quality) {
    std::lock_guard lock(qualityMutex_);
    quality_.emplace_back(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed), quality);
}

void CParty::Error(HSTRING message) {
    std::lock_guard lock(qualityMutex_);
    std::uint32_t n = 0;
    const char16* raw = WindowsGetStringRawBuffer(message, &n);
    errors_.append(raw, raw + n).append(u"\n");
}

void CParty::ReserveLogs(std::size_t packets) {
    latency_.Reserve(packets);
    talking_.Reserve(packets);
    const std::size_t seconds = options_.durationMs / 1000 + 1;
    echoMeter_.Reserve(seconds);
    mouthToEar_.Reserve(seconds);
}

std::size_t CParty::KeptBytes() {
    std::size_t bytes =
        (result_.micRaw.capacity() + result_.micClean.capacity() + result_.talker.capacity() +
         micRawFresh_.capacity() + micCleanFresh_.capacity() + saidFresh_.capacity() +
         playedFresh_.capacity()) *
        sizeof(float);
    bytes += result_.loudspeaker.KeptBytes() + room_.KeptBytes() + latency_.KeptBytes() +
             echoMeter_.KeptBytes() + mouthToEar_.KeptBytes() + talking_.KeptBytes();
    {
        std::lock_guard lock(micMutex_);
        bytes += (micRawNew_.capacity() + micCleanNew_.capacity()) * sizeof(float);
    }
    std::lock_guard lock(qualityMutex_);
    return bytes + quality_.size() * sizeof quality_[0];
}

std::uint64_t CParty::AwaitFirstFrame(const std::atomic<bool>* stop) {
    constexpr auto kFirstFrameLimit = std::chrono::seconds(10);
    const auto limit = std::chrono::steady_clock::now() + kFirstFrameLimit;
    while (!delivering_.load(std::memory_order_acquire)) {
        if (stop && stop->load()) return host::ClockNowMs();
        if (std::chrono::steady_clock::now() >= limit)
            throw std::runtime_error("A's microphone delivered nothing in " +
                                     std::to_string(kFirstFrameLimit.count()) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return startMs_.load(std::memory_order_relaxed);
}

std::vector<std::pair<std::uint64_t, std::int32_t>> CParty::QualityReports() {
    std::lock_guard lock(qualityMutex_);
    return quality_;
}

std::u16string CParty::Errors() {
    std::lock_guard lock(qualityMutex_);
    return errors_;
}

HRESULT CCaptureListener::ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length,
                                       std::int16_t* frame, std::uint32_t* resultLength,
                                       std::int16_t** result) {
    return party_->ProcessFrame(length, frame, resultLength, result);
}
HRESULT CCaptureListener::FrameEncoded(IInspectable*, IInspectable*, std::uint32_t dataLength,
                                       std::uint8_t* data, std::int32_t) {
    party_->FrameEncoded(data, dataLength);
    return S_OK;
}
HRESULT CCaptureListener::ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) {
    party_->Error(message);
    party_->DeviceFailed(true, generation_);
    return S_OK;
}
HRESULT CRenderListener::DataRequested(IInspectable* render, IInspectable*,
                                       std::int32_t sampleCount) {
    return party_->DataRequested(render, sampleCount);
}
HRESULT CRenderListener::ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) {
    party_->Error(message);
    party_->DeviceFailed(false, generation_);
    return S_OK;
}
HRESULT CQualityListener::ReportQuality(std::int32_t quality) {
    party_->Quality(quality);
    return S_OK;
}

}  // namespace tonvel::tool
