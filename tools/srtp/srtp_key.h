// The master key and salt of one direction of a secured call, for the suite
// AES_CM_128_HMAC_SHA1_80: 16 key bytes and 14 salt bytes, drawn from the
// system's random source and exchanged as the `inline:` form of an SDP
// a=crypto line ("1 AES_CM_128_HMAC_SHA1_80 inline:<base64 of key||salt>").
//
// Invariant: the bytes leave this type only through the inline form (for the
// offer) and Bytes() (for the SRTP context). Nothing prints them: there is no
// stream operator, Describe() is what a log may say, and the destructor wipes
// them so that a freed key does not linger in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonvel::tool {

inline constexpr std::string_view kSrtpSuite = "AES_CM_128_HMAC_SHA1_80";
inline constexpr std::size_t kSrtpKeyBytes = 16;
inline constexpr std::size_t kSrtpSaltBytes = 14;
inline constexpr std::size_t kSrtpKeySaltBytes = kSrtpKeyBytes + kSrtpSaltBytes;

class CSrtpMasterKey {
public:
    // A fresh key from getrandom(); throws std::runtime_error when the
    // system's random source fails.
    static CSrtpMasterKey Generate();
    // From 30 bytes of key||salt (a fixed key for tests and fuzzing).
    static CSrtpMasterKey FromBytes(const std::array<std::uint8_t, kSrtpKeySaltBytes>& bytes);

    CSrtpMasterKey(const CSrtpMasterKey& other) = default;
    CSrtpMasterKey& operator=(const CSrtpMasterKey& other) = default;
    ~CSrtpMasterKey();

    const std::array<std::uint8_t, kSrtpKeySaltBytes>& Bytes() const { return bytes_; }
    // "inline:<base64 of key||salt>".
    std::string InlineForm() const;
    // The value of an a=crypto line: "<tag> AES_CM_128_HMAC_SHA1_80 inline:...".
    std::string CryptoAttribute(unsigned tag) const;
    // What a log may say about the key: the suite and the length, never a byte.
    std::string Describe() const;
    // Compares every byte whatever the first difference, so the time taken
    // says nothing about where two keys differ.
    bool SameAs(const CSrtpMasterKey& other) const;

private:
    CSrtpMasterKey() = default;
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes_{};
};

struct TSrtpCryptoAttribute {
    unsigned tag = 0;
    CSrtpMasterKey key;
};

struct TSrtpKeyParse {
    std::optional<TSrtpCryptoAttribute> attribute;  // empty when refused
    std::string error;                              // why, never a key byte
};

// Parses the value of an a=crypto line ("1 AES_CM_128_HMAC_SHA1_80
// inline:..."). Refuses another suite, a key that is not base64, a key that
// is not 30 bytes, and key or session parameters this side does not honour
// (lifetime, MKI, anything after the key).
TSrtpKeyParse ParseSrtpCryptoAttribute(std::string_view value);

}  // namespace tonvel::tool
