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
    explicit CCaptureListener(CParty* party) : party_(party) {}
    HRESULT ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length, std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) override;
    HRESULT FrameEncoded(IInspectable*, IInspectable*, std::uint32_t dataLength, std::uint8_t* data,
                         std::int32_t length) override;
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override;

private:
    CParty* party_;
};

class CRenderListener final
    : public client::InspectableImplements<CRenderListener, IRenderListener> {
public:
    explicit CRenderListener(CParty* party) : party_(party) {}
    HRESULT DataRequested(IInspectable* render, IInspectable*, std::int32_t sampleCount) override;
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override;

private:
    CParty* party_;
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
    audio::EndpointSpec mic;
    mic.clock = onTicks(options_.captureClock[index_]);
    mic.id = micId_;
    mic.flow = audio::EndpointFlow::Capture;
    mic.format = host::FloatFormat(room_.Talker().rateHz, room_.Talker().channels);
    mic.signal = audio::CaptureSignal::Callback(
        [this](std::uint64_t first, float* frames, std::uint32_t count) {
            room_.Fill(first, frames, count);
        });
    Check(host::AddAudioEndpoint(mic), "adding the microphone");
    audio::EndpointSpec speaker;
    speaker.id = speakerId_;
    speaker.flow = audio::EndpointFlow::Render;
    speaker.format = host::FloatFormat(kSpeakerRateHz, kSpeakerChannels);
    speaker.clock = onTicks(options_.renderClock[index_]);
    Check(host::AddAudioEndpoint(speaker), "adding the loudspeaker");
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

    renderListener_ = client::Make<CRenderListener>(this);
    bool started = false;
    if (index_ == 0) {
        Check(renderStatics_->Start(renderListener_.Get(), nullptr, render_.Put(), &started),
              "starting the render");
    } else {
        client::String id(speakerId_);
        Check(renderStatics_->StartWithDeviceId(renderListener_.Get(), nullptr, render_.Put(),
                                                id.Get(), &started),
              "starting the render");
    }
    if (!started) throw std::runtime_error("the render did not start");
    if (!options_.live) host::WaitUntilQuiet();
}

void CParty::Start(ICallTransport* outgoing) {
    outgoing_ = outgoing;
    StartRender();

    captureListener_ = client::Make<CCaptureListener>(this);
    bool started = false;
    if (index_ == 0) {
        Check(captureStatics_->Start(captureListener_.Get(), nullptr, capture_.Put(), nullptr,
                                     kFrameSamples, &started),
              "starting the capture");
    } else {
        client::String id(micId_);
        Check(captureStatics_->StartWithDeviceId(captureListener_.Get(), nullptr, capture_.Put(),
                                                 nullptr, kFrameSamples, id.Get(), &started),
              "starting the capture");
    }
    if (!started) throw std::runtime_error("the capture did not start");
    // The activation and the thread it starts settle into their first wait
    // before anything else starts: the order in which the threads' waits
    // begin decides who goes first at a shared deadline, so it must not
    // depend on how fast each thread got there. A live call has no such
    // order to keep.
    if (!options_.live) host::WaitUntilQuiet();
    Check(captureStatics_->SetCodec(capture_.Get(), options_.codecId, options_.frameMs, 0),
          "choosing the codec");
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
    if (echo_) echoStatics_->Cancel(echo_.Get());
    echo_ = nullptr;
    capture_ = nullptr;
    render_ = nullptr;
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
    {
        std::lock_guard lock(micMutex_);
        micRawFresh_.swap(micRawNew_);
        micCleanFresh_.swap(micCleanNew_);
        micRawNew_.clear();
        micCleanNew_.clear();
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
    if (!real_)
        if (const auto mic = host::GetAudioEndpointActivity(micId_))
            micStartMs = static_cast<double>(mic->runStartFrame) * 1000.0 / room_.Talker().rateHz;
    latency_.FrameProcessed(micStartMs, length * 1000.0 / kEngineRateHz);
    // Cleaned in the party's own buffer; only the frame handed back is
    // allocated, once, at the length the capture encodes.
    cleaned_.assign(frame, frame + length);
    farEndClock_.Captured(host::ClockNowMs(), length);
    if (echo_) echoStatics_->ProcessNearEndFrame(echo_.Get(), length, cleaned_.data());
    {
        std::lock_guard lock(micMutex_);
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
    // The canceller takes the far end at the microphone's pace, not the
    // loudspeaker's.
    if (echo_) {
        // The simulated devices tell their positions, as a real device's
        // clock would.
        std::optional<CFarEndClock::TDevicePositions> positions;
        if (!real_) {
            const auto mic = host::GetAudioEndpointActivity(micId_);
            const auto speaker = host::GetAudioEndpointActivity(speakerId_);
            // A capture packet is the endpoint's period of frames.
            const std::uint64_t packetFrames =
                std::uint64_t{room_.Talker().rateHz} * audio::EndpointSpec{}.packetPeriodMs / 1000;
            if (mic && speaker)
                positions = CFarEndClock::TDevicePositions{mic->framesAtDeviceClock,
                                                           speaker->framesAtDeviceClock,
                                                           room_.Talker().rateHz,
                                                           kSpeakerRateHz,
                                                           mic->overrunPackets * packetFrames,
                                                           speaker->glitchFrames};
        }
        const std::span<std::int16_t> far =
            farEndClock_.ForCanceller(host::ClockNowMs(), block, positions);
        echoStatics_->AddFarEndSamples(echo_.Get(), static_cast<std::uint32_t>(far.size()),
                                       far.data(), static_cast<std::int32_t>(far.size()));
    }
    if (streamPlaying_ && !real_)
        if (const auto speaker = host::GetAudioEndpointActivity(speakerId_))
            latency_.BlockWritten(speaker->queuedFrames * 1000.0 / kSpeakerRateHz);
    return renderStatics_->WriteData(render, static_cast<std::uint32_t>(block.size() * 2),
                                     reinterpret_cast<std::uint8_t*>(block.data()), 0,
                                     static_cast<std::int32_t>(block.size() * 2), 0);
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
    return S_OK;
}
HRESULT CRenderListener::DataRequested(IInspectable* render, IInspectable*,
                                       std::int32_t sampleCount) {
    return party_->DataRequested(render, sampleCount);
}
HRESULT CRenderListener::ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) {
    party_->Error(message);
    return S_OK;
}
HRESULT CQualityListener::ReportQuality(std::int32_t quality) {
    party_->Quality(quality);
    return S_OK;
}

}  // namespace tonvel::tool
