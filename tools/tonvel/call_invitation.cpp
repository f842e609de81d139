#include "tools/tonvel/call_invitation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/tonvel/call_rtp.h"

namespace tonvel::tool {

namespace {

// What a field may be called in a refusal: a name this side knows.
constexpr std::array<std::string_view, 9> kFields = {
    "addr", "port", "codec", "frame", "ssrc", "peer-ssrc", "crypto", "peer-crypto", "plain"};
constexpr std::size_t kLongestInvitation = 4096;
constexpr std::uint32_t kFrameChoicesMs[] = {10, 20, 30, 40, 60};

std::uint32_t RandomWord() {
    std::uint32_t word = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&word);
    std::size_t filled = 0;
    while (filled < sizeof word) {
        const ssize_t got = getrandom(bytes + filled, sizeof word - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot read the system's random source: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return word;
}

TInvitationParse Refuse(std::string why) {
    return {std::nullopt, "invitation refused: " + std::move(why)};
}

bool Decimal(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= limit;
}

// A specific unicast address: a wildcard or a group cannot be sent to as
// one peer.
bool SpecificAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        const std::uint32_t host = ntohl(v4.s_addr);
        return host != 0 && host != 0xffffffffu && (host >> 28) != 0xe;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return !IN6_IS_ADDR_UNSPECIFIED(&v6) && !IN6_IS_ADDR_MULTICAST(&v6);
    return false;
}

}  // namespace

TInvitation NewInvitation(std::string address, std::uint16_t port, std::int32_t codecId,
                          std::uint32_t frameMs, bool plain) {
    TInvitation invitation;
    invitation.address = std::move(address);
    invitation.port = port;
    invitation.codecId = codecId;
    invitation.frameMs = frameMs;
    invitation.ssrc = RandomWord();
    do invitation.peerSsrc = RandomWord();
    while (invitation.peerSsrc == invitation.ssrc);
    if (!plain) {
        invitation.crypto = TSrtpCryptoAttribute{1, CSrtpMasterKey::Generate()};
        invitation.peerCrypto = TSrtpCryptoAttribute{1, CSrtpMasterKey::Generate()};
        while (invitation.peerCrypto->key.SameAs(invitation.crypto->key))
            invitation.peerCrypto->key = CSrtpMasterKey::Generate();
    }
    return invitation;
}

std::string FormatInvitation(const TInvitation& i) {
    std::string line(kInvitationMagic);
    line += " addr=" + i.address + " port=" + std::to_string(i.port) +
            " codec=" + std::to_string(i.codecId) + " frame=" + std::to_string(i.frameMs) +
            " ssrc=" + std::to_string(i.ssrc) + " peer-ssrc=" + std::to_string(i.peerSsrc);
    if (i.crypto && i.peerCrypto)
        line += " crypto=\"" + i.crypto->key.CryptoAttribute(i.crypto->tag) + "\" peer-crypto=\"" +
                i.peerCrypto->key.CryptoAttribute(i.peerCrypto->tag) + "\"";
    else
        line += " plain";
    return line;
}

TInvitationParse ParseInvitation(std::string_view line) {
    if (line.size() > kLongestInvitation) return Refuse("longer than an invitation can be");
    if (line.substr(0, kInvitationMagic.size()) != kInvitationMagic ||
        (line.size() > kInvitationMagic.size() && line[kInvitationMagic.size()] != ' '))
        return Refuse("it does not begin with \"" + std::string(kInvitationMagic) + "\"");
    std::string_view rest = line.substr(kInvitationMagic.size());

    // Fields one space apart; a value in double quotes may hold spaces.
    std::optional<std::string_view> values[kFields.size()];
    bool plain = false;
    for (std::size_t position = 1; !rest.empty(); ++position) {
        const std::string where = "field " + std::to_string(position);
        if (rest[0] != ' ' || rest.size() == 1 || rest[1] == ' ')
            return Refuse("fields are one space apart (after " + where + ")");
        rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '=' && rest[end] != '"') ++end;
        const std::string_view name = rest.substr(0, end);
        std::size_t index = 0;
        while (index < kFields.size() && kFields[index] != name) ++index;
        if (index == kFields.size()) {
            // Only a short name of the form a field's could have is repeated.
            bool nameLike = !name.empty() && name.size() <= 16;
            for (const char c : name) nameLike = nameLike && ((c >= 'a' && c <= 'z') || c == '-');
            return Refuse(nameLike ? "unknown field \"" + std::string(name) + "\""
                                   : where + " is not a known field");
        }
        if (name == "plain") {
            if (end < rest.size() && rest[end] != ' ') return Refuse("\"plain\" takes no value");
            if (plain) return Refuse("the field \"plain\" is given twice");
            plain = true;
            rest.remove_prefix(end);
            continue;
        }
        if (end == rest.size() || rest[end] != '=')
            return Refuse("the field \"" + std::string(name) + "\" has no value");
        rest.remove_prefix(end + 1);
        std::string_view value;
        if (!rest.empty() && rest[0] == '"') {
            const std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos)
                return Refuse("the field \"" + std::string(name) + "\" has no closing quote");
            value = rest.substr(1, close - 1);
            rest.remove_prefix(close + 1);
            if (!rest.empty() && rest[0] != ' ')
                return Refuse("the field \"" + std::string(name) + "\" goes on after its quote");
        } else {
            const std::size_t space = std::min(rest.find(' '), rest.size());
            value = rest.substr(0, space);
            rest.remove_prefix(space);
            if (value.find('"') != std::string_view::npos)
                return Refuse("the field \"" + std::string(name) + "\" has a stray quote");
        }
        if (values[index]) return Refuse("the field \"" + std::string(name) + "\" is given twice");
        values[index] = value;
    }

    TInvitation invitation;
    for (std::size_t index = 0; index < 6; ++index)
        if (!values[index])
            return Refuse("the field \"" + std::string(kFields[index]) + "\" is missing");
    invitation.address = std::string(*values[0]);
    if (!SpecificAddress(invitation.address))
        return Refuse("addr is not one numeric IPv4 or IPv6 address a peer can have");
    std::uint64_t number = 0;
    if (!Decimal(*values[1], 65534, number) || number == 0)
        return Refuse("port is not 1 to 65534 (RTCP takes the port after it)");
    invitation.port = static_cast<std::uint16_t>(number);
    if (!Decimal(*values[2], 1000, number) || !RtpPayloadType(static_cast<std::int32_t>(number)))
        return Refuse("codec is not one a call carries over RTP");
    invitation.codecId = static_cast<std::int32_t>(number);
    bool frameKnown = false;
    if (Decimal(*values[3], 1000, number))
        for (const std::uint32_t ms : kFrameChoicesMs) frameKnown = frameKnown || number == ms;
    if (!frameKnown) return Refuse("frame is not 10, 20, 30, 40 or 60 ms");
    invitation.frameMs = static_cast<std::uint32_t>(number);
    if (!Decimal(*values[4], 0xffffffffu, number))
        return Refuse("ssrc is not a 32-bit decimal number");
    invitation.ssrc = static_cast<std::uint32_t>(number);
    if (!Decimal(*values[5], 0xffffffffu, number))
        return Refuse("peer-ssrc is not a 32-bit decimal number");
    invitation.peerSsrc = static_cast<std::uint32_t>(number);
    if (invitation.ssrc == invitation.peerSsrc)
        return Refuse("ssrc and peer-ssrc are the same: each direction needs its own");

    const bool anyCrypto = values[6] || values[7];
    if (plain && anyCrypto) return Refuse("\"plain\" and a crypto field together");
    if (!plain && !(values[6] && values[7]))
        return Refuse(anyCrypto ? "a key for each direction is needed (crypto and peer-crypto)"
                                : "no keys: crypto and peer-crypto, or \"plain\", are needed");
    if (!plain) {
        for (const std::size_t index : {std::size_t{6}, std::size_t{7}}) {
            TSrtpKeyParse key = ParseSrtpCryptoAttribute(*values[index]);
            if (!key.attribute) return Refuse(std::string(kFields[index]) + ": " + key.error);
            (index == 6 ? invitation.crypto : invitation.peerCrypto) = std::move(key.attribute);
        }
        if (invitation.crypto->key.SameAs(invitation.peerCrypto->key))
            return Refuse("crypto and peer-crypto are the same key: each direction needs its own");
    }
    return {std::move(invitation), {}};
}

void WriteInvitationFile(const std::string& path, const std::string& line) {
    const auto fail = [&path](const std::string& why) {
        throw std::runtime_error("cannot write the invitation " + path + ": " + why);
    };
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 &&
        (!S_ISREG(existing.st_mode) || existing.st_uid != geteuid()))
        fail("it exists and is not a regular file of this user's");
    const std::string temporary =
        path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(RandomWord());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(std::strerror(errno));
    const std::string text = line + "\n";
    std::size_t written = 0;
    bool ok = fchmod(fd, 0600) == 0;
    while (ok && written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    const int error = ok ? 0 : errno;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = error ? error : errno;
        unlink(temporary.c_str());
        fail(std::strerror(why));
    }
}

std::string ReadInvitation(const std::string& path) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? std::string("standard input") : path;
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot read the invitation " + name + ": " +
                                 std::strerror(errno));
    std::string text;
    char buffer[1024];
    bool tooLong = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            if (!standardInput) close(fd);
            throw std::runtime_error("cannot read the invitation " + name + ": " +
                                     std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A single line: standard input need not be read to its end.
        if (standardInput && text.find('\n') != std::string::npos) break;
        if (text.size() > kLongestInvitation + 2) {
            tooLong = true;
            break;
        }
    }
    if (!standardInput) close(fd);
    if (tooLong) throw std::runtime_error("the invitation in " + name + " is too long");
    const std::size_t newline = text.find('\n');
    std::string line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (newline != std::string::npos)
        for (std::size_t i = newline; i < text.size(); ++i)
            if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ')
                throw std::runtime_error("the invitation in " + name + " is more than one line");
    if (line.empty()) throw std::runtime_error("there is no invitation in " + name);
    return line;
}

}  // namespace tonvel::tool
