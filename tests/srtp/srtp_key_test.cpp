// The master key's inline form: what one side offers the other parses back
// to the same bytes, and anything this side cannot honour is refused with a
// reason, never with the key's bytes in it. Keys are compared with SameAs,
// never printed, so no failure puts a key in the test's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/srtp/srtp_key.h"

namespace tonvel::tool {
namespace {

CSrtpMasterKey Counting() {
    std::array<std::uint8_t, kSrtpKeySaltBytes> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
    return CSrtpMasterKey::FromBytes(bytes);
}

TEST(SrtpKeyTest, TheCryptoAttributeParsesBackToTheSameKey) {
    for (const CSrtpMasterKey& key :
         {Counting(), CSrtpMasterKey::Generate(), CSrtpMasterKey::Generate()}) {
        const std::string line = key.CryptoAttribute(7);
        EXPECT_EQ(line.rfind("7 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u);
        // 30 bytes are 40 base64 characters, no padding.
        EXPECT_EQ(line.size(), std::string("7 AES_CM_128_HMAC_SHA1_80 inline:").size() + 40);
        const TSrtpKeyParse parsed = ParseSrtpCryptoAttribute(line);
        ASSERT_TRUE(parsed.attribute) << parsed.error;
        EXPECT_EQ(parsed.attribute->tag, 7u);
        EXPECT_TRUE(parsed.attribute->key.SameAs(key));
    }
}

TEST(SrtpKeyTest, GeneratedKeysDifferAndTheirDescriptionHoldsNoByte) {
    const CSrtpMasterKey a = CSrtpMasterKey::Generate();
    const CSrtpMasterKey b = CSrtpMasterKey::Generate();
    EXPECT_FALSE(a.SameAs(b));
    EXPECT_TRUE(a.SameAs(a));
    // One differing byte anywhere makes keys differ (the comparison does not
    // stop at the first or skip the salt).
    for (std::size_t at : {std::size_t{0}, kSrtpKeyBytes, kSrtpKeySaltBytes - 1}) {
        auto bytes = Counting().Bytes();
        bytes[at] ^= 1;
        EXPECT_FALSE(CSrtpMasterKey::FromBytes(bytes).SameAs(Counting())) << "byte " << at;
    }
    const std::string description = a.Describe();
    const std::string base64 = a.InlineForm().substr(7);
    EXPECT_EQ(description, Counting().Describe());
    EXPECT_EQ(description.find(base64.substr(0, 8)), std::string::npos);
}

TEST(SrtpKeyTest, RefusesWhatThisSideCannotHonour) {
    const std::string good = Counting().InlineForm().substr(7);  // 40 characters
    struct TCase {
        const char* name;
        std::string line;
        const char* reason;  // a part of the error
    };
    const std::vector<TCase> cases = {
        {"another suite", "1 AES_CM_128_HMAC_SHA1_32 inline:" + good, "suite"},
        {"an AEAD suite", "1 AEAD_AES_128_GCM inline:" + good, "suite"},
        {"no key", "1 AES_CM_128_HMAC_SHA1_80", "needs"},
        {"no suite", "1", "needs"},
        {"a tag that is not a number", "x AES_CM_128_HMAC_SHA1_80 inline:" + good, "tag"},
        {"an empty tag", " AES_CM_128_HMAC_SHA1_80 inline:" + good, "tag"},
        {"a ten-digit tag", "1234567890 AES_CM_128_HMAC_SHA1_80 inline:" + good, "tag"},
        {"a key not inline", "1 AES_CM_128_HMAC_SHA1_80 uri:" + good, "inline"},
        {"a character outside base64",
         "1 AES_CM_128_HMAC_SHA1_80 inline:" + good.substr(0, 39) + "*", "base64"},
        {"a length not a multiple of four",
         "1 AES_CM_128_HMAC_SHA1_80 inline:" + good.substr(0, 39), "base64"},
        {"padding inside",
         "1 AES_CM_128_HMAC_SHA1_80 inline:" + good.substr(0, 20) + "=" + good.substr(21),
         "base64"},
        {"an empty key", "1 AES_CM_128_HMAC_SHA1_80 inline:", "base64"},
        {"a key one group short (27 bytes)",
         "1 AES_CM_128_HMAC_SHA1_80 inline:" + good.substr(0, 36), "30"},
        {"a key one group long (33 bytes)", "1 AES_CM_128_HMAC_SHA1_80 inline:" + good + "AAAA",
         "30"},
        {"a padded 29-byte key",
         "1 AES_CM_128_HMAC_SHA1_80 inline:" + good.substr(0, 36) + "AAA=", "30"},
        {"stray bits before the padding",
         "1 AES_CM_128_HMAC_SHA1_80 inline:" + good.substr(0, 36) + "AB==", "base64"},
        {"a lifetime", "1 AES_CM_128_HMAC_SHA1_80 inline:" + good + "|2^20", "lifetime"},
        {"a master key index", "1 AES_CM_128_HMAC_SHA1_80 inline:" + good + "|1:4", "index"},
        {"two keys", "1 AES_CM_128_HMAC_SHA1_80 inline:" + good + ";inline:" + good, "one key"},
        {"a session parameter", "1 AES_CM_128_HMAC_SHA1_80 inline:" + good + " UNENCRYPTED_SRTP",
         "session"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TSrtpKeyParse parsed = ParseSrtpCryptoAttribute(c.line);
        EXPECT_FALSE(parsed.attribute);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find(good.substr(0, 8)), std::string::npos);
    }
}

}  // namespace
}  // namespace tonvel::tool
