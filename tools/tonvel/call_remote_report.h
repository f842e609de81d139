// What one party of a call across processes measured, and its report:
// report.json in the output folder, written under a temporary name and
// renamed once whole, beside the party's WAV files. Two parties' reports
// are laid side by side by their wall-clock start.
//
// Invariant: no key and no invitation goes into the result or the report;
// the protection is named, never shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_latency.h"
#include "tools/tonvel/call_rtp.h"
#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

enum class ERemoteEnd { Duration, Goodbye, Interrupt, Silence };
const char* RemoteEndName(ERemoteEnd end);  // "duration", "bye", "interrupt", "silence"

struct TRemoteCallResult {
    bool listener = true;
    std::uint64_t wallClockStartUnixMs = 0;  // when the call's time began
    std::string local, peer;                 // "addr:port" of the media; peer empty: never known
    bool secured = true;
    std::int32_t codecId = 9;
    std::uint32_t frameMs = 20;
    bool live = false;
    std::uint64_t durationMs = 0;
    ERemoteEnd endedBy = ERemoteEnd::Duration;
    bool mediaReceived = false;  // a packet accepted
    std::uint32_t silenceTimeoutMs = 0;

    TRtpFigures rtp;  // the session's: received, sent, RTCP
    // Datagrams the session never saw: cut by the system (larger than UDP
    // carries), or from another source than the peer once it was known.
    std::uint64_t oversized = 0, wrongSource = 0;
    std::uint64_t controlOversized = 0, controlWrongSource = 0;
    std::uint64_t packetsPut = 0;        // into the playout
    std::uint64_t framesBeforePeer = 0;  // encoded before the peer was known, not sent
    std::uint64_t sendFailures = 0;      // datagrams the system did not take
    bool goodbyeSent = false, goodbyeReceived = false;

    std::optional<TPlayoutFigures> playout;
    TPartyResult party;  // the canceller's figures, the devices
    // The latency parts this side can see (see the report's keys).
    std::optional<double> captureMs, playoutMs, renderQueueMs, cancellerMs;
    double sendConvertersMs = 0, receiveConvertersMs = 0;

    std::uint64_t residentKbStart = 0, residentKbEnd = 0, peakKb = 0;
    bool canUnload = false;
    std::vector<std::string> recordings;  // file names in the output folder
};

nlohmann::json RemoteReportJson(const TRemoteCallResult& result);
// report.json into `folder`; throws std::runtime_error when it cannot.
void WriteRemoteReport(const std::string& folder, const nlohmann::json& report);

}  // namespace tonvel::tool
