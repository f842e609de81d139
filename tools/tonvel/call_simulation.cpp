#include "tools/tonvel/call_simulation.h"
#include "tools/common/process_memory.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <tonvel/native_audio.h>

#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tools/tonvel/call_measures.h"
#include "tools/tonvel/call_network.h"
#include "tools/tonvel/call_party.h"
#include "tools/tonvel/call_room.h"
#include "tools/tonvel/call_rtp.h"

namespace tonvel::tool {

namespace {

constexpr std::uint32_t kHarvestMs = 10;
constexpr std::uint32_t kSampleMs = 100;  // the report's figures over time
// Mouth to ear looks this far past the network's longest delay: the
// playout's delay, the converters and the devices.
constexpr std::uint32_t kBeyondNetworkMs = 1000;

// The longest delay a direction's network gives a packet, as configured.
std::uint32_t LongestNetworkMs(const TNetworkModel& model) {
    if (model.traceDelaysMs.empty()) return model.delayMs + model.jitterMs;
    std::uint32_t longest = 0;
    for (const auto& delay : model.traceDelaysMs)
        if (delay) longest = std::max(longest, *delay);
    return longest;
}

// The call's RTP, when it carries it: each party's session, and the RTCP
// each sends to the other over a link of its own (0: from A).
struct TCallRtp {
    CRtpSession* sessions[2] = {};
    ICallTransport* rtcp[2] = {};
};

// On the virtual clock the host has work only at these moments: the next
// packet arrival in either direction, as its transport tells it (counting
// the packets not sent yet), the next harvest (the samples and the progress
// fall on harvests), the next memory reading, the next RTCP report or
// arrival, the end. Running the clock
// straight there wakes the platform threads at the same deadlines in the
// same order as a millisecond at a time would, and the host works at the
// same moments: the same bytes, in a fraction of the steps.
std::uint64_t NextDueMs(std::uint64_t ms, const TCallOptions& options,
                        ICallTransport* const (&transports)[2],
                        std::optional<std::uint64_t> deviceMs,
                        std::optional<std::uint64_t> rtcpMs) {
    static_assert(kSampleMs % kHarvestMs == 0);
    const std::uint64_t endMs = options.durationMs;
    std::uint64_t next = std::min<std::uint64_t>(endMs, (ms / kHarvestMs + 1) * kHarvestMs);
    if (options.memoryEveryMs != 0)
        next =
            std::min<std::uint64_t>(next, (ms / options.memoryEveryMs + 1) * options.memoryEveryMs);
    for (ICallTransport* transport : transports)
        if (const auto arrival = transport->NextArrivalMs(ms))
            next = std::min(next, std::max(ms + 1, *arrival));
    // A device removed, or a party's next attempt to start one again.
    if (deviceMs) next = std::min(next, std::max(ms + 1, *deviceMs));
    if (rtcpMs) next = std::min(next, std::max(ms + 1, *rtcpMs));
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

// The call on the host thread: the two parties over the two transports,
// stepped through the call's time. Each step in the same order: arrivals
// into the receiving playouts, the RTCP (arrivals, then the reports due, A's
// before B's), the harvest of what the loudspeakers played, the playouts'
// figures, the progress line, the memory reading.
class CCallLoop {
public:
    CCallLoop(const TCallOptions& options, const client::Library& library, TTalker (&talkers)[2],
              ICallTransport* aToB, ICallTransport* bToA, const TCallRtp* rtp)
        : options_(options),
          live_(options.live),
          transports_{aToB, bToA},
          rtp_(rtp),
          a_(0, options, library, std::move(talkers[0])),
          b_(1, options, library, std::move(talkers[1])) {}

    // On the virtual clock the call's length is known: the logs that grow
    // with it (a few tens of bytes per packet) take their room up front, so
    // that they never copy themselves while growing and leave the copies'
    // old room behind in the heap.
    void ReserveLogs() {
        const std::size_t packets =
            options_.durationMs / static_cast<std::uint32_t>(std::max(1, options_.frameMs)) + 100;
        for (CParty* party : parties_) party->ReserveLogs(packets);
        for (ICallTransport* transport : transports_) transport->ReserveLog(packets);
        for (auto& packetDelays : received_) packetDelays.reserve(packets);
        for (auto& samples : playoutSamples_) samples.reserve(options_.durationMs / kSampleMs + 1);
        for (CParty* party : parties_)
            party->Result().referenceOverTime.reserve(options_.durationMs / kSampleMs + 1);
    }

    // The endpoints, then A, then B. On the virtual clock both renders run
    // ahead first, and the call's time starts with the captures. Live, it
    // starts with A's first frame, and B with it. What does not start is
    // undone before the exception leaves.
    void Start() {
        for (CParty* party : parties_) party->OpenRecordings();
        for (CParty* party : parties_) party->AddEndpoints();
        try {
            if (!live_) {
                for (CParty* party : parties_) party->StartRender();
                host::RunVirtualClockFor(kRenderLeadMs);
            }
        } catch (...) {
            Undo();
            throw;
        }
        startMs_ = host::ClockNowMs();
        for (CParty* party : parties_) party->SetStart(startMs_);
        try {
            a_.Start(transports_[0]);
            if (live_) b_.SetStart(startMs_ = a_.AwaitFirstFrame(options_.stop));
            b_.Start(transports_[1]);
        } catch (...) {
            Undo();
            throw;
        }
    }

    // A start that failed: what did start stops and is released.
    void Undo() {
        for (CParty* party : parties_) party->Stop();
        Settle(live_);
        host::WaitForWorkItems();
        for (CParty* party : parties_) party->Release();
    }

    // Until the call's duration, or live a stop.
    void Run() {
        const auto wallStart = std::chrono::steady_clock::now();
        // The host's steps: live, every millisecond of the real clock; on the
        // virtual clock, straight from one moment the host has work to the
        // next.
        const std::uint64_t loopStartMs = host::ClockNowMs();
        for (std::uint64_t ms = 0;;) {
            if (live_) {
                ++ms;
                std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(ms));
                callMs_ =
                    std::min<std::uint64_t>(host::ClockNowMs() - startMs_, options_.durationMs);
            } else {
                if (ms >= options_.durationMs) break;
                ms = NextDueMs(ms, options_, transports_, NextDeviceMs(), NextRtcpMs(ms));
                host::RunVirtualClockUntil(loopStartMs + ms);
                callMs_ = ms;
            }
            Deliver();
            StepRtcp();
            if (ms % kHarvestMs == 0) Harvest();
            Devices();
            if (ms % kSampleMs == 0) {
                SamplePlayouts();
                for (CParty* party : parties_) party->SampleReference(callMs_);
            }
            if (options_.progress && ms % 100 == 0) PrintProgress();
            if (options_.memoryEveryMs != 0 && ms % options_.memoryEveryMs == 0)
                PrintMemory("tonvel call", callMs_, KeptBytes());
            if (!live_ && options_.realtime)
                std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(ms));
            if (live_) {
                if (options_.stop && options_.stop->load()) {
                    stoppedEarly_ = callMs_ < options_.durationMs;
                    break;
                }
                if (callMs_ >= options_.durationMs) break;
            }
        }
        if (options_.progress) std::fputc('\n', stderr);
    }

    // Stops the parties, takes their last audio, measures, and releases the
    // component's objects.
    TCallResult Finish() {
        for (CParty* party : parties_) party->Stop();
        Settle(live_);
        host::WaitForWorkItems();
        Harvest();
        for (CParty* party : parties_) party->FinishDeviceChanges(callMs_);
        for (CParty* party : parties_) party->CommitRecordings();

        TCallResult result;
        result.durationMs = static_cast<std::uint32_t>(callMs_);
        result.stoppedEarly = stoppedEarly_;
        for (CParty* party : parties_) party->CollectActivity();
        for (int i = 0; i < 2; ++i) Collect(i, result);
        for (int i = 0; i < 2; ++i) Measure(i, result);
        for (int i = 0; i < 2; ++i) Budget(i, result);
        for (CParty* party : parties_) party->Release();
        for (int i = 0; i < 2; ++i) result.parties[i] = std::move(parties_[i]->Result());
        return result;
    }

private:
    // What each party played and heard since the last harvest, into the
    // recordings and the measures.
    void Harvest() {
        for (CParty* party : parties_) party->Harvest(callMs_);
        for (int i = 0; i < 2; ++i) parties_[i]->FarPlayed(parties_[1 - i]->Played());
    }

    // The devices the call removes now, then each party's care of those
    // that stopped.
    void Devices() {
        for (int i = 0; i < 2; ++i) {
            const TDeviceRemovals& removals = options_.deviceRemovals[i];
            for (const bool capture : {false, true}) {
                const auto& at = capture ? removals.removeCaptureAtMs : removals.removeRenderAtMs;
                bool& done = removed_[i][capture ? 0 : 1];
                if (!at || done || callMs_ < *at) continue;
                parties_[i]->RemoveDevice(capture, callMs_, removals.newDefaultAppears);
                done = true;
            }
        }
        for (CParty* party : parties_) party->TendDevices(callMs_);
    }

    // The next removal due, or a party's next attempt.
    std::optional<std::uint64_t> NextDeviceMs() const {
        std::optional<std::uint64_t> next;
        const auto take = [&next](std::optional<std::uint64_t> ms) {
            if (ms) next = std::min(next.value_or(*ms), *ms);
        };
        for (int i = 0; i < 2; ++i) {
            const TDeviceRemovals& removals = options_.deviceRemovals[i];
            if (removals.removeCaptureAtMs && !removed_[i][0]) take(*removals.removeCaptureAtMs);
            if (removals.removeRenderAtMs && !removed_[i][1]) take(*removals.removeRenderAtMs);
            take(parties_[i]->NextDeviceMs());
        }
        return next;
    }

    // Each packet arrived in either direction, into the receiving playout.
    void Deliver() {
        for (int direction = 0; direction < 2; ++direction) {
            for (TPacket& packet : transports_[direction]->TakeArrivals(callMs_)) {
                received_[direction].emplace_back(
                    packet.sentMs, static_cast<std::uint32_t>(packet.arrivalMs - packet.sentMs));
                parties_[1 - direction]->Receive(packet);
                ++packetsDelivered_;
            }
        }
    }

    // The RTCP arrived from either party, then each party's report if due.
    // The reports' NTP times are the call's own clock: both parties share it.
    void StepRtcp() {
        if (rtp_ == nullptr) return;
        for (int from = 0; from < 2; ++from)
            for (const TPacket& packet : rtp_->rtcp[from]->TakeArrivals(callMs_))
                rtp_->sessions[1 - from]->TakeRtcp(
                    packet.arrivalMs, VirtualNtpTime(packet.arrivalMs), packet.payload);
        for (int from = 0; from < 2; ++from) {
            CRtpSession& session = *rtp_->sessions[from];
            if (callMs_ < session.NextRtcpMs()) continue;
            const std::vector<std::uint8_t> report =
                session.MakeRtcp(callMs_, VirtualNtpTime(callMs_));
            if (!report.empty())
                rtp_->rtcp[from]->Send(callMs_, rtcpSequence_[from]++, report.data(),
                                       report.size());
        }
    }

    // The next RTCP report due, or arrival.
    std::optional<std::uint64_t> NextRtcpMs(std::uint64_t ms) const {
        if (rtp_ == nullptr) return std::nullopt;
        std::uint64_t next = UINT64_MAX;
        for (int i = 0; i < 2; ++i) {
            next = std::min(next, rtp_->sessions[i]->NextRtcpMs());
            if (const auto arrival = rtp_->rtcp[i]->NextArrivalMs(ms))
                next = std::min(next, *arrival);
        }
        return next;
    }

    // Each direction's playout over the last interval.
    void SamplePlayouts() {
        for (int direction = 0; direction < 2; ++direction) {
            const auto now = parties_[1 - direction]->RawStatistics();
            if (!now) continue;
            auto& last = lastStatistics_[direction];
            playoutSamples_[direction].push_back(PlayoutSample(callMs_, *now, last));
            last = now;
        }
    }

    void PrintProgress() {
        const auto reports = b_.QualityReports();
        std::fprintf(stderr,
                     "\rtonvel call: %5.1f s of %.1f s, %llu packets delivered, quality %s   ",
                     static_cast<double>(callMs_) / 1000.0, options_.durationMs / 1000.0,
                     static_cast<unsigned long long>(packetsDelivered_),
                     reports.empty() ? "-" : std::to_string(reports.back().second).c_str());
    }

    // What the call holds by design: it grows with the call.
    std::size_t KeptBytes() {
        std::size_t kept = 0;
        for (int i = 0; i < 2; ++i) {
            kept += parties_[i]->KeptBytes();
            if (rtp_ != nullptr) kept += rtp_->rtcp[i]->KeptBytes();
            kept += received_[i].size() * sizeof received_[i][0] + transports_[i]->KeptBytes() +
                    playoutSamples_[i].size() * sizeof(TPlayoutSample) +
                    parties_[i]->Result().referenceOverTime.size() * sizeof(TReferenceSample);
        }
        return kept;
    }

    // Party `i`'s talker and direction `i` (from party `i`), as recorded.
    void Collect(int i, TCallResult& result) {
        CParty& near = *parties_[i];
        TPartyResult& party = near.Result();
        near.FinishMeasures(result.durationMs);
        if (!(live_ && i == 0)) {
            party.micRateHz = near.Talker().rateHz;
            party.micChannels = near.Talker().channels;
        }
        TDirectionResult& direction = result.directions[i];
        direction.network = transports_[i]->Log();
        direction.packetsReceived = received_[i].size();
        direction.packetsInFlight = transports_[i]->InFlight();
        direction.packetDelays = std::move(received_[i]);
        direction.quality = parties_[1 - i]->QualityReports();
        direction.playout = parties_[1 - i]->PlayoutStatistics();
        direction.playoutOverTime = std::move(playoutSamples_[i]);
        if (rtp_ != nullptr) {
            direction.rtpSender = rtp_->sessions[i]->Figures();
            direction.rtpReceiver = rtp_->sessions[1 - i]->Figures();
        } else {
            direction.rtpReason = "the call ran over transports of its caller's, without RTP";
        }
        const std::u16string errors = near.Errors();
        if (!errors.empty()) {
            std::string narrow(errors.begin(), errors.end());
            std::fprintf(stderr, "tonvel call: party %c heard: %s", i == 0 ? 'A' : 'B',
                         narrow.c_str());
        }
    }

    // Party `i`'s canceller, and mouth to ear and the speech carried from
    // party `i`, once both parties are collected.
    void Measure(int i, TCallResult& result) {
        TPartyResult& near = parties_[i]->Result();
        TDirectionResult& direction = result.directions[i];
        const char* names[2] = {"A", "B"};
        const std::string talker = names[i], listener = names[1 - i];
        // Live, A's loudspeaker is a real one, not recorded: A's canceller and
        // what A heard of B are not measurable. Nor is A to B: no file says
        // when A talked, and a real microphone's samples keep its own clock,
        // not the call's.
        if (live_ && i == 0) {
            near.echo.farSingleTalkNeededMs = kFarSingleTalkNeededMs;
            near.echo.erleReason = "A's loudspeaker is a real one, not recorded";
            near.echo.doubleTalkReason = near.echo.erleReason;
            direction.mouthToEar.minCorrelation = kMinMouthToEarCorrelation;
            direction.mouthToEar.reason =
                "A talked into a real microphone: no file says when, on the call's clock";
        } else {
            near.echo = parties_[i]->MeasuredEcho();
            if (live_) {
                direction.mouthToEar.minCorrelation = kMinMouthToEarCorrelation;
                direction.mouthToEar.reason = "A's loudspeaker is a real one, not recorded";
            } else {
                direction.mouthToEar = parties_[i]->MeasuredMouthToEar();
            }
        }
        near.erleDb = near.echo.erleDb;
        TMouthToEar& mouthToEar = direction.mouthToEar;
        // Nothing of the talker reached the far end (a delay longer than the
        // call): whatever the far loudspeaker played, it was not this talker.
        if (!live_ && direction.packetsReceived == 0) {
            TMouthToEar none;
            none.secondsWithSpeech = mouthToEar.secondsWithSpeech;
            none.minCorrelation = kMinMouthToEarCorrelation;
            none.reason = "no packet arrived";
            mouthToEar = std::move(none);
        }
        direction.mouthToEarMs = mouthToEar.medianMs ? *mouthToEar.medianMs : -1;
        if (live_) {
            direction.speechCarriedReason = "not measured in a live call";
        } else if (mouthToEar.secondsWithSpeech == 0) {
            direction.speechCarriedReason = talker + " did not speak";
        } else if (mouthToEar.secondsMeasured > 0) {
            direction.speechCarried = true;
        } else if (direction.packetsReceived == 0 || mouthToEar.secondsCovered > 0) {
            direction.speechCarried = false;
            direction.speechCarriedReason = listener + "'s loudspeaker carried none of " + talker +
                                            "'s speech: " + mouthToEar.reason;
        } else {
            // Its speech could not be checked for all the lags searched: a
            // second heard later than the recording goes is no failure.
            direction.speechCarriedReason =
                talker +
                " spoke only so near the end that the speech could still have been on "
                "the way";
        }
    }

    // Direction `i`'s latency budget, from what both parties saw.
    void Budget(int i, TCallResult& result) {
        CParty& sender = *parties_[i];
        CParty& receiver = *parties_[1 - i];
        const TPartyResult& near = sender.Result();
        const std::vector<bool> talking = sender.TalkingFrames();
        const auto frameMs = static_cast<std::uint64_t>(std::max(1, options_.frameMs));
        const auto spoken = [&](std::uint64_t sentMs) {
            // The frame sent then was heard a frame or two before.
            const std::uint64_t frame = sentMs / frameMs;
            for (std::uint64_t back = 1; back <= 3 && back <= frame; ++back)
                if (frame - back < talking.size() && talking[frame - back]) return true;
            return false;
        };
        result.directions[i].latency = LatencyBudget(
            sender.Latency(), receiver.Latency(), receiver.PlayoutHeldMs(),
            CancellerDelayMs(near.micRaw, near.micClean, kEngineRateHz, 2.0 * options_.frameMs),
            sender.SendFilterMs() + receiver.ReceiveFilterMs(),
            live_ ? std::function<bool(std::uint64_t)>() : spoken);
        TLatencyBudget& budget = result.directions[i].latency;
        if (budget.networkMs && budget.playoutMs)
            AddCodecDelay(budget, CodecDelayMs(sender.Latency(), receiver.Latency(),
                                               CodecRate(options_.codecId),
                                               *budget.networkMs + *budget.playoutMs));
    }

    const TCallOptions& options_;
    const bool live_;
    ICallTransport* const transports_[2];  // A to B, B to A
    const TCallRtp* const rtp_;            // none: the call carries no RTP
    std::uint16_t rtcpSequence_[2] = {};   // the RTCP links' own numbering
    CParty a_, b_;
    CParty* const parties_[2] = {&a_, &b_};
    std::uint64_t startMs_ = 0;  // on the host's clock
    // The call's time: on the virtual clock the ticks themselves; live, the
    // real clock's milliseconds since the start, whatever the ticks' pace.
    std::uint64_t callMs_ = 0;
    bool stoppedEarly_ = false;
    bool removed_[2][2] = {};  // per party, the capture and the render removed
    std::uint64_t packetsDelivered_ = 0;
    // Per direction, each packet given to the receiver: when it was sent,
    // and how long it took.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> received_[2];
    std::optional<NativeAudio::TPlayoutStatistics> lastStatistics_[2];
    std::vector<TPlayoutSample> playoutSamples_[2];
};

}  // namespace

std::uint32_t MouthToEarLagMs(const TCallOptions& options, int direction) {
    // A lag longer than the call fits no second of it.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(LongestNetworkMs(options.network[direction]), options.durationMs) +
        kBeyondNetworkMs);
}

namespace {

TCallResult RunLoop(const TCallOptions& options, const client::Library& library,
                    ICallTransport& aToB, ICallTransport& bToA, const TCallRtp* rtp) {
    const bool live = options.live;
    TTalker talkers[2] = {live ? LiveTalker() : LoadTalker(options.talkers[0]),
                          LoadTalker(options.talkers[1])};
    if (options.echoPath && options.echoDelayMs < 2 * kHarvestMs)
        throw std::runtime_error("the echo delay must be at least " +
                                 std::to_string(2 * kHarvestMs) + " ms");
    if (live &&
        (options.deviceRemovals[0].removeCaptureAtMs || options.deviceRemovals[0].removeRenderAtMs))
        throw std::runtime_error("a live A's devices are real ones: the call cannot remove them");
    if (live && host::IsVirtualClock())
        throw std::runtime_error("a live call runs on the real clock, and the clock is virtual");

    if (!live) host::UseVirtualClock(1000);
    host::RemoveAllAudioEndpoints();
    TCallResult result;
    {
        auto call = std::make_unique<CCallLoop>(options, library, talkers, &aToB, &bToA, rtp);
        try {
            if (!live) call->ReserveLogs();
            call->Start();
        } catch (...) {
            host::RemoveAllAudioEndpoints();
            if (!live) host::UseRealClock();
            throw;
        }
        try {
            call->Run();
        } catch (...) {
            // A recording that could not be written ends the call.
            call->Undo();
            host::RemoveAllAudioEndpoints();
            if (!live) host::UseRealClock();
            throw;
        }
        result = call->Finish();
    }
    host::RemoveAllAudioEndpoints();
    if (!live) host::UseRealClock();
    result.canUnload = library.CanUnloadNow() == S_OK;
    return result;
}

// The session of each party, from the call's seed: its SSRC (none zero,
// the two apart), its first sequence number and timestamp, its RTCP draws,
// and a key per direction, each drawn in that order from one generator.
// The simulated call needs no secret: its keys are bytes of the seed, so
// that its packets are the same bytes every run. std::mt19937's output is
// the same in every standard library.
std::array<TRtpSessionConfig, 2> SessionConfigs(const TCallOptions& options) {
    std::mt19937 random(options.seed ^ 0x52545021u);
    std::array<TRtpSessionConfig, 2> configs;
    std::uint32_t ssrcs[2] = {};
    for (int i = 0; i < 2; ++i) {
        do {
            ssrcs[i] = static_cast<std::uint32_t>(random());
        } while (ssrcs[i] == 0 || (i == 1 && ssrcs[1] == ssrcs[0]));
    }
    for (int i = 0; i < 2; ++i) {
        TRtpSessionConfig& config = configs[static_cast<std::size_t>(i)];
        config.localSsrc = ssrcs[i];
        config.remoteSsrc = ssrcs[1 - i];
        config.codecId = options.codecId;
        config.frameMs = static_cast<std::uint32_t>(std::max(1, options.frameMs));
        config.firstSequence = static_cast<std::uint16_t>(random());
        config.firstTimestamp = static_cast<std::uint32_t>(random());
        config.rtcpSeed = static_cast<std::uint32_t>(random());
    }
    if (options.plainRtp) return configs;
    for (int direction = 0; direction < 2; ++direction) {
        std::array<std::uint8_t, kSrtpKeySaltBytes> bytes{};
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random() >> 24);
        const CSrtpMasterKey key = CSrtpMasterKey::FromBytes(bytes);
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        configs[static_cast<std::size_t>(direction)].sendKey = key;
        configs[static_cast<std::size_t>(1 - direction)].receiveKey = key;
    }
    return configs;
}

}  // namespace

TCallResult RunCall(const TCallOptions& options, const client::Library& library,
                    ICallTransport& aToB, ICallTransport& bToA) {
    return RunLoop(options, library, aToB, bToA, nullptr);
}

std::uint32_t MediaSeed(const TCallOptions& options, int direction) {
    return options.seed * 2 + 1 + static_cast<std::uint32_t>(direction);
}

// Apart from the media's: the RTCP's draws leave the media's fate, and so
// the recordings, as they were without it.
std::uint32_t RtcpSeed(const TCallOptions& options, int direction) {
    return (options.seed * 2 + 1 + static_cast<std::uint32_t>(direction)) ^ 0x52544350u;
}

TCallResult RunRtpCall(const TCallOptions& options, const client::Library& library,
                       ICallTransport& aToB, ICallTransport& bToA) {
    const std::array<TRtpSessionConfig, 2> configs = SessionConfigs(options);
    CRtpSession a(configs[0]), b(configs[1]);
    CRtpTransport media[2] = {{a, b, aToB}, {b, a, bToA}};
    CSimulatedTransport rtcpAToB(options.network[0], RtcpSeed(options, 0));
    CSimulatedTransport rtcpBToA(options.network[1], RtcpSeed(options, 1));
    TCallRtp rtp;
    rtp.sessions[0] = &a;
    rtp.sessions[1] = &b;
    rtp.rtcp[0] = &rtcpAToB;
    rtp.rtcp[1] = &rtcpBToA;
    return RunLoop(options, library, media[0], media[1], &rtp);
}

TCallResult RunCall(const TCallOptions& options, const client::Library& library) {
    CSimulatedTransport aToB(options.network[0], MediaSeed(options, 0));
    CSimulatedTransport bToA(options.network[1], MediaSeed(options, 1));
    return RunRtpCall(options, library, aToB, bToA);
}

}  // namespace tonvel::tool
