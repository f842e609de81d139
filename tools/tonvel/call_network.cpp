/*
 * Each packet's delay or loss is settled in Send, which draws from one seeded generator and puts
 * the survivors into a queue sorted by arrival; Deliver only takes from the front of that queue.
 * CSimulatedTransport holds its mutex around every call into the direction, so a sending thread
 * and the call's loop see the queue and the log whole. Draws are used up in sending order, so a
 * seed repeats its network only for the same run of sends. The last two functions work on lists of
 * delays alone.
 */
#include "tools/tonvel/call_network.h"

#include <algorithm>
#include <cmath>

namespace tonvel::tool {

CNetworkDirection::CNetworkDirection(const TNetworkModel& model, std::uint32_t seed)
    : model_(model), random_(seed) {}

// Two states, good and lost. From good, a loss starts with probability
// p / (burst (1 - p)) and from lost the burst ends with 1 / burst, so the
// long-run loss is p and a burst lasts `burst` packets on average.
bool CNetworkDirection::NextLost() {
    // The cap of 0.99 keeps 1 - p above zero in the division below. With 3 % loss and bursts of 2,
    // a loss starts with 0.03 / (2 * 0.97), about 0.0155, and ends with 0.5: 0.0155 / 0.5155 gives
    // the 3 % back.
    const double p = std::clamp(model_.lossPercent / 100.0, 0.0, 0.99);
    const double burst = std::max(1.0, model_.burstPackets);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double u = uniform(random_);
    if (inBurst_) {
        // The draw lies below 1, so with a burst of 1 this is false and a loss ends after its one
        // packet.
        inBurst_ = u >= 1.0 / burst;
    } else {
        inBurst_ = p > 0 && u < p / (burst * (1.0 - p));
    }
    return inBurst_;
}

void CNetworkDirection::Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
                             std::size_t bytes) {
    // The payload is copied, so the caller may reuse its buffer at once.
    TPacket packet{sequence, nowMs, 0, std::vector<std::uint8_t>(data, data + bytes)};
    ++log_.sent;
    // 64 bits: the delay and the jitter each reach kLongestNetworkMs, and a
    // trace's delay the whole 32-bit range.
    std::uint64_t delay = 0;
    if (!model_.traceDelaysMs.empty()) {
        // `sent` already counts this packet, hence the - 1: over a trace of 3 entries the fourth
        // packet takes entry 3 % 3 = 0, the first again.
        const auto& entry = model_.traceDelaysMs[(log_.sent - 1) % model_.traceDelaysMs.size()];
        if (!entry) {
            ++log_.lost;
            log_.lostAtMs.push_back(nowMs);
            return;
        }
        delay = *entry;
    } else {
        // Every packet draws its jitter, lost or not, so changing the loss
        // keeps the other packets' times.
        std::uniform_int_distribution<std::uint32_t> jitter(0, model_.jitterMs);
        delay = std::uint64_t{model_.delayMs} + jitter(random_);
        if (NextLost()) {
            ++log_.lost;
            log_.lostAtMs.push_back(nowMs);
            return;
        }
    }
    packet.arrivalMs = nowMs + delay;
    // A packet that would overtake waits for the latest arrival so far. After one arriving at 60,
    // a packet sent at 10 with a delay of 40 is moved from 50 to 60, and the log below gets 50 ms
    // for it, not 40.
    if (!model_.reorder && model_.traceDelaysMs.empty())
        packet.arrivalMs = std::max(packet.arrivalMs, lastArrivalMs_);
    if (packet.arrivalMs < lastArrivalMs_) ++log_.reordered;
    lastArrivalMs_ = std::max(lastArrivalMs_, packet.arrivalMs);
    log_.delaysMs.push_back(static_cast<std::uint32_t>(packet.arrivalMs - nowMs));
    // The upper bound lies behind equal arrivals, so packets due in the same millisecond leave in
    // sending order.
    const auto at =
        std::upper_bound(inFlight_.begin(), inFlight_.end(), packet.arrivalMs,
                         [](std::uint64_t t, const TPacket& p) { return t < p.arrivalMs; });
    inFlight_.insert(at, std::move(packet));
}

std::vector<TPacket> CNetworkDirection::Deliver(std::uint64_t nowMs) {
    std::vector<TPacket> arrived;
    while (!inFlight_.empty() && inFlight_.front().arrivalMs <= nowMs) {
        arrived.push_back(std::move(inFlight_.front()));
        inFlight_.pop_front();
    }
    return arrived;
}

namespace {

// Jitter only adds to the delay, so the model's least is its fixed part. Lost entries of a trace
// don't count.
std::uint64_t LeastDelayMs(const TNetworkModel& model) {
    if (model.traceDelaysMs.empty()) return model.delayMs;
    std::uint64_t least = UINT64_MAX;
    for (const auto& delay : model.traceDelaysMs)
        if (delay) least = std::min<std::uint64_t>(least, *delay);
    return least;
}

}  // namespace

CSimulatedTransport::CSimulatedTransport(const TNetworkModel& model, std::uint32_t seed)
    : network_(model, seed), leastDelayMs_(LeastDelayMs(model)) {}

void CSimulatedTransport::Send(std::uint64_t nowMs, std::uint16_t sequence,
                               const std::uint8_t* data, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    network_.Send(nowMs, sequence, data, bytes);
}

// A lower bound, not a promise: nothing need arrive at the time returned. With a least delay of 40
// at time 100 it is 140, or 125 if a packet in flight is due then.
std::optional<std::uint64_t> CSimulatedTransport::NextArrivalMs(std::uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    // A packet not sent yet leaves after `nowMs`: it arrives no earlier
    // than the least delay after it.
    std::uint64_t next = leastDelayMs_ > UINT64_MAX - nowMs ? UINT64_MAX : nowMs + leastDelayMs_;
    if (const auto arrival = network_.NextArrivalMs()) next = std::min(next, *arrival);
    if (next == UINT64_MAX) return std::nullopt;
    return next;
}

std::vector<TPacket> CSimulatedTransport::TakeArrivals(std::uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    return network_.Deliver(nowMs);
}

TNetworkLog CSimulatedTransport::Log() {
    // The log is copied out while the lock is held, so the caller's copy stays as it is when later
    // sends add to the log.
    std::lock_guard lock(mutex_);
    return network_.Log();
}

std::uint64_t CSimulatedTransport::InFlight() {
    std::lock_guard lock(mutex_);
    return network_.InFlight();
}

void CSimulatedTransport::ReserveLog(std::size_t packets) {
    std::lock_guard lock(mutex_);
    network_.ReserveLog(packets);
}

std::size_t CSimulatedTransport::KeptBytes() {
    std::lock_guard lock(mutex_);
    // A sent packet adds one entry to just one of the two lists. Entries are counted, not reserved
    // room, nor packets in flight.
    return network_.Log().delaysMs.size() * sizeof(std::uint32_t) +
           network_.Log().lostAtMs.size() * sizeof(std::uint64_t);
}

TTraceFigures MeasureTrace(const std::vector<std::optional<std::uint32_t>>& delaysMs) {
    TTraceFigures figures;
    figures.frames = delaysMs.size();
    double delaySum = 0, changeSum = 0;
    std::size_t arrived = 0;
    std::optional<std::uint32_t> previous;
    for (const auto& delay : delaysMs) {
        if (!delay) {
            ++figures.lost;
            continue;
        }
        ++arrived;
        delaySum += *delay;
        // A lost frame leaves `previous` alone, so a change is taken across the gap. Delays of 40,
        // none, 60 and 50 give a mean of 50 and a jitter of (20 + 10) / 2 = 15.
        if (previous)
            changeSum += std::abs(static_cast<double>(*delay) - static_cast<double>(*previous));
        previous = delay;
    }
    if (arrived > 0) figures.meanDelayMs = delaySum / static_cast<double>(arrived);
    if (arrived > 1) figures.jitterMs = changeSum / static_cast<double>(arrived - 1);
    return figures;
}

std::optional<double> ArrivalJitterMs(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& arrivals) {
    if (arrivals.size() < 2) return std::nullopt;
    double jitter = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const double change = std::abs(static_cast<double>(arrivals[i].second) -
                                       static_cast<double>(arrivals[i - 1].second));
        // From zero, delays of 40, 56 and 56 move the estimate to 16 / 16 = 1, then to 1 - 1 / 16
        // = 0.9375.
        jitter += (change - jitter) / 16.0;
    }
    return jitter;
}

}  // namespace tonvel::tool
