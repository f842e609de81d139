#include "tools/tonvel/call_emodel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <tonvel/codecs.h>

#include "tools/tonvel/call_report.h"

namespace tonvel::tool {

namespace {

double Lg(double x) {
    return std::log10(x);
}
double Power10(double x) {
    return std::pow(10.0, x);
}

// The noise power No (dBm0p): circuit noise, room noise at both ends
// through the loudness ratings, and the receive side's noise floor, added
// as powers.
double NoisePower(const TEModelParameters& p) {
    const double olr = p.slr + p.rlr;
    const double nos = p.ps - p.slr - p.ds - 100 + 0.004 * std::pow(p.ps - olr - p.ds - 14, 2);
    const double pre = p.pr + 10 * Lg(1 + Power10((10 - p.lstr) / 10));
    const double nor = p.rlr - 121 + pre + 0.008 * std::pow(pre - 35, 2);
    const double nfo = p.nfor + p.rlr;
    return 10 * Lg(Power10(p.nc / 10) + Power10(nos / 10) + Power10(nor / 10) + Power10(nfo / 10));
}

// The sidetone's impairment over its masking rating, with the talker echo
// that reaches the ear the same way.
double SidetoneImpairment(const TEModelParameters& p) {
    const double stmro =
        -10 * Lg(Power10(-p.stmr / 10) + std::exp(-p.t / 4) * Power10(-p.telr / 10));
    return 12 * std::pow(1 + std::pow((stmro - 13) / 6, 8), 1.0 / 8) -
           28 * std::pow(1 + std::pow((stmro + 1) / 19.4, 35), 1.0 / 35) -
           13 * std::pow(1 + std::pow((stmro - 3) / 33, 13), 1.0 / 13) + 29;
}

}  // namespace

double AbsoluteDelayImpairment(double taMs) {
    if (taMs <= 100) return 0;
    const double x = Lg(taMs / 100) / Lg(2);
    return 25 * (std::pow(1 + std::pow(x, 6), 1.0 / 6) -
                 3 * std::pow(1 + std::pow(x / 3, 6), 1.0 / 6) + 2);
}

double EffectiveEquipmentImpairment(double ie, double bpl, double pplPercent, double burstR) {
    return ie + (95 - ie) * pplPercent / (pplPercent / burstR + bpl);
}

double MosFromRating(double r) {
    if (r <= 0) return 1;
    if (r >= 100) return 4.5;
    return 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
}

TEModelRating RateTransmission(const TEModelParameters& p) {
    TEModelRating rating;
    const double no = NoisePower(p);
    rating.ro = 15 - 1.5 * (p.slr + no);

    // Is: the loudness of the connection, the sidetone, the quantising
    // distortion.
    const double olr = p.slr + p.rlr;
    const double xolr = olr + 0.2 * (64 + no - p.rlr);
    const double iolr = 20 * (std::pow(1 + std::pow(xolr / 8, 8), 1.0 / 8) - xolr / 8);
    const double ist = SidetoneImpairment(p);
    const double q = 37 - 15 * Lg(p.qdu);
    const double g = 1.07 + 0.258 * q + 0.0602 * q * q;
    const double y = (rating.ro - 100) / 15 + 46 / 8.4 - g / 9;
    const double z = 46.0 / 30 - g / 40;
    const double iq = 15 * Lg(1 + Power10(y) + Power10(z));
    rating.is = iolr + ist + iq;

    // Id: the talker's own echo, the listener's echo, the delay itself. A
    // sidetone quieter than 9 dB masks less of the echo; one louder than
    // 20 dB adds its own impairment to the echo's.
    const double roe = -1.5 * (no - p.rlr);
    double terv =
        p.telr - 40 * Lg((1 + p.t / 10) / (1 + p.t / 150)) + 6 * std::exp(-0.3 * p.t * p.t);
    if (p.stmr < 9) terv += ist / 2;
    const double re = 80 + 2.5 * (terv - 14);
    const double echo = roe - re;
    rating.idte = (echo / 2 + std::sqrt(echo * echo / 4 + 100) - 1) * (1 - std::exp(-p.t));
    if (p.stmr > 20) rating.idte = std::sqrt(rating.idte * rating.idte + ist * ist);
    const double rle = 10.5 * (p.wepl + 7) * std::pow(p.tr + 1, -0.25);
    const double listener = rating.ro - rle;
    rating.idle = listener / 2 + std::sqrt(listener * listener / 4 + 169);
    rating.idd = AbsoluteDelayImpairment(p.ta);
    rating.id = rating.idte + rating.idle + rating.idd;

    rating.ieEff = EffectiveEquipmentImpairment(p.ie, p.bpl, p.ppl, p.burstR);
    rating.r = rating.ro - rating.is - rating.id - rating.ieEff + p.a;
    return rating;
}

TLossFigures LossFigures(const std::vector<bool>& lost, std::uint64_t isolated) {
    TLossFigures figures;
    figures.frames = lost.size();
    for (std::size_t i = 0; i < lost.size(); ++i) {
        if (!lost[i]) continue;
        ++figures.lost;
        if (i == 0 || !lost[i - 1]) ++figures.bursts;
    }
    isolated = std::min(isolated, figures.frames - figures.lost);
    figures.lost += isolated;
    figures.bursts += isolated;
    if (figures.lost == 0) return figures;
    const double rate = static_cast<double>(figures.lost) / static_cast<double>(figures.frames);
    figures.percent = 100 * rate;
    figures.meanBurstFrames =
        static_cast<double>(figures.lost) / static_cast<double>(figures.bursts);
    // All frames lost is one burst as long as the sequence: burstier than
    // any random loss short of all, which has no finite mean burst.
    if (figures.lost == figures.frames) {
        figures.burstRatio = figures.meanBurstFrames;
        return figures;
    }
    figures.burstRatio = std::max(1.0, figures.meanBurstFrames * (1 - rate));
    return figures;
}

namespace {

// Marks `count` heard frames lost, one after each run of at least
// `shortest` lost frames in turn (fewer runs qualifying, the shortest
// lowered), the earliest heard frames when there is no run at all.
void MarkAfterRuns(std::vector<bool>& lost, std::uint64_t count, std::size_t shortest) {
    while (count > 0) {
        bool marked = false;
        for (std::size_t i = 0; i < lost.size() && count > 0;) {
            if (!lost[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < lost.size() && lost[end]) ++end;
            if (end - i >= shortest && end < lost.size()) {
                lost[end] = true;
                --count;
                marked = true;
                // The run now reaches past the frame just marked.
                while (end < lost.size() && lost[end]) ++end;
            }
            i = end;
        }
        if (marked) continue;
        if (shortest > 1) {
            --shortest;
            continue;
        }
        for (std::size_t i = 0; i < lost.size() && count > 0; ++i)
            if (!lost[i]) {
                lost[i] = true;
                --count;
            }
        return;
    }
}

}  // namespace

std::vector<bool> FrameLosses(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& packets,
                              std::uint32_t frameMs, const TFrameFates& fates) {
    // The received packets in sending order; the earliest the playout
    // dropped before its stream started are not due.
    std::vector<std::size_t> order(packets.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return packets[a].first < packets[b].first;
    });
    const std::uint64_t dropped = std::min<std::uint64_t>(fates.dropped, order.size());
    order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(dropped));
    const std::uint64_t sent = fates.sent > dropped ? fates.sent - dropped : 0;
    const std::uint64_t expected = sent > fates.inFlight ? sent - fates.inFlight : 0;
    std::vector<bool> lost;
    if (expected == 0) return lost;

    const std::uint64_t received = std::min<std::uint64_t>(order.size(), expected);
    std::uint64_t unplaced = expected - received;  // lost on the network
    const std::uint64_t step = std::max<std::uint32_t>(1, frameMs);
    std::vector<std::size_t> position(packets.size());
    std::vector<std::size_t> placed;  // into `packets`, in sending order
    placed.reserve(received);
    lost.reserve(expected);
    for (std::size_t k = 0; k < order.size() && placed.size() < received; ++k) {
        if (k > 0) {
            // Frames between two send times, to the nearest frame; never
            // more than the network is known to have lost.
            const std::uint64_t gapMs = packets[order[k]].first - packets[order[k - 1]].first;
            const std::uint64_t frames = (gapMs + step / 2) / step;
            const std::uint64_t missing = std::min(frames > 0 ? frames - 1 : 0, unplaced);
            lost.insert(lost.end(), missing, true);
            unplaced -= missing;
        }
        position[order[k]] = lost.size();
        placed.push_back(order[k]);
        lost.push_back(false);
    }
    lost.resize(expected, true);

    std::vector<std::size_t> byDelay = placed;
    std::stable_sort(byDelay.begin(), byDelay.end(), [&](std::size_t a, std::size_t b) {
        if (packets[a].second != packets[b].second) return packets[a].second > packets[b].second;
        return packets[a].first > packets[b].first;
    });
    const std::uint64_t late = std::min<std::uint64_t>(fates.late, byDelay.size());
    for (std::uint64_t i = 0; i < late; ++i) lost[position[byDelay[i]]] = true;
    MarkAfterRuns(lost, std::min<std::uint64_t>(fates.flushed, received - late), 3);
    return lost;
}

std::optional<TCodecImpairment> CodecImpairment(std::int32_t codecId) {
    // G.726 at 32 kbit/s: Ie from G.113's table of equipment impairment
    // factors. G.113 gives no packet-loss robustness for it; its Bpl for
    // G.711 with G.711 Appendix I's concealment is the nearest case, a
    // sample-by-sample waveform codec whose lost frames the receiver covers
    // from the last good audio, as this playout does for every codec.
    //
    // SILK has no ITU-T values, nor a published measurement of them for the
    // mode this engine runs (the call's frames carry 8 kHz audio whatever
    // the codec's rate, complexity 0, no in-band redundancy), so both are
    // estimates. Ie 5 is G.113's value for the narrowband predictive codecs
    // of the same quality class (GSM-EFR, AMR at 12.2 kbit/s); SILK codes
    // the call at 20 kbit/s or more. Bpl 19 is G.113's value for G.729A, a
    // predictive codec on 20 ms packets whose state runs on across a loss:
    // this decoder is never told of a lost frame, so the frame after one
    // decodes against the wrong history, which hurts more than ADPCM's
    // quickly adapting state.
    switch (codecId) {
        case NativeAudio::kCodecG726:
            return TCodecImpairment{
                7, 25.1,
                "G.726 at 32 kbit/s: Ie 7 from ITU-T G.113 Appendix I; G.113 lists no Bpl for "
                "G.726, so Bpl 25.1 is G.113's value for G.711 with the concealment of G.711 "
                "Appendix I, the nearest listed case (a waveform codec whose lost frames the "
                "receiver fills from the last good audio, as this playout does)"};
        case NativeAudio::kCodecSilk8k:
        case NativeAudio::kCodecSilk12k:
        case NativeAudio::kCodecSilk16k:
            return TCodecImpairment{
                5, 19.0,
                "SILK: no ITU-T values exist; both are estimates, not measurements: Ie 5 as "
                "G.113 gives for narrowband predictive codecs of the same quality class "
                "(GSM-EFR, AMR 12.2 kbit/s), SILK coding the call's 8 kHz audio at 20 kbit/s or "
                "more; Bpl 19 as G.113 gives for G.729A, a predictive codec on 20 ms packets "
                "whose decoder state runs on across a loss (this decoder is not told of losses)"};
        default:
            return std::nullopt;
    }
}

TDirectionQuality DirectionQuality(const TDirectionResult& direction, std::int32_t codecId,
                                   std::int32_t frameMs) {
    TDirectionQuality quality;
    const auto impairment = CodecImpairment(codecId);
    const bool delayMeasured = direction.mouthToEarMs >= 0;
    nlohmann::json inputs = {
        {"one_way_delay_ms",
         delayMeasured ? nlohmann::json(direction.mouthToEarMs) : nlohmann::json(nullptr)},
        {"ppl_percent", nullptr},
        {"burst_r", nullptr},
        {"ie", impairment ? nlohmann::json(impairment->ie) : nlohmann::json(nullptr)},
        {"bpl", impairment ? nlohmann::json(impairment->bpl) : nlohmann::json(nullptr)},
        {"codec_values", impairment ? impairment->source : "no values for this codec"},
        {"other_parameters",
         "ITU-T G.107 defaults; T = one-way delay, Tr = twice it, TELR 65 dB and WEPL 110 dB "
         "(the echo canceller's measured ERLE not used), A = 0"}};
    std::optional<std::string> reason;

    std::optional<TLossFigures> loss;
    if (!direction.playout) {
        quality.effectiveLoss = nullptr;
        quality.effectiveLossReason =
            "the receiving playout did not report its statistics, so the frames it did not play "
            "are not known";
        reason = "the effective loss is not known: " + *quality.effectiveLossReason;
    } else {
        const TPlayoutFigures& playout = *direction.playout;
        TFrameFates fates;
        fates.sent = direction.network.sent;
        fates.inFlight = direction.packetsInFlight;
        fates.dropped = playout.dropped;
        fates.late = playout.late;
        fates.flushed = playout.flushed;
        const std::vector<bool> lost =
            FrameLosses(direction.packetDelays, static_cast<std::uint32_t>(frameMs), fates);
        if (lost.empty()) {
            quality.effectiveLoss = nullptr;
            quality.effectiveLossReason = "no frame was due at the receiver";
            reason = *quality.effectiveLossReason;
        } else {
            loss = LossFigures(lost, playout.undecodable);
            const std::uint64_t arrived = std::min<std::uint64_t>(
                direction.packetDelays.size() -
                    std::min<std::uint64_t>(playout.dropped, direction.packetDelays.size()),
                lost.size());
            quality.effectiveLoss = {{"percent", Hundredths(loss->percent)},
                                     {"frames_expected", lost.size()},
                                     {"frames_lost_network", lost.size() - arrived},
                                     {"frames_late", playout.late},
                                     {"frames_flushed", playout.flushed},
                                     {"frames_undecodable", playout.undecodable},
                                     {"frames_concealed", playout.concealedChunks},
                                     {"mean_burst_frames", Hundredths(loss->meanBurstFrames)},
                                     {"burst_ratio", Hundredths(loss->burstRatio)}};
            inputs["ppl_percent"] = Hundredths(loss->percent);
            inputs["burst_r"] = Hundredths(loss->burstRatio);
        }
    }
    if (!reason && !delayMeasured) reason = "the one-way delay (mouth to ear) was not measured";
    if (!reason && !impairment) reason = "no equipment impairment is known for this codec";

    nlohmann::json r = nullptr, mos = nullptr;
    if (!reason) {
        TEModelParameters parameters;
        parameters.ta = direction.mouthToEarMs;
        parameters.t = parameters.ta;
        parameters.tr = 2 * parameters.ta;
        parameters.ie = impairment->ie;
        parameters.bpl = impairment->bpl;
        parameters.ppl = loss->percent;
        parameters.burstR = loss->burstRatio;
        const TEModelRating rating = RateTransmission(parameters);
        r = std::round(rating.r * 10) / 10;
        mos = Hundredths(MosFromRating(rating.r));
    }
    quality.qualityEstimate = {
        {"r", r},
        {"mos", mos},
        {"reason", reason ? nlohmann::json(*reason) : nlohmann::json(nullptr)},
        {"inputs", inputs}};
    return quality;
}

}  // namespace tonvel::tool
