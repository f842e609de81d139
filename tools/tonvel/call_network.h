// The simulated network between the two parties of a call: per direction a
// one-way delay with jitter, loss (random, or bursty through a two-state
// model) and optional reordering, all from a seeded generator, so the same
// seed sends the same packets at the same times. It decides each packet's
// fate when the packet is sent and keeps a log of what it did, which the
// report is checked against. CSimulatedTransport is the call's transport
// over it; `tonvel playout` generates its traces from the same direction.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "tools/tonvel/call_transport.h"

namespace tonvel::tool {

// The longest one-way delay, and the widest jitter, a call's network takes:
// ten minutes each, far beyond any real path (a geostationary hop is a
// quarter of a second) and far within what the 64-bit arrival times hold.
inline constexpr std::uint32_t kLongestNetworkMs = 600000;

struct TNetworkModel {
    std::uint32_t delayMs = 40;
    std::uint32_t jitterMs = 20;  // each packet: delay + uniform 0..jitter
    double lossPercent = 3.0;
    // Mean length of a loss burst in packets; 1 is random loss.
    double burstPackets = 2.0;
    bool reorder = false;  // false: a packet never overtakes an earlier one
    // A recorded trace instead of the model: the k-th packet takes the k-th
    // entry's delay, or is lost where it has none (the trace repeats when the
    // call sends more packets than it holds). Packets arrive in the trace's
    // own order.
    std::vector<std::optional<std::uint32_t>> traceDelaysMs;
};

// What a trace itself says, from its entries in sending order.
struct TTraceFigures {
    std::size_t frames = 0;
    std::size_t lost = 0;
    std::optional<double> meanDelayMs;  // none: no frame arrives
    // The mean change of one-way delay from one arrived frame to the next:
    // the interarrival jitter of RTP, averaged over the whole trace rather
    // than smoothed toward its end. None below two arrived frames.
    std::optional<double> jitterMs;
};
TTraceFigures MeasureTrace(const std::vector<std::optional<std::uint32_t>>& delaysMs);

// The interarrival jitter an RTP receiver keeps, from the network's own
// figures: each arrived packet's delay against the one before it in arrival
// order, the difference moving the estimate by 1/16 of its distance. Over
// (sending ms, delay ms) pairs in arrival order; none below two packets.
std::optional<double> ArrivalJitterMs(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& arrivals);

class CNetworkDirection {
public:
    CNetworkDirection(const TNetworkModel& model, std::uint32_t seed);

    // Sends one payload now with the sender's sequence number.
    void Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
              std::size_t bytes);
    // Sends one payload now, numbered by the network in sending order.
    void Send(std::uint64_t nowMs, const std::uint8_t* data, std::size_t bytes) {
        Send(nowMs, nextSequence_++, data, bytes);
    }
    // The packets that have arrived by `nowMs`, in arrival order.
    std::vector<TPacket> Deliver(std::uint64_t nowMs);

    const TNetworkLog& Log() const noexcept { return log_; }
    void ReserveLog(std::size_t packets) { log_.delaysMs.reserve(packets); }
    // Sent, not lost, and not arrived yet.
    std::size_t InFlight() const noexcept { return inFlight_.size(); }
    // When the earliest packet in flight arrives; none when none is.
    std::optional<std::uint64_t> NextArrivalMs() const noexcept {
        if (inFlight_.empty()) return std::nullopt;
        return inFlight_.front().arrivalMs;
    }

private:
    bool NextLost();

    TNetworkModel model_;
    std::mt19937 random_;
    bool inBurst_ = false;
    std::uint16_t nextSequence_ = 0;
    std::uint64_t lastArrivalMs_ = 0;
    std::deque<TPacket> inFlight_;  // kept sorted by arrival
    TNetworkLog log_;
};

// One direction of a call over the simulated network, with the lock its two
// users share: the sender's capture thread and the call's loop.
class CSimulatedTransport final : public ICallTransport {
public:
    CSimulatedTransport(const TNetworkModel& model, std::uint32_t seed);

    void Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
              std::size_t bytes) override;
    std::optional<std::uint64_t> NextArrivalMs(std::uint64_t nowMs) override;
    std::vector<TPacket> TakeArrivals(std::uint64_t nowMs) override;
    TNetworkLog Log() override;
    std::uint64_t InFlight() override;
    std::size_t KeptBytes() override;
    void ReserveLog(std::size_t packets) override;

private:
    std::mutex mutex_;
    CNetworkDirection network_;
    // The shortest delay a packet can take: what a packet not sent yet needs
    // at least to arrive. UINT64_MAX when none arrives (a trace all lost).
    const std::uint64_t leastDelayMs_;
};

}  // namespace tonvel::tool
