// The payload of a UDP datagram to one port, out of the IP packet a packet
// socket hands over (IPv4 or IPv6, from the network header on). The bytes are
// read off the wire, so every length is checked against what is there.
// Fragments are not put together: a call's packets are never fragmented, and
// a first fragment's UDP length would not match what it carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tonvel::hostile {

struct TUdpDatagram {
    std::span<const std::uint8_t> payload;
    // Where it came from: 4 address bytes for IPv4, 16 for IPv6.
    bool ipv6 = false;
    std::array<std::uint8_t, 16> sourceAddress{};
    std::uint16_t sourcePort = 0;
};

// The UDP datagram when `packet` is a whole one to `port`; empty for
// anything else (another protocol or port, a fragment, an IPv6 packet with
// extension headers, lengths that do not add up).
std::optional<TUdpDatagram> UdpDatagramTo(std::span<const std::uint8_t> packet,
                                          std::uint16_t port) noexcept;

}  // namespace tonvel::hostile
