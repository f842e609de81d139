// The UDP sockets of a call across processes: one for media on port P and
// one for RTCP on P + 1, IPv4 or IPv6 as the address is, non-blocking, read
// a whole datagram at a time.
//
// Invariant: a datagram is either handed out whole or counted as oversized
// and dropped (MSG_TRUNC tells its true length); nothing is ever handed out
// cut short. Sending is safe from any thread (one sendto per datagram);
// receiving is the call loop's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonvel::tool {

// A numeric address and a port.
struct TEndpoint {
    sockaddr_storage address{};
    socklen_t length = 0;

    bool Ipv6() const { return address.ss_family == AF_INET6; }
    std::uint16_t Port() const;
    std::string AddressText() const;  // "127.0.0.1", "::1"
    std::string Text() const;         // "127.0.0.1:5004", "[::1]:5004"
    bool operator==(const TEndpoint& other) const;
};

// A numeric IPv4 or IPv6 address and a port; none when it is not one.
std::optional<TEndpoint> NumericEndpoint(const std::string& address, std::uint16_t port);
// "ADDR:PORT" or "[IPV6]:PORT"; none when it is not one.
std::optional<TEndpoint> ParseEndpoint(const std::string& text);

class CUdpSocket {
public:
    // Bound to `local`; throws std::runtime_error with the reason.
    explicit CUdpSocket(const TEndpoint& local);
    ~CUdpSocket();
    CUdpSocket(CUdpSocket&& other) noexcept;
    CUdpSocket& operator=(CUdpSocket&&) = delete;
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    int Descriptor() const { return fd_; }
    TEndpoint Local() const;
    // One datagram; false when the system did not take it.
    bool SendTo(std::span<const std::uint8_t> datagram, const TEndpoint& to) const;

    enum class EReceive { Datagram, Oversized, Nothing };
    // The next datagram waiting, into `buffer` (resized to it), and who sent
    // it; Nothing when none waits.
    EReceive Receive(std::vector<std::uint8_t>& buffer, TEndpoint& from);

private:
    int fd_ = -1;
};

// The largest datagram read: what UDP can carry.
inline constexpr std::size_t kLargestDatagram = 65535;

// Media on `port`, RTCP on the next. Port 0: a free pair the system's
// ephemeral range has (an even port, as RTP's custom is). Throws
// std::runtime_error when the pair cannot be bound.
struct TSocketPair {
    CUdpSocket media, control;
};
TSocketPair BindPair(const TEndpoint& local);

// Waits up to `timeoutMs` for either socket to have a datagram; which do.
struct TReadable {
    bool media = false, control = false;
};
TReadable WaitReadable(const TSocketPair& sockets, int timeoutMs);

}  // namespace tonvel::tool
