// The key's generation, its inline form and the parsing of an a=crypto line.
//
// Base64 here is the plain alphabet with padding (RFC 4648 section 4), as
// the inline form carries it. Decoding is strict: a character outside the
// alphabet, padding anywhere but the end, or leftover bits that are not zero
// refuse the key, so that one key has exactly one spelling.
#include "tools/srtp/srtp_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tonvel::tool {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kInlinePrefix = "inline:";

// Wipes through a volatile pointer so the compiler cannot drop the stores of
// memory about to be freed.
void Wipe(std::uint8_t* bytes, std::size_t count) {
    volatile std::uint8_t* p = bytes;
    for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (std::size_t i = 0; i < count; i += 3) {
        const std::uint32_t b0 = bytes[i];
        const std::uint32_t b1 = i + 1 < count ? bytes[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < count ? bytes[i + 2] : 0;
        const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(i + 1 < count ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < count ? kAlphabet[group & 63] : '=');
    }
    return out;
}

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Empty on any malformation.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    if (padding == 1 && text.back() != '=') return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            const bool padded = last && j >= 4 - padding;
            if (padded) {
                if (c != '=') return std::nullopt;
                s[j] = 0;
                continue;
            }
            s[j] = Sextet(c);
            if (s[j] < 0) return std::nullopt;
        }
        const std::uint32_t group =
            (static_cast<std::uint32_t>(s[0]) << 18) | (static_cast<std::uint32_t>(s[1]) << 12) |
            (static_cast<std::uint32_t>(s[2]) << 6) | static_cast<std::uint32_t>(s[3]);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (last && padding == 2) {
            if ((group & 0xFFFF) != 0) return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (last && padding == 1) {
            if ((group & 0xFF) != 0) return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

TSrtpKeyParse Refuse(std::string why) {
    return {std::nullopt, std::move(why)};
}

}  // namespace

CSrtpMasterKey CSrtpMasterKey::Generate() {
    CSrtpMasterKey key;
    std::size_t filled = 0;
    while (filled < key.bytes_.size()) {
        const ssize_t got = getrandom(key.bytes_.data() + filled, key.bytes_.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot read the system's random source: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return key;
}

CSrtpMasterKey CSrtpMasterKey::FromBytes(const std::array<std::uint8_t, kSrtpKeySaltBytes>& bytes) {
    CSrtpMasterKey key;
    key.bytes_ = bytes;
    return key;
}

CSrtpMasterKey::~CSrtpMasterKey() {
    Wipe(bytes_.data(), bytes_.size());
}

std::string CSrtpMasterKey::InlineForm() const {
    return std::string(kInlinePrefix) + EncodeBase64(bytes_.data(), bytes_.size());
}

std::string CSrtpMasterKey::CryptoAttribute(unsigned tag) const {
    return std::to_string(tag) + " " + std::string(kSrtpSuite) + " " + InlineForm();
}

std::string CSrtpMasterKey::Describe() const {
    return std::string(kSrtpSuite) + " master key and salt (" + std::to_string(kSrtpKeySaltBytes) +
           " bytes, redacted)";
}

bool CSrtpMasterKey::SameAs(const CSrtpMasterKey& other) const {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) difference |= bytes_[i] ^ other.bytes_[i];
    return difference == 0;
}

TSrtpKeyParse ParseSrtpCryptoAttribute(std::string_view value) {
    // tag: 1 to 9 digits.
    const std::size_t tagEnd = value.find(' ');
    if (tagEnd == std::string_view::npos)
        return Refuse("a crypto line needs a tag, a suite and a key");
    const std::string_view tagText = value.substr(0, tagEnd);
    if (tagText.empty() || tagText.size() > 9)
        return Refuse("the crypto tag must be 1 to 9 digits");
    unsigned tag = 0;
    for (char c : tagText) {
        if (c < '0' || c > '9') return Refuse("the crypto tag must be 1 to 9 digits");
        tag = tag * 10 + static_cast<unsigned>(c - '0');
    }

    const std::string_view rest = value.substr(tagEnd + 1);
    const std::size_t suiteEnd = rest.find(' ');
    if (suiteEnd == std::string_view::npos)
        return Refuse("a crypto line needs a tag, a suite and a key");
    if (rest.substr(0, suiteEnd) != kSrtpSuite)
        return Refuse("only the suite " + std::string(kSrtpSuite) + " is supported");

    std::string_view keyParams = rest.substr(suiteEnd + 1);
    if (keyParams.find(' ') != std::string_view::npos)
        return Refuse("session parameters after the key are not supported");
    if (keyParams.find(';') != std::string_view::npos) return Refuse("only one key is supported");
    if (keyParams.substr(0, kInlinePrefix.size()) != kInlinePrefix)
        return Refuse("the key must be given inline (\"inline:\")");
    keyParams.remove_prefix(kInlinePrefix.size());
    if (keyParams.find('|') != std::string_view::npos)
        return Refuse("a key lifetime or master key index is not supported");

    auto decoded = DecodeBase64(keyParams);
    if (!decoded) return Refuse("the inline key is not valid base64");
    if (decoded->size() != kSrtpKeySaltBytes) {
        const std::size_t got = decoded->size();
        Wipe(decoded->data(), decoded->size());
        return Refuse("the inline key must be " + std::to_string(kSrtpKeySaltBytes) +
                      " bytes of key and salt, not " + std::to_string(got));
    }
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes;
    std::memcpy(bytes.data(), decoded->data(), bytes.size());
    Wipe(decoded->data(), decoded->size());
    TSrtpKeyParse parsed{TSrtpCryptoAttribute{tag, CSrtpMasterKey::FromBytes(bytes)}, {}};
    Wipe(bytes.data(), bytes.size());
    return parsed;
}

}  // namespace tonvel::tool
