/*
 * Turns the finished result of a call into a JSON report and writes it as report.json.
 * RemoteReportJson builds the document section by section from the result alone, and the small
 * helpers above it settle how a missing figure looks: null, often with a reason beside it.
 * WriteRemoteReport takes that document and puts it into a folder. Nothing here keeps state
 * between calls, so the result must be complete before the report is built.
 */
#include "tools/tonvel/call_remote_report.h"

#include <cmath>
#include <ctime>
#include <filesystem>

#include "tools/common/output_file.h"
#include "tools/tonvel/call_report.h"

namespace tonvel::tool {

namespace {

// Both arms are wrapped as json because the conditional operator needs one common type; a bare
// value and nullptr have none.
template <typename T>
nlohmann::json Maybe(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// An empty string stands for "nothing to explain" and becomes null, so a reader can test for a
// reason without comparing text.
nlohmann::json Reason(const std::string& reason) {
    return reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason);
}

// "2027-01-03T17:41:07.123Z".
std::string IsoTime(std::uint64_t unixMs) {
    // The time is split into whole seconds for the calendar and a remainder for the fraction: 1500
    // ms gives second 1 and ".500", and a remainder of 7 is padded to ".007".
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    // UTC, as the trailing Z promises, and written into a local struct rather than the static one
    // gmtime shares between threads.
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned>(unixMs % 1000));
    return text;
}

// Needs both arguments because refusals happen at two levels: the session counts what it rejects,
// while the receive loops count oversized and wrong-source datagrams that never reach it. With a
// session total of 3, one oversized and two wrong-source datagrams, "total" is 6.
nlohmann::json DropsJson(const TRtpDrops& d, const TRemoteCallResult& r) {
    return {{"auth_failure", d.authFailure},
            {"replay_old", d.replayOld},
            {"replay_duplicate", d.replayDuplicate},
            {"srtp_other", d.srtpOther},
            {"too_short", d.tooShort},
            {"wrong_version", d.wrongVersion},
            {"bad_csrc_count", d.badCsrcCount},
            {"bad_extension", d.badExtension},
            {"bad_padding", d.badPadding},
            {"wrong_ssrc", d.wrongSsrc},
            {"wrong_payload_type", d.wrongPayloadType},
            {"oversized_payload", d.oversized},
            {"rtcp_refused", d.rtcpRefused},
            {"oversized_datagrams", r.oversized + r.controlOversized},
            {"wrong_source", r.wrongSource + r.controlWrongSource},
            {"total",
             d.Total() + r.oversized + r.controlOversized + r.wrongSource + r.controlWrongSource}};
}

// With real devices RunRemoteCall fills in only the needed time and the two reasons, so those
// reasons are what explains the absent figures.
nlohmann::json EchoJson(const TEchoFigures& echo) {
    return {{"erle_db", Tenths(echo.erleDb)},
            {"erle_reason", Reason(echo.erleReason)},
            {"far_single_talk_needed_ms", echo.farSingleTalkNeededMs},
            {"far_single_talk_ms", echo.farSingleTalkMs},
            {"converged_at_ms", Maybe(echo.convergedAtMs)},
            {"first_seconds_erle_db", Tenths(echo.firstSecondsErleDb)},
            {"double_talk_ms", echo.doubleTalkMs},
            {"near_talker_kept_db", Tenths(echo.nearTalkerKeptDb)},
            {"double_talk_reason", Reason(echo.doubleTalkReason)}};
}

// A latency part: its mean, or null and why.
nlohmann::json Part(const std::optional<double>& ms, const std::string& whyNot) {
    // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3. Both keys are present in
    // either case, so readers need not check for them.
    if (ms) return {{"ms", std::round(*ms * 10) / 10}, {"reason", nullptr}};
    return {{"ms", nullptr}, {"reason", whyNot}};
}

}  // namespace

const char* RemoteEndName(ERemoteEnd end) {
    switch (end) {
        case ERemoteEnd::Duration:
            return "duration";
        case ERemoteEnd::Goodbye:
            return "bye";
        case ERemoteEnd::Interrupt:
            return "interrupt";
        case ERemoteEnd::Silence:
            return "silence";
    }
    // Reached only by a value outside the enumerators above. Leaving out a default case lets the
    // compiler warn when a new one is not handled.
    return "unknown";
}

nlohmann::json RemoteReportJson(const TRemoteCallResult& r) {
    const TRtpFigures& rtp = r.rtp;
    nlohmann::json report;
    report["role"] = r.listener ? "listener" : "connector";
    // Zero means the call never started: a listener that gives up waiting returns before this
    // field is set.
    report["wall_clock_start_unix_ms"] =
        r.wallClockStartUnixMs ? nlohmann::json(r.wallClockStartUnixMs) : nullptr;
    report["wall_clock_start"] =
        r.wallClockStartUnixMs ? nlohmann::json(IsoTime(r.wallClockStartUnixMs)) : nullptr;
    report["local"] = r.local;
    // Empty for a listener that accepted no packet, since the address is learned from the first
    // one accepted.
    report["peer"] = r.peer.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.peer);
    report["protection"] =
        r.secured ? "SRTP " + std::string(kSrtpSuite) : std::string("plain RTP (--plain-rtp)");
    // Codec and frame length come from the invitation, not from this side's own options.
    report["codec"] = r.codecId;
    report["frame_ms"] = r.frameMs;
    report["devices"] = r.live ? "real (--live)" : "simulated";
    report["duration_ms"] = r.durationMs;
    report["ended_by"] = RemoteEndName(r.endedBy);
    report["silence_timeout_ms"] = r.silenceTimeoutMs;
    report["goodbye"] = {{"sent", r.goodbyeSent}, {"received", r.goodbyeReceived}};

    nlohmann::json received;
    received["ssrc"] = rtp.remoteSsrc;
    received["payload_type"] = rtp.payloadType;
    received["packets_accepted"] = rtp.packetsAccepted;
    received["packets_put"] = r.packetsPut;
    received["expected"] = rtp.expected;
    received["received"] = rtp.received;
    received["cumulative_lost"] = rtp.cumulativeLost;
    received["loss_percent"] = Hundredths(rtp.lossPercent);
    received["extended_highest"] = rtp.extendedHighest;
    received["jitter_ms"] = Hundredths(rtp.jitterMs);
    received["drops"] = DropsJson(rtp.drops, r);
    received["rtcp_received"] = rtp.rtcpReceived;
    // Absent when the run ended before a party existed, as when nobody answered the listener.
    if (r.playout) {
        const TPlayoutFigures& p = *r.playout;
        // Both delays are null when no frame was measured, so that a zero is not read as a perfect
        // delay.
        received["playout"] = {
            {"frames_late", p.late},
            {"frames_dropped", p.dropped},
            {"concealed_chunks", p.concealedChunks},
            {"scaled_frames", p.scaledFrames},
            {"underruns", p.underruns},
            {"undecodable", p.undecodable},
            {"mean_delay_ms", p.delayedFrames != 0
                                  ? nlohmann::json(std::round(p.meanDelayMs * 10) / 10)
                                  : nlohmann::json(nullptr)},
            {"p95_delay_ms",
             p.delayedFrames != 0 ? nlohmann::json(p.p95DelayMs) : nlohmann::json(nullptr)}};
    } else {
        received["playout"] = nullptr;
    }
    report["received"] = std::move(received);

    nlohmann::json sent;
    sent["ssrc"] = rtp.localSsrc;
    sent["packets"] = rtp.packetsSent;
    sent["octets"] = rtp.octetsSent;
    // These frames were discarded, not queued, and never reached the session.
    sent["frames_before_peer_known"] = r.framesBeforePeer;
    // Covers media frames and periodic RTCP reports together. A goodbye that could not be sent
    // shows only as a false goodbye.sent.
    sent["send_failures"] = r.sendFailures;
    sent["rtcp_sent"] = rtp.rtcpSent;
    // The other side's view of the stream sent from here, known only from its RTCP reports.
    if (rtp.remote) {
        sent["remote_view"] = {
            {"at_ms", rtp.remote->atMs},
            {"fraction_lost_percent", Hundredths(rtp.remote->fractionLostPercent)},
            {"cumulative_lost", rtp.remote->cumulativeLost},
            {"extended_highest", rtp.remote->extendedHighest},
            {"jitter_ms", Hundredths(rtp.remote->jitterMs)}};
        sent["remote_view_reason"] = nullptr;
    } else {
        sent["remote_view"] = nullptr;
        sent["remote_view_reason"] = "no report about this side's stream arrived";
    }
    sent["round_trip_ms"] = Tenths(rtp.roundTripMs);
    sent["reports_received"] = rtp.reports.size();
    report["sent"] = std::move(sent);

    report["echo"] = EchoJson(r.party.echo);

    // The parts this side sees. The network's one-way part would need the
    // other process's clock; the round trip is what RTCP measures of it.
    nlohmann::json latency;
    // The network part is always null here, while the converters are plain numbers that carry no
    // reason.
    latency["incoming"] = {
        {"network", Part(std::nullopt,
                         "the packets' send times are the other process's clock; the round "
                         "trip (sent.round_trip_ms) is measured instead")},
        {"playout", Part(r.playoutMs, "the playout played no frame")},
        {"render_queue", Part(r.renderQueueMs, r.live ? "a real device's queue was not reported"
                                                      : "the loudspeaker played no stream")},
        {"converters_ms", std::round(r.receiveConvertersMs * 10) / 10}};
    latency["outgoing"] = {
        {"capture", Part(r.captureMs, "no frame was sent with a known microphone time")},
        {"canceller", Part(r.cancellerMs, "the microphone was silent")},
        {"converters_ms", std::round(r.sendConvertersMs * 10) / 10}};
    latency["round_trip_ms"] = Tenths(rtp.roundTripMs);
    report["latency"] = std::move(latency);

    // Once the party runs, the start figure is read again, so end minus start leaves out the
    // component's start-up: 40000 to 41500 is a growth of 1500 kB.
    report["memory"] = {{"resident_kb_start", r.residentKbStart},
                        {"resident_kb_end", r.residentKbEnd},
                        {"peak_kb", r.peakKb}};
    // Bare file names, as they stand after RunRemoteCall has renamed them, without the folder.
    report["recordings"] = r.recordings;
    report["can_unload"] = r.canUnload;
    return report;
}

void WriteRemoteReport(const std::string& folder, const nlohmann::json& report) {
    COutputFile file((std::filesystem::path(folder) / "report.json").string(), {});
    // dump throws if a string is not valid UTF-8; the commit below is then skipped.
    const std::string text = report.dump(2) + "\n";
    file.Write(text.data(), text.size());
    file.Commit();
}

}  // namespace tonvel::tool
