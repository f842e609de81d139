// The seam between a call's parties and whatever carries their packets. The
// sending party hands each encoded frame, with the sequence number it gave
// it, to its direction's transport; the call's loop asks when the next
// packet may arrive and takes the arrivals due, for the receiving party.
// The simulated network (call_network.h) is one transport; a real one, a
// socket, is another, and neither the party nor the loop changes with it.
//
// Send runs on the sender's capture thread, the rest on the loop's: a
// transport keeps its state safe between the two. Times are the call's
// milliseconds, counted from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tonvel::tool {

struct TPacket {
    std::uint16_t sequence;
    std::uint64_t sentMs;
    std::uint64_t arrivalMs;
    std::vector<std::uint8_t> payload;
};

// What a transport did with what it was given.
struct TNetworkLog {
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    std::uint64_t reordered = 0;  // arrived before a packet sent earlier
    // Of the packets not lost: arrived, or on the way when the call ended.
    // The report's delay figures take the arrived ones only, from the loop.
    std::vector<std::uint32_t> delaysMs;
    std::vector<std::uint64_t> lostAtMs;  // when each lost packet was sent
};

class ICallTransport {
public:
    virtual ~ICallTransport() = default;

    virtual void Send(std::uint64_t nowMs, std::uint16_t sequence, const std::uint8_t* data,
                      std::size_t bytes) = 0;
    // The earliest moment after `nowMs` at which a packet may be due, of
    // those on the way and those sent from now on; none when no packet can
    // arrive any more. A transport that cannot tell answers `nowMs` + 1.
    virtual std::optional<std::uint64_t> NextArrivalMs(std::uint64_t nowMs) = 0;
    // The packets arrived by `nowMs`, in arrival order.
    virtual std::vector<TPacket> TakeArrivals(std::uint64_t nowMs) = 0;

    // For the report: what it did, and the packets still on the way.
    virtual TNetworkLog Log() = 0;
    virtual std::uint64_t InFlight() = 0;
    // What it holds by design, growing with the call (its log).
    virtual std::size_t KeptBytes() = 0;
    // Room up front for the log of a call of `packets` packets, where the
    // call's length is known; a transport with no log of its own ignores it.
    virtual void ReserveLog(std::size_t /*packets*/) {}
};

}  // namespace tonvel::tool
