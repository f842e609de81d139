/*
 * Opens and uses the UDP sockets of a call: an address and port become an endpoint, a pair of
 * neighbouring ports is bound for media and RTCP, and datagrams pass through without blocking.
 * Text goes through ParseEndpoint to NumericEndpoint, and the endpoint then to BindPair, which
 * builds both sockets or throws. A caller sleeps in WaitReadable and then calls Receive on the
 * socket it reports. Each socket object owns its descriptor, and -1 marks one that holds none.
 */
#include "tools/tonvel/call_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tonvel::tool {

std::uint16_t TEndpoint::Port() const {
    if (Ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The buffer has room for the longest IPv6 text, so it fits either family.
std::string TEndpoint::AddressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (Ipv6())
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
    return text;
}

// Brackets go round IPv6 only, as in "[::1]:5004", which is the form ParseEndpoint reads back.
std::string TEndpoint::Text() const {
    std::string text;
    if (Ipv6()) text += '[';
    text += AddressText();
    if (Ipv6()) text += ']';
    text += ':';
    text += std::to_string(Port());
    return text;
}

// Compares family, port and address rather than the raw storage, so the length, padding and IPv6
// scope or flow fields do not make two endpoints differ.
bool TEndpoint::operator==(const TEndpoint& other) const {
    if (address.ss_family != other.address.ss_family || Port() != other.Port()) return false;
    if (Ipv6())
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&other.address)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    return reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&other.address)->sin_addr.s_addr;
}

// Takes numeric addresses only, IPv4 tried first; a host name gives nullopt, as nothing here looks
// names up.
std::optional<TEndpoint> NumericEndpoint(const std::string& address, std::uint16_t port) {
    TEndpoint endpoint;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.address);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        endpoint.length = sizeof(sockaddr_in);
        return endpoint;
    }
    // Clears what the IPv4 attempt may have written. The assignment is in place, so v6 still
    // points into this endpoint.
    endpoint = TEndpoint{};
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        endpoint.length = sizeof(sockaddr_in6);
        return endpoint;
    }
    return std::nullopt;
}

std::optional<TEndpoint> ParseEndpoint(const std::string& text) {
    std::string address, port;
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:5004" close is 4, so the address is the 3 characters from 1, "::1", and the
        // port starts at 6.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (address.find(':') == std::string::npos) return std::nullopt;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        // An IPv6 address takes brackets, so its port cannot be mistaken.
        if (address.find(':') != std::string::npos) return std::nullopt;
    }
    // At most five digits keeps value under 100000, so the sum cannot overflow before the range
    // check. "0" passes, while "05004" is refused.
    if (port.empty() || port.size() > 5 || (port.size() > 1 && port[0] == '0')) return std::nullopt;
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return NumericEndpoint(address, static_cast<std::uint16_t>(value));
}

CUdpSocket::CUdpSocket(const TEndpoint& local) {
    fd_ = socket(local.address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("cannot open a UDP socket: " + std::string(std::strerror(errno)));
    if (local.Ipv6()) {
        // An IPv6 socket takes IPv6 only: the address family says which.
        const int on = 1;
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local.address), local.length) != 0) {
        // errno is saved before close can change it. The descriptor is closed here because a
        // constructor that throws never gets its destructor run.
        const int error = errno;
        close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot bind " + local.Text() + ": " + std::strerror(error));
    }
}

CUdpSocket::~CUdpSocket() {
    if (fd_ >= 0) close(fd_);
}

CUdpSocket::CUdpSocket(CUdpSocket&& other) noexcept : fd_(other.fd_) {
    // Ownership moves: without this both destructors would close the same descriptor.
    other.fd_ = -1;
}

// Asks the system, so a socket bound to port 0 reports the port it was really given.
TEndpoint CUdpSocket::Local() const {
    TEndpoint local;
    local.length = sizeof local.address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local.address), &local.length);
    return local;
}

// True only when the whole datagram was handed to the system. A full send buffer gives false at
// once, since the socket does not block; only an interrupted call is repeated.
bool CUdpSocket::SendTo(std::span<const std::uint8_t> datagram, const TEndpoint& to) const {
    for (;;) {
        const ssize_t sent = sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&to.address), to.length);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(datagram.size());
    }
}

CUdpSocket::EReceive CUdpSocket::Receive(std::vector<std::uint8_t>& buffer, TEndpoint& from) {
    // Restores the full size on every call, as the previous one shrank the buffer to its datagram.
    buffer.resize(kLargestDatagram + 1);
    for (;;) {
        // recvfrom overwrites the length with the sender's, so each try has to set it again.
        from.length = sizeof from.address;
        // MSG_TRUNC: the datagram's own length even when longer than the
        // buffer, which tells a cut one from a whole one.
        const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from.address), &from.length);
        if (got < 0) {
            if (errno == EINTR) continue;
            // An ICMP error from an earlier send (the peer's port closed)
            // surfaces here: it is no datagram, and more may wait behind it.
            if (errno == ECONNREFUSED) continue;
            // An empty queue and any other receive error both end here.
            buffer.clear();
            return EReceive::Nothing;
        }
        if (static_cast<std::size_t>(got) > kLargestDatagram) {
            buffer.clear();
            return EReceive::Oversized;
        }
        // This only shrinks. A datagram of zero bytes is still a Datagram, with an empty buffer.
        buffer.resize(static_cast<std::size_t>(got));
        return EReceive::Datagram;
    }
}

// Media takes the given port and RTCP the next one up. A given port is tried once and a failure
// throws; port 0 asks for a drawn pair.
TSocketPair BindPair(const TEndpoint& local) {
    if (local.Port() != 0) {
        if (local.Port() == 65535) throw std::runtime_error("port 65535 leaves none for RTCP");
        TEndpoint control = local;
        if (control.Ipv6())
            reinterpret_cast<sockaddr_in6*>(&control.address)->sin6_port = htons(local.Port() + 1);
        else
            reinterpret_cast<sockaddr_in*>(&control.address)->sin_port = htons(local.Port() + 1);
        CUdpSocket media(local);
        return {std::move(media), CUdpSocket(control)};
    }
    // A free even port whose successor is free too: drawn at random from
    // the ephemeral range, so that two calls starting at once do not keep
    // meeting on the same one.
    std::string last;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::uint16_t draw = 0;
        // Without random bytes the attempt number spreads the draws; the largest, 63 * 977 =
        // 61551, still fits 16 bits.
        if (getrandom(&draw, sizeof draw, 0) != sizeof draw)
            draw = static_cast<std::uint16_t>(attempt * 977);
        // Even ports from 32768 to 60766: a draw of 30001 leaves 2001, so media gets 36770 and
        // RTCP 36771.
        const auto port = static_cast<std::uint16_t>(32768 + (draw % 14000) * 2);
        TEndpoint media = local, control = local;
        if (local.Ipv6()) {
            reinterpret_cast<sockaddr_in6*>(&media.address)->sin6_port = htons(port);
            reinterpret_cast<sockaddr_in6*>(&control.address)->sin6_port = htons(port + 1);
        } else {
            reinterpret_cast<sockaddr_in*>(&media.address)->sin_port = htons(port);
            reinterpret_cast<sockaddr_in*>(&control.address)->sin_port = htons(port + 1);
        }
        try {
            // If the RTCP port is taken, the exception closes the media socket too, so a failed
            // attempt holds no port.
            CUdpSocket first(media);
            return {std::move(first), CUdpSocket(control)};
        } catch (const std::runtime_error& error) {
            last = error.what();
        }
    }
    throw std::runtime_error("no free pair of ports on " + local.AddressText() + " (" + last + ")");
}

TReadable WaitReadable(const TSocketPair& sockets, int timeoutMs) {
    pollfd fds[2] = {{sockets.media.Descriptor(), POLLIN, 0},
                     {sockets.control.Descriptor(), POLLIN, 0}};
    TReadable readable;
    // A timeout and a failed or interrupted poll look the same to the caller. A negative timeout
    // waits without limit.
    if (poll(fds, 2, timeoutMs) <= 0) return readable;
    // A pending socket error counts as readable so that the caller goes on to Receive, which
    // collects it; left there, it would wake every later poll at once.
    readable.media = (fds[0].revents & (POLLIN | POLLERR)) != 0;
    readable.control = (fds[1].revents & (POLLIN | POLLERR)) != 0;
    return readable;
}

}  // namespace tonvel::tool
