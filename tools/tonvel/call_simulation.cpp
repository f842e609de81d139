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
#include "tools/tonvel/call_party.h"
#include "tools/tonvel/call_room.h"
#include "tools/tonvel/call_transport.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {

namespace {

constexpr std::uint32_t kHarvestMs = 10;
constexpr std::uint32_t kSampleMs = 100;  // the report's figures over time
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
