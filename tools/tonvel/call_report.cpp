/*
 * Turns a finished call's options and results into one JSON tree, then writes that tree out as the
 * text of report.json and report.html. ReportSummary comes first: it walks the two directions and
 * the two parties, and small helpers build each section, leaving a numbered marker wherever a time
 * series belongs. WriteReportJson and WriteReportHtml then take that summary together with the
 * same result, and the callback from ReportLogs decodes each marker and streams the series through
 * WriteLog. Summary and result must therefore come from the same call, and the result must stay
 * alive until the writing is done.
 */
#include "tools/tonvel/call_report.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tools/tonvel/call_emodel.h"
#include "tools/tonvel/call_page.h"

namespace tonvel::tool {

namespace {

// Indexed like the directions in the result and the networks in the options: direction d runs from
// party d to party 1 - d.
const char* kDirectionNames[2] = {"A to B", "B to A"};

// Keeps "not measured" apart from a measured 0 by giving null. The value goes out unrounded,
// unlike with Tenths and HundredthsOrNull.
template <typename T>
nlohmann::json Optional(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Takes its own copy because it sorts it; the caller's order is untouched.
nlohmann::json Percentiles(std::vector<std::uint32_t> values) {
    // No values give null for the whole object. The return also protects the code below, which
    // divides by the size and subtracts 1 from it.
    if (values.empty()) return nullptr;
    std::sort(values.begin(), values.end());
    const double mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // Nearest rank: 95 % of the count rounded up, less 1 to make an index. With 20 values, (1900 +
    // 99) / 100 = 19, so index 18, the 19th smallest; with one value the rank is 1 and the index
    // 0.
    const std::size_t p95 = std::min(values.size() - 1, (values.size() * 95 + 99) / 100 - 1);
    return {{"mean_ms", std::round(mean * 10) / 10},
            {"p95_ms", values[p95]},
            {"max_ms", values.back()}};
}

// The logs, each under its marker: a binary value whose subtype is the log
// and its direction or party (0: A to B, or A).
enum class ELog : std::uint64_t {
    // The values count up from 0 in this order, and Marker and WriteLog turn them into subtypes
    // and back. A new log also needs its case in WriteLog, or its marker ends in the exception
    // there.
    PacketDelays,
    PacketsLostAtMs,
    QualityReports,
    PlayoutOverTime,
    MouthToEarOverTime,
    ErleOverTime,
    ReferenceOverTime,
    RtcpReports,
};

// The subtype is twice the log's value plus the index, so the index must be 0 or 1: a 2 would name
// the next log. PlayoutOverTime is 3, so for direction 1 the subtype is 7, which WriteLog splits
// again into 7 / 2 = 3 and 7 % 2 = 1. The binary value itself carries no bytes.
nlohmann::json Marker(ELog log, int index) {
    return nlohmann::json::binary(
        {}, static_cast<std::uint64_t>(log) * 2 + static_cast<std::uint64_t>(index));
}

// One log as the tree held it, an array, an item at a time.
void WriteLog(CJsonWriter& out, const TCallResult& result, std::uint64_t subtype) {
    // The remainder is 0 or 1 and serves as a direction or as a party, depending on the log: the
    // two echo canceller logs below read result.parties with it, the others the direction.
    const auto index = static_cast<std::size_t>(subtype % 2);
    const TDirectionResult& direction = result.directions[index];
    out.BeginArray();
    switch (static_cast<ELog>(subtype / 2)) {
        case ELog::PacketDelays:
            // Each arrived packet's network delay by its sending time, the
            // series the page draws: the line breaks where packets were lost.
            for (const auto& [sent, delay] : direction.packetDelays)
                out.Value({{"sent_ms", sent}, {"delay_ms", delay}});
            break;
        case ELog::PacketsLostAtMs:
            for (const std::uint64_t ms : direction.network.lostAtMs) out.Value(ms);
            break;
        case ELog::QualityReports:
            for (const auto& [ms, score] : direction.quality)
                out.Value({{"ms", ms}, {"quality", score}});
            break;
        case ELog::PlayoutOverTime:
            // A negative delay means there is none for that sample and becomes null; others are
            // rounded to a tenth, 12.34 to 12.3.
            for (const TPlayoutSample& sample : direction.playoutOverTime)
                out.Value({{"ms", sample.ms},
                           {"waiting_frames", sample.waitingFrames},
                           {"delay_ms", sample.delayMs >= 0
                                            ? nlohmann::json(std::round(sample.delayMs * 10) / 10)
                                            : nlohmann::json(nullptr)},
                           {"late_frames", sample.lateFrames},
                           {"concealed_chunks", sample.concealedChunks},
                           {"scaled_frames", sample.scaledFrames}});
            break;
        case ELog::MouthToEarOverTime:
            // A window without a delay or a correlation still gets its item, with null in that
            // place, so the series keeps its time steps.
            for (const TMouthToEarWindow& window : direction.mouthToEar.overTime)
                out.Value({{"ms", window.ms},
                           {"delay_ms", Optional(window.delayMs)},
                           {"correlation", window.correlation
                                               ? nlohmann::json(Hundredths(*window.correlation))
                                               : nlohmann::json(nullptr)}});
            break;
        case ELog::ErleOverTime:
            for (const TEchoFigures::TWindow& window : result.parties[index].echo.overTime)
                out.Value({{"ms", window.ms}, {"erle_db", Tenths(window.erleDb)}});
            break;
        case ELog::ReferenceOverTime:
            for (const TReferenceSample& sample : result.parties[index].referenceOverTime)
                out.Value({{"ms", sample.ms},
                           {"fill_bytes", sample.fillBytes},
                           {"deficit_bytes", sample.deficitBytes},
                           {"resynchronisations", sample.resynchronisations}});
            break;
        // Without a sender's RTP figures the loop is skipped and the log comes out as an empty
        // array, not as null.
        case ELog::RtcpReports:
            // The receiver's reports about this direction's stream, as its
            // sender took them.
            if (direction.rtpSender)
                for (const TRtcpSample& sample : direction.rtpSender->reports)
                    out.Value({{"ms", sample.atMs},
                               {"fraction_lost_percent", Hundredths(sample.fractionLostPercent)},
                               {"cumulative_lost", sample.cumulativeLost},
                               {"jitter_ms", Hundredths(sample.jitterMs)},
                               {"round_trip_ms",
                                sample.roundTripMs ? nlohmann::json(Hundredths(*sample.roundTripMs))
                                                   : nlohmann::json(nullptr)}});
            break;
        // The eight logs use subtypes 0 to 15. Anything from 16 up matches no case and stops the
        // writing, with the array already begun.
        default:
            throw std::logic_error("a report marker that names no log");
    }
    out.End();
}

// A direction on a trace: the trace's own figures, not the model's it did
// not use. The call takes one entry a packet, so the trace lasts its frames
// at the call's frame time, and starts over when the call sends more.
nlohmann::json TraceModel(const std::vector<std::optional<std::uint32_t>>& delaysMs,
                          std::int32_t frameMs, std::uint64_t sent) {
    // The lost share is divided by the trace's frame count, so the trace must not be empty;
    // ReportSummary comes here only when it has entries.
    const TTraceFigures figures = MeasureTrace(delaysMs);
    const double lossPercent =
        100.0 * static_cast<double>(figures.lost) / static_cast<double>(figures.frames);
    // The number of restarts uses sent - 1 because the last entry of a pass does not yet start a
    // new one: with 100 frames, 100 packets give 0, 101 give 1 and 250 give 2. Nothing sent is
    // handled apart, since 0 - 1 would wrap around in unsigned arithmetic.
    return {{"trace", true},
            {"frames", figures.frames},
            {"duration_ms", figures.frames * static_cast<std::uint64_t>(frameMs)},
            {"starts_over", sent == 0 ? 0 : (sent - 1) / figures.frames},
            {"loss_percent", std::round(lossPercent * 100) / 100},
            {"mean_delay_ms", Tenths(figures.meanDelayMs)},
            {"interarrival_jitter_ms", Tenths(figures.jitterMs)}};
}

// An empty reason means there is nothing to explain, and the key stays in the report with null.
nlohmann::json Reason(const std::string& reason) {
    return reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason);
}

// The direction is needed only for the marker, which must point at the same direction the figures
// were taken from.
nlohmann::json MouthToEarJson(const TMouthToEar& figures, int direction) {
    return {{"median_ms", Optional(figures.medianMs)},
            {"min_ms", Optional(figures.minMs)},
            {"max_ms", Optional(figures.maxMs)},
            {"seconds_measured", figures.secondsMeasured},
            {"seconds_with_speech", figures.secondsWithSpeech},
            {"min_correlation", figures.minCorrelation},
            {"reason", Reason(figures.reason)},
            {"over_time", Marker(ELog::MouthToEarOverTime, direction)}};
}

// `party` must be the index of `near` in the result's parties: the markers carry only that number,
// and WriteLog looks the party up again by it. The resynchronisations are the count in the last
// reference sample, or null when no sample was taken, so that an unsampled reference does not read
// as one that never resynchronised.
nlohmann::json EchoJson(int party, const TPartyResult& near) {
    const TEchoFigures& echo = near.echo;
    return {{"party", party == 0 ? "A" : "B"},
            {"erle_db", Tenths(echo.erleDb)},
            {"erle_reason", Reason(echo.erleReason)},
            {"startup",
             {{"far_single_talk_needed_ms", echo.farSingleTalkNeededMs},
              {"far_single_talk_ms", echo.farSingleTalkMs},
              {"converged_at_ms", Optional(echo.convergedAtMs)},
              {"first_seconds_erle_db", Tenths(echo.firstSecondsErleDb)},
              {"time_to_10_db_ms", Optional(echo.timeTo10DbMs)},
              {"time_to_20_db_ms", Optional(echo.timeTo20DbMs)}}},
            {"erle_over_time", Marker(ELog::ErleOverTime, party)},
            {"reference_over_time", Marker(ELog::ReferenceOverTime, party)},
            {"resynchronisations",
             near.referenceOverTime.empty()
                 ? nlohmann::json(nullptr)
                 : nlohmann::json(near.referenceOverTime.back().resynchronisations)},
            {"double_talk",
             {{"ms", echo.doubleTalkMs},
              {"near_talker_kept_db", Tenths(echo.nearTalkerKeptDb)},
              {"reason", Reason(echo.doubleTalkReason)}}}};
}

// A simulated device: its clock as configured, and what it counted.
nlohmann::json DeviceJson(const audio::EndpointClock& clock,
                          const std::optional<audio::EndpointActivity>& activity, bool capture) {
    // Starts as an array so that a clock without stalls gives [] and not null.
    nlohmann::json stalls = nlohmann::json::array();
    for (const audio::EndpointStall& stall : clock.stalls)
        stalls.push_back(
            {{"at_ms", stall.atMs}, {"for_ms", stall.forMs}, {"overrun", stall.overrun}});
    // Stays null when the device has no activity record, while the configured clock is still
    // reported.
    nlohmann::json counted = nullptr;
    if (activity) {
        // The same counter of buffers handed out is called packets for a microphone and periods
        // for a loudspeaker. The losses differ by side: lost and overrun packets when capturing,
        // underrun and glitch frames when rendering.
        if (capture)
            counted = {{"packets", activity->buffersHandedOut},
                       {"packets_lost", activity->packetsLost},
                       {"overrun_packets", activity->overrunPackets}};
        else
            counted = {{"periods", activity->buffersHandedOut},
                       {"underrun_frames", activity->underrunFrames},
                       {"glitch_frames", activity->glitchFrames}};
        // These keys are common to both sides and are added to the object chosen above.
        counted["late"] = activity->latePackets;
        counted["late_ms"] = activity->lateMs;
        counted["stalled_ms"] = activity->stalledMs;
    }
    return {{"drift_ppm", clock.ratePpm},
            {"jitter_ms", clock.jitterMs},
            {"stalls", std::move(stalls)},
            {"counted", std::move(counted)}};
}

// Averages over the packets that arrived; with none there is no mean, and the round trip built
// from it in RtpJson becomes null as well.
std::optional<double> MeanDelayMs(const TDirectionResult& direction) {
    if (direction.packetDelays.empty()) return std::nullopt;
    double sum = 0;
    for (const auto& [sentMs, delayMs] : direction.packetDelays) sum += delayMs;
    return sum / static_cast<double>(direction.packetDelays.size());
}

nlohmann::json HundredthsOrNull(const std::optional<double>& value) {
    return value ? nlohmann::json(Hundredths(*value)) : nlohmann::json(nullptr);
}

// Called with the receiver's figures, since it is the receiving session that refuses packets.
nlohmann::json DropsJson(const TRtpDrops& drops) {
    return {{"auth_failure", drops.authFailure},
            {"replay_old", drops.replayOld},
            {"replay_duplicate", drops.replayDuplicate},
            {"srtp_other", drops.srtpOther},
            {"too_short", drops.tooShort},
            {"wrong_version", drops.wrongVersion},
            {"bad_csrc_count", drops.badCsrcCount},
            {"bad_extension", drops.badExtension},
            {"bad_padding", drops.badPadding},
            {"wrong_ssrc", drops.wrongSsrc},
            {"wrong_payload_type", drops.wrongPayloadType},
            {"oversized", drops.oversized},
            {"rtcp_refused", drops.rtcpRefused},
            {"total", drops.Total()}};
}

// Direction `d`'s RTP as its receiver counted it and its sender heard of it
// through RTCP, beside what the network itself did: its loss over all it
// sent, the same jitter over its own delays, and the round trip its two
// directions' mean delays make.
nlohmann::json RtpJson(const TCallResult& result, int d) {
    const TDirectionResult& direction = result.directions[d];
    // Needs both ends, as the section mixes their counts: one missing end makes the whole section
    // null, and the direction's rtp_reason stands beside it.
    if (!direction.rtpSender || !direction.rtpReceiver) return nullptr;
    const TRtpFigures& sender = *direction.rtpSender;
    const TRtpFigures& receiver = *direction.rtpReceiver;
    const TNetworkLog& network = direction.network;
    // What the sender learned from the other end's reports; null when it holds none. Set beside
    // the receiver's own loss and jitter, it shows whether RTCP carried the figures across.
    nlohmann::json view = nullptr;
    if (sender.remote)
        view = {{"at_ms", sender.remote->atMs},
                {"fraction_lost_percent", Hundredths(sender.remote->fractionLostPercent)},
                {"cumulative_lost", sender.remote->cumulativeLost},
                {"extended_highest", sender.remote->extendedHighest},
                {"jitter_ms", Hundredths(sender.remote->jitterMs)}};
    // Needs arrived packets in both directions. Mean delays of 40 ms there and 55 ms back make 95
    // ms, to be compared with the round_trip_ms the sender measured.
    std::optional<double> modelRoundTrip;
    const auto there = MeanDelayMs(direction), back = MeanDelayMs(result.directions[1 - d]);
    if (there && back) modelRoundTrip = *there + *back;
    // The RTCP counts come from opposite ends on purpose: reports the receiver sent, and those the
    // sender received. The network's loss is null when it sent nothing, which also avoids dividing
    // by zero; 3 lost of 200 sent give 1.5.
    return {
        {"protection", RtpProtectionName(receiver.secured)},
        {"sender_ssrc", sender.localSsrc},
        {"receiver_ssrc", receiver.localSsrc},
        {"payload_type", receiver.payloadType},
        {"clock_rate_hz", receiver.clockRateHz},
        {"packets_sent", sender.packetsSent},
        {"packets_accepted", receiver.packetsAccepted},
        {"expected", receiver.expected},
        {"received", receiver.received},
        {"lost", receiver.cumulativeLost},
        {"loss_percent", Hundredths(receiver.lossPercent)},
        {"jitter_ms", Hundredths(receiver.jitterMs)},
        {"model_loss_percent",
         network.sent != 0 ? nlohmann::json(Hundredths(100.0 * static_cast<double>(network.lost) /
                                                       static_cast<double>(network.sent)))
                           : nlohmann::json(nullptr)},
        {"model_jitter_ms", HundredthsOrNull(ArrivalJitterMs(direction.packetDelays))},
        {"drops", DropsJson(receiver.drops)},
        {"rtcp_sent", receiver.rtcpSent},
        {"rtcp_received", sender.rtcpReceived},
        {"sender_view", std::move(view)},
        {"round_trip_ms", HundredthsOrNull(sender.roundTripMs)},
        {"model_round_trip_ms", HundredthsOrNull(modelRoundTrip)},
        {"reports_over_time", Marker(ELog::RtcpReports, d)}};
}

}  // namespace

// Keys such as "live" and "device_changes" exist only in calls they apply to, so a reader must
// check for them; other absent figures are present as null.
nlohmann::json ReportSummary(const TCallOptions& options, const TCallResult& result) {
    nlohmann::json report;
    report["format_version"] = 2;
    report["duration_ms"] = result.durationMs;
    report["codec"] = options.codecId;
    report["frame_ms"] = options.frameMs;
    report["seed"] = options.seed;
    // Whether RTP ran at all is read from the first direction's receiver; which protection it had
    // comes from the options.
    report["protection"] = result.directions[0].rtpReceiver
                               ? nlohmann::json(RtpProtectionName(!options.plainRtp))
                               : nlohmann::json(nullptr);
    report["echo_path"] = options.echoPath ? nlohmann::json{{"delay_ms", options.echoDelayMs},
                                                            {"gain_db", options.echoGainDb}}
                                           : nlohmann::json(nullptr);
    for (int d = 0; d < 2; ++d) {
        const TDirectionResult& direction = result.directions[d];
        const TNetworkModel& model = options.network[d];
        nlohmann::json entry;
        entry["name"] = kDirectionNames[d];
        // A trace replaces the model's parameters entirely, so the two forms share only the
        // "trace" flag, which tells a reader which keys to expect.
        entry["network_model"] =
            model.traceDelaysMs.empty()
                ? nlohmann::json{{"delay_ms", model.delayMs},
                                 {"jitter_ms", model.jitterMs},
                                 {"loss_percent", model.lossPercent},
                                 {"burst_packets", model.burstPackets},
                                 {"reorder", model.reorder},
                                 {"trace", false}}
                : TraceModel(model.traceDelaysMs, options.frameMs, direction.network.sent);
        entry["packets_sent"] = direction.network.sent;
        entry["packets_lost"] = direction.network.lost;
        entry["packets_reordered"] = direction.network.reordered;
        entry["packets_received"] = direction.packetsReceived;
        entry["packets_in_flight_at_end"] = direction.packetsInFlight;
        // Over the packets that arrived: one on the way at the end has no
        // delay yet but the one the network drew.
        std::vector<std::uint32_t> arrivedDelays;
        arrivedDelays.reserve(direction.packetDelays.size());
        for (const auto& [sentMs, delayMs] : direction.packetDelays)
            arrivedDelays.push_back(delayMs);
        // Percentiles sorts what it is given, so it gets this separate list and the packet delays
        // keep the order their log is written in.
        entry["network_delay"] = Percentiles(std::move(arrivedDelays));
        entry["packets_lost_at_ms"] = Marker(ELog::PacketsLostAtMs, d);
        entry["mouth_to_ear"] = MouthToEarJson(direction.mouthToEar, d);
        // The median once more, directly under the direction, so that it can be read without
        // opening the mouth_to_ear object.
        entry["mouth_to_ear_ms"] = Optional(direction.mouthToEar.medianMs);
        entry["speech_carried"] = Optional(direction.speechCarried);
        entry["speech_carried_reason"] = Reason(direction.speechCarriedReason);
        entry["quality_reports"] = Marker(ELog::QualityReports, d);
        entry["playout_over_time"] = Marker(ELog::PlayoutOverTime, d);
        entry["packet_delays"] = Marker(ELog::PacketDelays, d);
        entry["latency_budget"] = LatencyBudgetJson(direction.latency, direction.mouthToEarMs);
        // The counts are reported even when no frame had its delay measured; only the mean and the
        // 95th percentile then become null, as a 0 would look like a playout without delay.
        if (direction.playout) {
            const TPlayoutFigures& p = *direction.playout;
            entry["playout"] = {
                {"frames_late", p.late},
                {"concealed_chunks", p.concealedChunks},
                {"scaled_frames", p.scaledFrames},
                {"underruns", p.underruns},
                {"mean_delay_ms", p.delayedFrames != 0
                                      ? nlohmann::json(std::round(p.meanDelayMs * 10) / 10)
                                      : nlohmann::json(nullptr)},
                {"p95_delay_ms",
                 p.delayedFrames != 0 ? nlohmann::json(p.p95DelayMs) : nlohmann::json(nullptr)}};
        } else {
            entry["playout"] = nullptr;
        }
        // The estimate is a local copy, so its JSON parts can be moved out. Its reason is the
        // exception among the reasons here: the key is left out, not null, when there is none.
        TDirectionQuality estimate = DirectionQuality(direction, options.codecId, options.frameMs);
        entry["effective_loss"] = std::move(estimate.effectiveLoss);
        if (estimate.effectiveLossReason)
            entry["effective_loss_reason"] = *estimate.effectiveLossReason;
        entry["quality_estimate"] = std::move(estimate.qualityEstimate);
        entry["rtp"] = RtpJson(result, d);
        entry["rtp_reason"] = Reason(direction.rtpReason);
        // The first push_back turns the null that operator[] created into an array; the
        // cancellers, devices and device changes below rely on the same. Direction 0 goes in
        // first, so positions match the indices.
        report["directions"].push_back(entry);
    }
    for (int p = 0; p < 2; ++p) report["cancellers"].push_back(EchoJson(p, result.parties[p]));
    for (int p = 0; p < 2; ++p) {
        const TPartyResult& party = result.parties[p];
        // A live A's devices are the backend's own.
        if (options.live && p == 0) {
            // The entry is kept, with null devices, so that A stays first and B second in the
            // list.
            report["devices"].push_back(
                {{"party", "A"}, {"microphone", nullptr}, {"loudspeaker", nullptr}});
            continue;
        }
        report["devices"].push_back(
            {{"party", p == 0 ? "A" : "B"},
             {"microphone", DeviceJson(options.captureClock[p], party.micActivity, true)},
             {"loudspeaker", DeviceJson(options.renderClock[p], party.speakerActivity, false)}});
    }
    // Only a call whose devices changed says so, for the same reason.
    for (int p = 0; p < 2; ++p) {
        // One entry for each change, A's before B's. With no change in either party the loop never
        // touches the key, and it does not appear.
        for (const TDeviceChange& change : result.parties[p].deviceChanges) {
            nlohmann::json bound = nullptr, within = nullptr;
            // The bound needs both a restart and a measured gap; otherwise bound and verdict both
            // stay null, which is not the same as a failed check.
            if (change.restartedAtMs && change.gapMs) {
                // The time the device was away plus a fixed allowance. Removed at 5000 ms and
                // restarted at 5300 ms, the bound is 300 ms plus kDeviceGapAllowanceMs, and a gap
                // of exactly that length still counts as within it.
                const std::uint64_t allowed =
                    *change.restartedAtMs - change.removedAtMs + kDeviceGapAllowanceMs;
                bound = allowed;
                within = *change.gapMs <= allowed;
            }
            report["device_changes"].push_back(
                {{"party", p == 0 ? "A" : "B"},
                 {"kind", change.capture ? "microphone" : "loudspeaker"},
                 {"device", change.device},
                 {"new_device", change.newDevice.empty() ? nlohmann::json(nullptr)
                                                         : nlohmann::json(change.newDevice)},
                 {"removed_at_ms", change.removedAtMs},
                 {"restarted_at_ms", Optional(change.restartedAtMs)},
                 {"attempts", change.attempts},
                 {"gap_ms", Optional(change.gapMs)},
                 {"gap_reason", Reason(change.gapReason)},
                 {"gap_bound_ms", bound},
                 {"gap_within_bound", within}});
        }
    }
    // Only a live call says so, so that a simulated call's report stays as it was.
    if (options.live)
        report["live"] = {{"party_a", "the backend's default microphone and loudspeaker"},
                          {"stopped_early", result.stoppedEarly}};
    report["component_can_unload"] = result.canUnload;
    return report;
}

// The callback holds a reference to the result, not a copy: the result must outlive it, and a
// temporary must not be passed if the callback is kept.
CJsonWriter::TFill ReportLogs(const TCallResult& result) {
    return [&result](CJsonWriter& out, std::uint64_t subtype) { WriteLog(out, result, subtype); };
}

// The summary must come from ReportSummary for this same result, since its markers are filled from
// here.
void WriteReportJson(const TTextSink& out, const nlohmann::json& summary,
                     const TCallResult& result) {
    CJsonWriter json(out, 2);
    json.Value(summary, ReportLogs(result));
    // Comes before the newline, which goes straight to the sink: text the writer still held would
    // otherwise land after it.
    json.Flush();
    out("\n");
}

void WriteReportHtml(const TTextSink& out, const nlohmann::json& summary, const TCallResult& result,
                     bool wavWritten) {
    const nlohmann::json& report = summary;
    // The summary has this key only for a live call, so the page needs no options to know.
    const bool live = report.contains("live");
    const char* names[2] = {"A", "B"};
    std::vector<TPageWave> waves;
    // Each pass follows one talker: the speech, the same speech at the other party's loudspeaker,
    // and the talker's own microphone after cancelling. A simulated call gives six waves.
    for (int p = 0; p < 2; ++p) {
        const TPartyResult& near = result.parties[p];
        const TPartyResult& far = result.parties[1 - p];
        const std::string n = names[p], f = names[1 - p];
        waves.push_back({"talker-" + n,
                         live && p == 0 ? "Talker A, as A's microphone captured it" : "Talker " + n,
                         near.talkerColumns, kEngineRateHz, ""});
        // A live A's loudspeaker is a real one, not recorded.
        if (!(live && p == 1))
            waves.push_back(
                {"far-loudspeaker-" + n, "Loudspeaker of " + f + " (what " + n + " said, as heard)",
                 far.loudspeakerColumns, kSpeakerRateHz, wavWritten ? f + "_loudspeaker.wav" : ""});
        waves.push_back({"clean-mic-" + n, "Microphone of " + n + " after the echo canceller",
                         near.micCleanColumns, kEngineRateHz,
                         wavWritten ? n + "_microphone_clean.wav" : ""});
    }
    // The page gets the same summary and log callback as report.json, so both show the same
    // figures.
    WriteCallPage(out, report, ReportLogs(result), waves);
}

}  // namespace tonvel::tool
