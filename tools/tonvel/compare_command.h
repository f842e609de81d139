// `tonvel compare`: a call across two processes through a real network laid
// beside a simulated call of the same parameters, figure by figure, for
// each direction. The real call is two one-party reports (the listener, A,
// and the connector, B), the simulated call one report of both parties.
// Every figure is read from a report or measured here from the recordings
// (mouth to ear of the real call, with the simulated call's own meter), or
// it is "not measured" and says why.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tonvel/call_network.h"

namespace tonvel::tool {

// The network test bed's impairment (scripts/netbed.sh): each datagram
// delayed by delayMs ± jitterMs uniform, order kept unless `reorder`, every
// lossEvery-th datagram on the media port dropped.
struct TBedImpairment {
    std::uint32_t delayMs = 0;
    std::uint32_t jitterMs = 0;
    std::uint32_t lossEvery = 0;  // 0: none lost
    bool reorder = false;
};

// The simulated network with the bed's distribution. The bed draws D ± J
// and the model D' + U(0..J'), both uniform: D' = D - J and J' = 2J give
// the same range, so the same draw. The bed's loss is exact (one in N); the
// model's nearest is random loss at 100/N % in bursts of one. Reordering
// maps to reordering; then each datagram takes its own draw on both, the
// same distribution exactly. With order kept the bed differs in one way
// the model cannot follow: its filter keeps one order for both directions,
// so in a call each direction also waits behind the other's datagrams,
// while the model keeps each direction's order alone. A jitter wider than
// the delay cannot be mapped (the bed would need negative delays): D' is
// then 0 and J' = D + J, which `exact` false says.
struct TBedModel {
    TNetworkModel model;
    bool exact = true;
};
TBedModel ModelOfBed(const TBedImpairment& bed);

// One row of the table: a figure of the real call beside the simulated
// call's, and whether the two agree within the tolerance.
struct TCompareRow {
    std::string key;    // "loss_percent", ...
    std::string label;  // "loss %", ...
    std::optional<double> real, simulated;
    std::string realFrom, simulatedFrom;      // where each figure came from
    std::string realReason, simulatedReason;  // why not measured
    // Absolute: |real - simulated| <= tolerance. Ratio ("of the same
    // order"): the larger at most `tolerance` times the smaller (both zero
    // agree).
    bool ratio = false;
    double tolerance = 0;
    // Mouth to ear only: the real call's seconds measured, of those its
    // talker spoke in (speech carried when any is measured).
    std::optional<std::size_t> realSecondsMeasured, realSecondsWithSpeech;
    std::optional<double> Difference() const;
    std::optional<bool> Within() const;
};

struct TCompareDirection {
    std::string name;  // "A to B (listener to connector)"
    std::vector<TCompareRow> rows;
};

// The talker of each party of the real call (0: the listener, A) and the
// reports' folders.
struct TCompareInputs {
    std::string listener, connector, simulated;  // folders holding report.json
    std::string talkers[2];                      // empty: what the reports name
    // The media as a capture between the parties saw it (one-way delays
    // on one clock, which neither party's report can give); empty: none.
    std::string wire;
};

// Reads the three reports and the real call's recordings. Throws
// std::runtime_error for a folder or report that cannot be read.
std::vector<TCompareDirection> CompareCalls(const TCompareInputs& inputs);

// Adds the command to `app`; its body runs through `exitCode`.
void AddCompareCommand(CLI::App& app, int& exitCode);

}  // namespace tonvel::tool
