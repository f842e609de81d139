// A call between two parties, A and B, in one process, each a full user of
// the component through its ABI: its own microphone and loudspeaker on the
// simulated backend (A on the default endpoints, B by device id), capture
// with the chosen codec, each frame through the party's echo canceller, the
// encoded frames over a transport (the simulated network) into the other
// party's playout, and the loudspeaker pulling its audio from that playout
// and feeding the canceller's far end. Each microphone hears its own talker,
// the echo of its own loudspeaker through a small room, and optional noise.
// On the virtual clock the same options give the same bytes.
//
// A live call runs on the real clock instead, and party A is the user at the
// machine: its capture and render take the current backend's default
// devices, with no talker file and no simulated room; B stays simulated.
//
// The call's parts: call_party (one user of the component), call_room (what
// a microphone hears), call_transport and call_network (what carries the
// packets), call_measures (the figures taken from the recordings),
// call_resampler (the sample rates between them), call_audio (the WAV
// files), call_report (the report). This pair is the loop: the clock, the
// order of events in each step, the progress, a live call's start; and the
// call's options and results.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tonvel/client.h>

#include "platform/host/audio_endpoints.h"
#include "tools/tonvel/call_figures.h"
#include "tools/tonvel/call_latency.h"
#include "tools/tonvel/call_levels.h"
#include "tools/tonvel/call_network.h"
#include "tools/tonvel/call_page.h"
#include "tools/tonvel/call_rtp.h"
#include "tools/tonvel/call_transport.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {

// A party's devices going away in the middle of the call: the microphone
// or the loudspeaker removed at that call time (none: kept), and whether a
// new endpoint appears at once in its place (for A the new default, for B
// an id of its own); with none the party keeps trying and the call goes on
// one way.
struct TDeviceRemovals {
    std::optional<std::uint32_t> removeCaptureAtMs, removeRenderAtMs;
    bool newDefaultAppears = true;
};

struct TCallOptions {
    std::int32_t codecId = 9;
    std::int32_t frameMs = 20;
    std::uint32_t durationMs = 30000;
    std::string talkers[2];    // WAV files; the microphone takes their format
    TNetworkModel network[2];  // A to B, B to A
    bool echoPath = true;
    std::uint32_t echoDelayMs = 50;
    double echoGainDb = -6.0;
    std::optional<double> noiseDbfs;  // none: no noise
    std::uint32_t seed = 1;
    // The media as plain RTP (--plain-rtp); else SRTP, with keys drawn from
    // the seed (a simulated call keeps no secret, and its bytes repeat).
    bool plainRtp = false;
    // Each party's microphone and loudspeaker clocks (0: A), as its
    // simulated endpoints are given them; a stall's atMs counts from the
    // call's start, not the tick source's.
    audio::EndpointClock captureClock[2], renderClock[2];
    bool realtime = false;
    bool progress = false;  // a one-line display on stderr
    bool live = false;      // the real clock, A on the real default devices
    // The folder the call writes its WAV files into as it goes (each
    // party's loudspeaker and cleaned microphone); empty: none written.
    std::string wavFolder;
    // The whole recordings in the results (TPartyResult), for tests that
    // look at the audio itself; a call keeps only what its measures read.
    bool keepRecordings = false;
    // Diagnostics: every so many ms of a call on the virtual clock, the
    // process's memory on stderr; 0: never.
    std::uint32_t memoryEveryMs = 0;
    TDeviceRemovals deviceRemovals[2];  // A, B
    // A live call ends early, cleanly, once this is set (from a signal handler).
    const std::atomic<bool>* stop = nullptr;
};

// The receiving playout over one interval of the call.
struct TPlayoutSample {
    std::uint64_t ms = 0;
    std::uint64_t waitingFrames = 0;  // the playout's own count of frames not at their turn yet
    double delayMs = -1;  // mean playout delay of the frames buffered in the interval; -1: none
    // In the interval.
    std::uint64_t lateFrames = 0;
    std::uint64_t concealedChunks = 0;
    std::uint64_t scaledFrames = 0;
};

// What one direction carried, A to B or B to A.
struct TDirectionResult {
    TNetworkLog network;
    std::uint64_t packetsReceived = 0;  // put into the receiving playout
    std::uint64_t packetsInFlight = 0;  // still on the way when the call ended
    std::vector<std::pair<std::uint64_t, std::int32_t>> quality;        // ms, score
    std::vector<std::pair<std::uint64_t, std::uint32_t>> packetDelays;  // send ms, network delay
    int mouthToEarMs = -1;  // the median of mouthToEar; -1 when not measured
    TMouthToEar mouthToEar;
    // Whether the far loudspeaker carried any of the talker's speech; none
    // when that cannot be told (the talker did not speak, a live call).
    std::optional<bool> speechCarried;
    std::string speechCarriedReason;
    // The receiving playout's statistics at the end of the call; none when it
    // did not answer them.
    std::optional<TPlayoutFigures> playout;
    std::vector<TPlayoutSample> playoutOverTime;
    TLatencyBudget latency;  // where the mouth-to-ear delay goes
    // The RTP sessions' figures: the sender's (what it sent, and the
    // receiver's view of it through RTCP) and the receiver's (what arrived:
    // its statistics and drops). None when the call carried no RTP (the
    // caller's own transports), and then the reason.
    std::optional<TRtpFigures> rtpSender, rtpReceiver;
    std::string rtpReason;
};

// One device of a party that went away, and the party's restart on another.
struct TDeviceChange {
    bool capture = true;            // the microphone; else the loudspeaker
    std::string device;             // the endpoint that went away
    std::string newDevice;          // the one the restart found; empty: none
    std::uint64_t removedAtMs = 0;  // call time; unscripted: when the party heard of it
    std::optional<std::uint64_t> restartedAtMs;  // the attempt that started; none: none did
    std::uint32_t attempts = 0;
    // From the removal to the first sample the device's own recording (the
    // microphone as captured, the loudspeaker as played) carried again; to
    // the call's end when it never did. None: that recording is not kept (a
    // real loudspeaker).
    std::optional<std::uint64_t> gapMs;
    std::string gapReason;  // why not measured
};

// The party's echo canceller's reference at one moment of the call.
struct TReferenceSample {
    std::uint64_t ms = 0;
    std::int32_t fillBytes = 0;            // far end queued for the near end
    std::int32_t deficitBytes = 0;         // read as zeros, not made up yet
    std::uint32_t resynchronisations = 0;  // since the start
};

struct TPartyResult {
    std::uint32_t micRateHz = 0;  // 0: a real device's, not known to the call
    std::uint16_t micChannels = 0;
    // What the talker said, mono at 8 kHz, on the call's timeline; in a live
    // call A's is what its microphone captured.
    std::vector<float> talker;
    CSpeakerLevels loudspeaker;  // as played; none for a real loudspeaker
    // The page's envelopes of the talker, the loudspeaker's channel 0 and
    // the cleaned microphone, taken as they came.
    CWaveColumns talkerColumns, loudspeakerColumns, micCleanColumns;
    std::vector<float> micRaw;     // 8 kHz, as captured, before the canceller
    std::vector<float> micClean;   // 8 kHz, after the canceller
    std::optional<double> erleDb;  // after start-up, over far-end single talk (echo.erleDb)
    TEchoFigures echo;
    std::vector<TDeviceChange> deviceChanges;  // in the order they happened
    // Every 100 ms of the call; empty when the canceller does not answer.
    std::vector<TReferenceSample> referenceOverTime;
    // What the simulated microphone and loudspeaker counted by the call's
    // end; none for a real device.
    std::optional<audio::EndpointActivity> micActivity, speakerActivity;
};

struct TCallResult {
    TPartyResult parties[2];
    TDirectionResult directions[2];
    std::uint32_t durationMs = 0;  // a live call's as it ran
    bool stoppedEarly = false;     // a live call stopped before its duration
    bool canUnload = false;
};

// The engine's side of both parties: 20 ms frames at 8 kHz, what capture
// cuts and render asks; the simulated loudspeakers' format.
inline constexpr std::uint32_t kEngineRateHz = 8000;
inline constexpr std::uint32_t kFrameSamples = 160;
inline constexpr std::uint32_t kSpeakerRateHz = 48000;
inline constexpr std::uint16_t kSpeakerChannels = 2;
// On the virtual clock the renders run this long before the call's time
// starts: a render fills its device's 80 ms in its first 90 ms.
inline constexpr std::uint32_t kRenderLeadMs = 100;

// A party whose device stopped starts it again on the call's clock: at once,
// then every kRestartIntervalMs, at most kRestartAttempts times.
inline constexpr std::uint32_t kRestartAttempts = 10;
inline constexpr std::uint32_t kRestartIntervalMs = 100;
// What a device change may cost in audio beyond the time the restart took.
inline constexpr std::uint32_t kDeviceGapAllowanceMs = 1000;

// The longest lag mouth to ear searches from party `direction`'s talker
// (0: A to B): the network's longest delay, as configured, and the second
// past it that the playout, the converters and the devices take.
std::uint32_t MouthToEarLagMs(const TCallOptions& options, int direction);

// Throws std::runtime_error for what the run cannot do (an input the
// microphone cannot take, a start the component refused, a live call asked
// for on the virtual clock).
TCallResult RunCall(const TCallOptions& options, const client::Library& library);
// The same over the given transports instead of the simulated network of
// `options.network`. On the virtual clock a transport must tell its next
// arrival (ICallTransport::NextArrivalMs), which the clock runs to.
TCallResult RunCall(const TCallOptions& options, const client::Library& library,
                    ICallTransport& aToB, ICallTransport& bToA);
// The simulated call's RTP sessions (SSRCs, first numbers, keys all drawn
// from `options.seed`) with the media over the given links instead of the
// simulated network: what RunCall(options, library) does over its own, for
// a test that puts a link of its own between the sessions. The RTCP goes
// over the simulated network of `options.network`.
TCallResult RunRtpCall(const TCallOptions& options, const client::Library& library,
                       ICallTransport& aToB, ICallTransport& bToA);
// The seeds of the simulated network's directions, media and RTCP (0: A to B).
std::uint32_t MediaSeed(const TCallOptions& options, int direction);
std::uint32_t RtcpSeed(const TCallOptions& options, int direction);

}  // namespace tonvel::tool
