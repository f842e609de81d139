#include "tools/tonvel/call_simulation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_measures.h"
#include "tools/tonvel/call_network.h"
#include "tools/tonvel/call_room.h"
#include "tools/tonvel/call_transport.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {

namespace {

using NativeAudio::ICaptureListener;
using NativeAudio::IPlayoutInstance;
using NativeAudio::IRenderListener;

constexpr std::uint32_t kHarvestMs = 10;
constexpr std::uint32_t kSampleMs = 100;  // the report's figures over time
void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed (0x%08X)", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

class CParty;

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

class CParty {
public:
    CParty(int index, const TCallOptions& options, const client::Library& library, TTalker talker)
        : index_(index),
          real_(options.live && index == 0),
          options_(options),
          library_(library),
          room_(index, options, std::move(talker)) {
        const char16_t letter = index == 0 ? u'A' : u'B';
        micId_ = std::u16string(u"tonvel-call-") + letter + u"-mic";
        speakerId_ = std::u16string(u"tonvel-call-") + letter + u"-speaker";
    }

    void AddEndpoints() {
        if (real_) return;  // the backend's own devices
        audio::EndpointSpec mic;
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
        Check(host::AddAudioEndpoint(speaker), "adding the loudspeaker");
        if (index_ == 0) {
            for (auto role :
                 {host::AudioDeviceRole::Communications, host::AudioDeviceRole::Default}) {
                host::SetDefaultAudioEndpoint(audio::EndpointFlow::Capture, role, micId_);
                host::SetDefaultAudioEndpoint(audio::EndpointFlow::Render, role, speakerId_);
            }
        }
    }

    void Start(ICallTransport* outgoing) {
        outgoing_ = outgoing;
        captureStatics_ =
            library_.GetStatics<NativeAudio::ICaptureStatics>(NativeAudio::kClassCapture);
        renderStatics_ =
            library_.GetStatics<NativeAudio::IRenderStatics>(NativeAudio::kClassRender);
        playoutStatics_ =
            library_.GetStatics<NativeAudio::IPlayoutStatics>(NativeAudio::kClassPlayout);
        echoStatics_ = library_.GetStatics<NativeAudio::IEchoCancellerStatics>(
            NativeAudio::kClassEchoCanceller);

        Check(echoStatics_->Start(echo_.Put()), "starting the echo canceller");
        qualityListener_ = client::Make<CQualityListener>(this);
        Check(playoutStatics_->Start(
                  qualityListener_.Get(), static_cast<std::int32_t>(CodecRate(options_.codecId)),
                  options_.codecId, false, options_.frameMs, nullptr, playout_.Put()),
              "starting the playout");
        if (!playout_) throw std::runtime_error("the playout did not start");

        captureListener_ = client::Make<CCaptureListener>(this);
        bool started = false;
        if (index_ == 0) {
            Check(captureStatics_->Start(captureListener_.Get(), nullptr, capture_.Put(), nullptr,
                                         kFrameSamples, &started),
                  "starting the capture");
        } else {
            client::String id(micId_);
            Check(
                captureStatics_->StartWithDeviceId(captureListener_.Get(), nullptr, capture_.Put(),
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

        renderListener_ = client::Make<CRenderListener>(this);
        started = false;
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

    void Stop() {
        if (capture_) captureStatics_->Cancel(capture_.Get());
        if (render_) renderStatics_->Cancel(render_.Get());
    }

    void Release() {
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
    }

    // The raw counts now, for the figures over time; none before the
    // playout exists.
    std::optional<NativeAudio::TPlayoutStatistics> RawStatistics() {
        std::lock_guard lock(playoutMutex_);
        ComPtr<NativeAudio::IPlayoutStatistics> statistics;
        NativeAudio::TPlayoutStatistics values{};
        if (!playout_ || FAILED(playout_.As(&statistics)) || !statistics ||
            FAILED(statistics->GetStatistics(&values)))
            return std::nullopt;
        return values;
    }

    // Before Release: what the playout did over the whole call.
    std::optional<TPlayoutFigures> PlayoutStatistics() {
        const auto values = RawStatistics();
        if (!values) return std::nullopt;
        return PlayoutFigures(*values);
    }

    // On the host thread, while every platform thread waits.
    void Receive(const TPacket& packet) {
        std::lock_guard lock(playoutMutex_);
        std::vector<std::uint8_t> data = packet.payload;
        if (data.empty()) return;
        playoutStatics_->PutFrame(playout_.Get(), static_cast<std::uint32_t>(data.size()),
                                  data.data(), static_cast<std::int32_t>(data.size()),
                                  packet.sequence);
    }

    // What the loudspeaker played since the last harvest becomes the
    // recording and, through the room, the echo the microphone will hear.
    void Harvest() {
        if (real_) return;  // a real loudspeaker is heard by the room it is in
        std::vector<float> played = host::TakeRenderedFloat(speakerId_);
        result_.loudspeaker.insert(result_.loudspeaker.end(), played.begin(), played.end());
        room_.Hear(result_.loudspeaker);
    }

    // On the capture thread: the frame goes through the canceller in place.
    HRESULT ProcessFrame(std::uint32_t length, const std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) {
        if (real_ && !delivering_.load(std::memory_order_relaxed)) {
            startMs_.store(host::ClockNowMs(), std::memory_order_relaxed);
            delivering_.store(true, std::memory_order_release);
        }
        auto* out = static_cast<std::int16_t*>(CoTaskMemAlloc(length * sizeof(std::int16_t)));
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, frame, length * sizeof(std::int16_t));
        for (std::uint32_t i = 0; i < length; ++i) result_.micRaw.push_back(frame[i] / 32768.0f);
        if (echo_) echoStatics_->ProcessNearEndFrame(echo_.Get(), length, out);
        for (std::uint32_t i = 0; i < length; ++i) result_.micClean.push_back(out[i] / 32768.0f);
        *resultLength = length;
        *result = out;
        return S_OK;
    }

    void FrameEncoded(const std::uint8_t* data, std::uint32_t length) {
        outgoing_->Send(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed),
                        nextSequence_++, data, length);
    }

    // On the render thread: 20 ms from the playout at the codec's rate,
    // brought to 8 kHz, given to the canceller as far end, then written.
    HRESULT DataRequested(IInspectable* render, std::int32_t sampleCount) {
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
        }
        std::vector<std::int16_t> block(static_cast<std::size_t>(sampleCount), 0);
        for (std::size_t i = 0; i < block.size() && got > 0; ++i) {
            const std::size_t source =
                std::min<std::size_t>(i * codecRate / kEngineRateHz, got - 1);
            block[i] = samples[source];
        }
        CoTaskMemFree(samples);
        if (echo_)
            echoStatics_->AddFarEndSamples(echo_.Get(), static_cast<std::uint32_t>(block.size()),
                                           block.data(), static_cast<std::int32_t>(block.size()));
        return renderStatics_->WriteData(render, static_cast<std::uint32_t>(block.size() * 2),
                                         reinterpret_cast<std::uint8_t*>(block.data()), 0,
                                         static_cast<std::int32_t>(block.size() * 2), 0);
    }

    void Quality(std::int32_t quality) {
        std::lock_guard lock(qualityMutex_);
        quality_.emplace_back(host::ClockNowMs() - startMs_.load(std::memory_order_relaxed),
                              quality);
    }
    void Error(HSTRING message) {
        std::lock_guard lock(qualityMutex_);
        std::uint32_t n = 0;
        const char16* raw = WindowsGetStringRawBuffer(message, &n);
        errors_.append(raw, raw + n).append(u"\n");
    }

    // On the virtual clock the call's length is known: its recordings take
    // their room up front (with the second the threads run on after the
    // stop), so that they never copy themselves while growing. An hour's
    // loudspeaker is 1.4 GB, which a doubling copy would need twice.
    void ReserveRecordings(std::uint64_t durationMs) {
        const std::uint64_t ms = durationMs + 1000;
        result_.micRaw.reserve(ms * kEngineRateHz / 1000);
        result_.micClean.reserve(ms * kEngineRateHz / 1000);
        if (real_) return;
        result_.loudspeaker.reserve(ms * kSpeakerRateHz / 1000 * kSpeakerChannels);
        room_.Reserve(ms);
    }

    // What the party holds by design for the outputs and the echo: it grows
    // with the call. While the platform threads wait.
    std::size_t KeptBytes() {
        std::size_t bytes =
            (result_.micRaw.size() + result_.micClean.size() + result_.loudspeaker.size()) *
            sizeof(float);
        bytes += room_.KeptBytes();
        std::lock_guard lock(qualityMutex_);
        return bytes + quality_.size() * sizeof quality_[0];
    }

    void SetStart(std::uint64_t startMs) { startMs_.store(startMs, std::memory_order_relaxed); }

    // Live, on the host thread: waits for A's first frame and answers its
    // time, from which the call counts. A sound server may hold a source's
    // first data back well after the stream started (an idle null sink works
    // 2 s ahead, and its monitor records nothing until that block is used up);
    // that wait is the device's, not the call's. A stop ends it early; a
    // microphone that delivers nothing for as long fails the call.
    std::uint64_t AwaitFirstFrame(const std::atomic<bool>* stop) {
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
    TPartyResult& Result() { return result_; }
    const TTalker& Talker() const { return room_.Talker(); }
    std::vector<std::pair<std::uint64_t, std::int32_t>> QualityReports() {
        std::lock_guard lock(qualityMutex_);
        return quality_;
    }
    std::u16string Errors() {
        std::lock_guard lock(qualityMutex_);
        return errors_;
    }

private:
    int index_;
    bool real_;  // on the backend's default devices, not simulated ones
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
    ComPtr<CCaptureListener> captureListener_;
    ComPtr<CRenderListener> renderListener_;
    ComPtr<CQualityListener> qualityListener_;
    ComPtr<IInspectable> capture_, render_, echo_;
    std::mutex playoutMutex_;  // the application's rule: one call on a playout at a time
    ComPtr<IPlayoutInstance> playout_;

    std::mutex qualityMutex_;
    std::vector<std::pair<std::uint64_t, std::int32_t>> quality_;
    std::u16string errors_;
    TPartyResult result_;
};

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

// On the virtual clock the host has work only at these moments: the next
// packet arrival in either direction, as its transport tells it (counting
// the packets not sent yet), the next harvest (the samples and the progress
// fall on harvests), the next memory reading, the end. Running the clock straight there wakes the
// platform threads at the same deadlines in the same order as a millisecond at a time would, and
// the host works at the same moments: the same bytes, in a fraction of the
// steps.
std::uint64_t NextDueMs(std::uint64_t ms, const TCallOptions& options,
                        ICallTransport* const (&transports)[2]) {
    static_assert(kSampleMs % kHarvestMs == 0);
    const std::uint64_t endMs = options.durationMs;
    std::uint64_t next = std::min<std::uint64_t>(endMs, (ms / kHarvestMs + 1) * kHarvestMs);
    if (options.memoryEveryMs != 0)
        next =
            std::min<std::uint64_t>(next, (ms / options.memoryEveryMs + 1) * options.memoryEveryMs);
    for (ICallTransport* transport : transports)
        if (const auto arrival = transport->NextArrivalMs(ms))
            next = std::min(next, std::max(ms + 1, *arrival));
    return next;
}

// After the stop, the threads finish what they were doing: on the virtual
// clock by running it, on the real one by waiting as long.
void Settle(bool live) {
    if (live)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    else
        host::RunVirtualClockFor(100);
}

// A live party A has no talker file: what its microphone hears is the talker.
TTalker LiveTalker() {
    TTalker talker;
    talker.rateHz = kEngineRateHz;
    talker.channels = 1;
    return talker;
}

}  // namespace

TCallResult RunCall(const TCallOptions& options, const client::Library& library) {
    const bool live = options.live;
    TTalker talkers[2] = {live ? LiveTalker() : LoadTalker(options.talkers[0]),
                          LoadTalker(options.talkers[1])};
    if (options.echoPath && options.echoDelayMs < 2 * kHarvestMs)
        throw std::runtime_error("the echo delay must be at least " +
                                 std::to_string(2 * kHarvestMs) + " ms");
    if (live && host::IsVirtualClock())
        throw std::runtime_error("a live call runs on the real clock, and the clock is virtual");

    if (!live) host::UseVirtualClock(1000);
    host::RemoveAllAudioEndpoints();
    CSimulatedTransport simulated[2] = {{options.network[0], options.seed * 2 + 1},
                                        {options.network[1], options.seed * 2 + 2}};
    ICallTransport* const transports[2] = {&simulated[0], &simulated[1]};
    // Per direction, each packet given to the receiver: when it was sent,
    // and how long it took.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> received[2];
    auto a = std::make_unique<CParty>(0, options, library, std::move(talkers[0]));
    auto b = std::make_unique<CParty>(1, options, library, std::move(talkers[1]));
    CParty* parties[2] = {a.get(), b.get()};
    std::optional<NativeAudio::TPlayoutStatistics> lastStatistics[2];
    std::vector<TPlayoutSample> playoutSamples[2];
    if (!live) {
        // Before anything starts: a call too long for the memory is refused
        // now rather than ended by the system hours into it.
        try {
            for (CParty* party : parties) party->ReserveRecordings(options.durationMs);
            const std::size_t packets =
                options.durationMs / static_cast<std::uint32_t>(std::max(1, options.frameMs)) + 100;
            for (auto& packetDelays : received) packetDelays.reserve(packets);
            for (auto& samples : playoutSamples)
                samples.reserve(options.durationMs / kSampleMs + 1);
        } catch (const std::bad_alloc&) {
            host::UseRealClock();
            char text[200];
            std::snprintf(text, sizeof text,
                          "a call of %.0f s keeps about %.1f GB of recordings in memory, more "
                          "than this machine can give",
                          options.durationMs / 1000.0, options.durationMs * 1.1e-6);
            throw std::runtime_error(text);
        }
    }
    for (CParty* party : parties) party->AddEndpoints();
    std::uint64_t startMs = host::ClockNowMs();
    for (CParty* party : parties) party->SetStart(startMs);
    try {
        parties[0]->Start(transports[0]);
        // Live, B starts with the call: once A's microphone delivers.
        if (live) parties[1]->SetStart(startMs = parties[0]->AwaitFirstFrame(options.stop));
        parties[1]->Start(transports[1]);
    } catch (...) {
        for (CParty* party : parties) party->Stop();
        Settle(live);
        host::WaitForWorkItems();
        for (CParty* party : parties) party->Release();
        host::RemoveAllAudioEndpoints();
        if (!live) host::UseRealClock();
        throw;
    }

    const auto wallStart = std::chrono::steady_clock::now();
    std::uint64_t packetsDelivered = 0;
    // The call's time: on the virtual clock the ticks themselves; live, the
    // real clock's milliseconds since the start, whatever the ticks' pace.
    std::uint64_t callMs = 0;
    bool stoppedEarly = false;
    // The host's steps: live, every millisecond of the real clock; on the
    // virtual clock, straight from one moment the host has work to the next.
    const std::uint64_t loopStartMs = host::ClockNowMs();
    for (std::uint64_t ms = 0;;) {
        if (live) {
            ++ms;
            std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(ms));
            callMs = std::min<std::uint64_t>(host::ClockNowMs() - startMs, options.durationMs);
        } else {
            if (ms >= options.durationMs) break;
            ms = NextDueMs(ms, options, transports);
            host::RunVirtualClockUntil(loopStartMs + ms);
            callMs = ms;
        }
        for (int direction = 0; direction < 2; ++direction) {
            for (const TPacket& packet : transports[direction]->TakeArrivals(callMs)) {
                received[direction].emplace_back(
                    packet.sentMs, static_cast<std::uint32_t>(packet.arrivalMs - packet.sentMs));
                parties[1 - direction]->Receive(packet);
                ++packetsDelivered;
            }
        }
        if (ms % kHarvestMs == 0)
            for (CParty* party : parties) party->Harvest();
        if (ms % kSampleMs == 0) {
            // Each direction's playout over the last interval: the mean
            // playout delay of the frames it buffered, and the frames waiting.
            for (int direction = 0; direction < 2; ++direction) {
                const auto now = parties[1 - direction]->RawStatistics();
                if (!now) continue;
                auto& last = lastStatistics[direction];
                playoutSamples[direction].push_back(PlayoutSample(callMs, *now, last));
                last = now;
            }
        }
        if (options.progress && ms % 100 == 0) {
            const auto reports = parties[1]->QualityReports();
            std::fprintf(stderr,
                         "\rtonvel call: %5.1f s of %.1f s, %llu packets delivered, quality %s   ",
                         static_cast<double>(callMs) / 1000.0, options.durationMs / 1000.0,
                         static_cast<unsigned long long>(packetsDelivered),
                         reports.empty() ? "-" : std::to_string(reports.back().second).c_str());
        }
        if (options.memoryEveryMs != 0 && ms % options.memoryEveryMs == 0) {
            std::size_t kept = 0;
            for (int i = 0; i < 2; ++i) {
                kept += parties[i]->KeptBytes();
                kept += received[i].size() * sizeof received[i][0] + transports[i]->KeptBytes() +
                        playoutSamples[i].size() * sizeof(TPlayoutSample);
            }
            PrintMemory("tonvel call", callMs, kept);
        }
        if (!live && options.realtime)
            std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(ms));
        if (live) {
            if (options.stop && options.stop->load()) {
                stoppedEarly = callMs < options.durationMs;
                break;
            }
            if (callMs >= options.durationMs) break;
        }
    }
    if (options.progress) std::fputc('\n', stderr);

    for (CParty* party : parties) party->Stop();
    Settle(live);
    host::WaitForWorkItems();
    for (CParty* party : parties) party->Harvest();

    TCallResult result;
    result.durationMs = static_cast<std::uint32_t>(callMs);
    result.stoppedEarly = stoppedEarly;
    for (int i = 0; i < 2; ++i) {
        TPartyResult& party = parties[i]->Result();
        if (live && i == 0) {
            // The user talked into a real microphone: what it captured, for
            // the report's chart.
            party.talker = party.micRaw;
            party.talker.resize(static_cast<std::size_t>(result.durationMs) * kEngineRateHz / 1000,
                                0.0f);
        } else {
            party.micRateHz = parties[i]->Talker().rateHz;
            party.micChannels = parties[i]->Talker().channels;
            party.talker = TalkerAt8k(parties[i]->Talker(), result.durationMs);
        }
        result.directions[i].network = transports[i]->Log();
        result.directions[i].packetsReceived = received[i].size();
        result.directions[i].packetsInFlight = transports[i]->InFlight();
        result.directions[i].packetDelays = received[i];
        result.directions[i].quality = parties[1 - i]->QualityReports();
        result.directions[i].playout = parties[1 - i]->PlayoutStatistics();
        result.directions[i].playoutOverTime = std::move(playoutSamples[i]);
        const std::u16string errors = parties[i]->Errors();
        if (!errors.empty()) {
            std::string narrow(errors.begin(), errors.end());
            std::fprintf(stderr, "tonvel call: party %c heard: %s", i == 0 ? 'A' : 'B',
                         narrow.c_str());
        }
    }
    for (int i = 0; i < 2; ++i) {
        TPartyResult& near = parties[i]->Result();
        // Live, A's loudspeaker is a real one, not recorded: A's canceller and
        // what A heard of B are not measurable. Nor is A to B: no file says
        // when A talked, and a real microphone's samples keep its own clock,
        // not the call's.
        if (live) {
            result.directions[i].mouthToEarMs = -1;
            near.erleDb = i == 0 ? std::nullopt : EchoReturnLossEnhancement(near);
            continue;
        }
        near.erleDb = EchoReturnLossEnhancement(near);
        // Nothing of the talker reached the far end (a delay longer than the
        // call): whatever the far loudspeaker played, it was not this talker.
        if (result.directions[i].packetsReceived == 0) {
            result.directions[i].mouthToEarMs = -1;
            continue;
        }
        result.directions[i].mouthToEarMs =
            MouthToEarMs(near.talker, parties[1 - i]->Result().loudspeaker);
    }
    for (CParty* party : parties) party->Release();
    for (int i = 0; i < 2; ++i) result.parties[i] = std::move(parties[i]->Result());
    a.reset();
    b.reset();
    host::RemoveAllAudioEndpoints();
    if (!live) host::UseRealClock();
    result.canUnload = library.CanUnloadNow() == S_OK;
    return result;
}

}  // namespace tonvel::tool
