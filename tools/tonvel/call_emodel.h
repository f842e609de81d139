// A conversational-quality estimate for one direction of a call: the
// E-model's transmission rating R (ITU-T G.107) and the mean opinion score it
// maps to, from the direction's measured mouth-to-ear delay, the loss the
// listener was left with after the playout, that loss's burstiness, and the
// codec's equipment impairment and loss robustness.
//
// Why this design: the rating is a sum of impairments on one scale,
// R = Ro - Is - Id - Ie,eff + A, so each term is its own function of the
// parameters and can be checked alone against the recommendation's worked
// values. Everything the call does not measure stays at the recommendation's
// default (loudness ratings, sidetone, room and circuit noise, echo losses,
// quantising distortion, the advantage factor A = 0); the call's delay sets
// Ta, the echo path's T (the same one-way delay) and the listener echo's
// round trip Tr = 2 Ta. The loss comes from the frames themselves: per frame
// sent, whether the listener got it, so that both its rate and its bursts
// are what this call had rather than what the network model was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tonvel/call_simulation.h"

namespace tonvel::tool {

// The model's inputs under the recommendation's own symbols, each at its
// default value.
struct TEModelParameters {
    double slr = 8;     // send loudness rating, dB
    double rlr = 2;     // receive loudness rating, dB
    double stmr = 15;   // sidetone masking rating, dB
    double lstr = 18;   // listener sidetone rating, dB
    double ds = 3;      // D-value of the telephone, send side
    double dr = 3;      // D-value of the telephone, receive side
    double telr = 65;   // talker echo loudness rating, dB
    double wepl = 110;  // weighted echo path loss, dB
    double t = 0;       // mean one-way delay of the echo path, ms
    double tr = 0;      // round-trip delay in a 4-wire loop, ms
    double ta = 0;      // absolute (mouth to ear) delay, ms
    double qdu = 1;     // quantising distortion units
    double ie = 0;      // equipment impairment factor
    double bpl = 4.3;   // packet-loss robustness factor
    double ppl = 0;     // random packet-loss probability, percent
    double burstR = 1;  // burst ratio
    double nc = -70;    // circuit noise referred to the 0 dBr point, dBm0p
    double nfor = -64;  // noise floor at the receive side, dBmp
    double ps = 35;     // room noise at the send side, dB(A)
    double pr = 35;     // room noise at the receive side, dB(A)
    double a = 0;       // advantage factor
};

// Each term of the rating, and the rating.
struct TEModelRating {
    double ro = 0;     // basic signal-to-noise ratio
    double is = 0;     // simultaneous impairments
    double idte = 0;   // talker echo
    double idle = 0;   // listener echo
    double idd = 0;    // absolute delay
    double id = 0;     // delay impairments: idte + idle + idd
    double ieEff = 0;  // effective equipment impairment under loss
    double r = 0;
};

TEModelRating RateTransmission(const TEModelParameters& parameters);

// The delay impairment of an absolute delay alone: 0 up to 100 ms.
double AbsoluteDelayImpairment(double taMs);
// Ie,eff = Ie + (95 - Ie) Ppl / (Ppl / BurstR + Bpl), Ppl in percent.
double EffectiveEquipmentImpairment(double ie, double bpl, double pplPercent, double burstR);
// The estimated conversational MOS of a rating: 1 below R = 0, 4.5 above
// R = 100, and the recommendation's cubic between (which dips just under 1
// for R below about 6.5, as published).
double MosFromRating(double r);

// The losses of a sequence of frames in sending order (true: lost).
struct TLossFigures {
    std::uint64_t frames = 0;
    std::uint64_t lost = 0;
    std::uint64_t bursts = 0;    // runs of consecutive lost frames
    double percent = 0;          // lost / frames
    double meanBurstFrames = 0;  // lost / bursts; 0 without loss
    // The mean burst over the mean burst of random loss at the same rate,
    // 1 / (1 - loss): the Markov model's 1 / (p + q). Loss spread more
    // evenly than chance counts as random, 1; so does no loss.
    double burstRatio = 1;
};
// `isolated` more frames of the sequence were lost with no known place, each
// its own burst.
TLossFigures LossFigures(const std::vector<bool>& lost, std::uint64_t isolated = 0);

// What became of the frames a direction sent, as far as its counts tell.
struct TFrameFates {
    std::uint64_t sent = 0;
    std::uint64_t inFlight = 0;  // still on the way when the call ended
    std::uint64_t dropped = 0;   // put before the receiving stream started
    std::uint64_t late = 0;      // arrived after their turn, discarded
    std::uint64_t flushed = 0;   // buffered, emptied when the stream restarted
};

// Per frame due at the listener, in sending order, whether the listener lost
// it. Due are the frames sent, less those still on the way at the end and
// those the playout took before its stream started (the earliest arrivals):
// neither could be heard yet. The send times of the packets the receiver got
// place the network's losses (one frame each `frameMs`, so a gap between two
// send times is frames lost); those no send time places (before the first
// arrival or after the last) close the sequence. The playout says how many,
// not which, frames it did not play; they are placed where its policy puts
// them. Late: the packets that took longest on the network (the later among
// equal delays), since a frame is late exactly when its delay outran the
// buffer. Flushed: the frames that follow a run of three or more missing
// frames, one after each such run in turn, since three concealments in a row
// restart the stream and empty what had arrived beyond the gap.
std::vector<bool> FrameLosses(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& packets,
                              std::uint32_t frameMs, const TFrameFates& fates);

// A codec's equipment impairment and loss robustness, and where they come from.
struct TCodecImpairment {
    double ie = 0;
    double bpl = 0;
    const char* source = "";
};
// None for a codec the call does not know.
std::optional<TCodecImpairment> CodecImpairment(std::int32_t codecId);

// One direction's effective loss and its quality estimate, as the report's
// "effective_loss" and "quality_estimate" give them; each is null with a
// reason where it cannot be worked out.
struct TDirectionQuality {
    nlohmann::json effectiveLoss;
    std::optional<std::string> effectiveLossReason;
    nlohmann::json qualityEstimate;
};
TDirectionQuality DirectionQuality(const TDirectionResult& direction, std::int32_t codecId,
                                   std::int32_t frameMs);

}  // namespace tonvel::tool
